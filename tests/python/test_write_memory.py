"""MERGE and CREATE after other clauses read their whole input before the first write and, past
its first megabytes, hold its rows compactly while they write, as SET does: a few hundred bytes
per row, where a row as the clauses pass it takes kilobytes (each of the two nodes bound below has
seven columns). A write whose rows go on to later clauses holds those compactly too, and only the
columns the later clauses read. Each statement runs in a child process under an address-space
bound well above what it needs, so that a regression fails instead of taking the machine down;
memory is the growth of the child's peak over the loaded database."""

import json
import subprocess
import sys

from conftest import measuring_env

ROWS = 200_000

CHILD = """
import ctypes, json, sys
import _tessaryn
from memory_child import bound_address_space, reset_peak, status_kb

rows, setup, statements = int(sys.argv[1]), sys.argv[2], json.load(sys.stdin)
# A gigabyte above what the process holds before the first statement.
bound_address_space()
out = {}
for name, text in statements.items():
    db = _tessaryn.Database.open_memory()
    db.execute(setup, {"big": "x" * 10_240})
    # Free heap pages an earlier statement left resident would hide growth that reuses them:
    # they are given back first. Then the peak from here on.
    ctypes.CDLL(None).malloc_trim(0)
    before = reset_peak() * 1024
    answer = db.execute(text, {"n": rows})
    grown = status_kb("VmHWM") * 1024 - before
    graph = db.query("MATCH ()-[r]->() RETURN count(r) AS relationships, sum(r.n) AS n")[0]
    graph["nodes"] = db.query("MATCH (x) RETURN count(x) AS c")[0]["c"]
    out[name] = {"grown": grown, "graph": graph, "answer": answer}
    db.close()
print(json.dumps(out))
"""

INPUT = "MATCH (a:A), (b:B) UNWIND range(1, $n) AS i "
SETUP = ("CREATE (:A {name: 'a', city: 'Lisbon', born: 1970}),"
         " (:B {name: 'b', city: 'Porto', born: 1980})")


def run_statements(statements, rows=ROWS, setup=SETUP):
    """Each statement's growth of the peak, the graph it leaves and its answer, by name."""
    done = subprocess.run([sys.executable, "-c", CHILD, str(rows), setup],
                          input=json.dumps(statements),
                          capture_output=True, text=True, env=measuring_env(), timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout)


def test_merge_and_create_hold_their_input_compactly():
    statements = {
        "set": INPUT + "SET a.n = i",
        "relationship": INPUT + "MERGE (a)-[r:R]->(b) ON CREATE SET r.n = 1 "
                                "ON MATCH SET r.n = r.n + 1",
        "node": INPUT + "MERGE (m:M {k: i % 1000})",
        "create": INPUT + "CREATE (a)-[:R {n: 1}]->(b)",
    }
    got = run_statements(statements)
    assert got["relationship"]["graph"] == {"nodes": 2, "relationships": 1, "n": ROWS}, got
    assert got["node"]["graph"] == {"nodes": 1002, "relationships": 0, "n": 0}, got
    assert got["create"]["graph"] == {"nodes": 2, "relationships": ROWS, "n": ROWS}, got
    # Under 1.5 KB per row, where the rows as the clauses pass them took 4 KB; and within twice
    # what SET holds of the same rows.
    for name, found in got.items():
        assert found["grown"] < ROWS * 1536, (name, got)
        assert found["grown"] < 2 * got["set"]["grown"], (name, got)


def test_writes_hold_the_rows_they_hand_on_compactly():
    # The rows handed on, written past the first megabytes, once took kilobytes each, as the
    # clauses pass them, until the last was read. Now they are held as compactly as the input,
    # whose room they take as it is written: when every column is read after the write (the
    # SET's RETURN), when some are (the WITH), and when none is (MERGE's count(*)); for each
    # write that hands rows on.
    statements = {
        "set": INPUT + "SET a.n = i",
        "set, return": INPUT + "SET a.n = i RETURN count(a.name + b.name + toString(i)) AS c",
        "set, with": INPUT + "SET a.n = i WITH a RETURN count(a) AS c",
        "relationship, return": INPUT + "MERGE (a)-[r:R]->(b) ON CREATE SET r.n = 1 "
                                        "ON MATCH SET r.n = r.n + 1 RETURN count(*) AS c",
        "node, return": INPUT + "MERGE (m:M {k: i % 1000}) RETURN count(m) AS c",
        "create, return": INPUT + "CREATE (a)-[r:R {n: 1}]->(b) RETURN count(r) AS c",
        "delete, return": INPUT + "DETACH DELETE b RETURN count(a) AS c",
    }
    got = run_statements(statements)
    for name, found in got.items():
        if name != "set":
            assert found["answer"] == [{"c": ROWS}], (name, found["answer"])
    assert got["relationship, return"]["graph"] == {"nodes": 2, "relationships": 1, "n": ROWS}, got
    for name, found in got.items():
        assert found["grown"] < ROWS * 1536, (name, got)
        assert found["grown"] < 2 * got["set"]["grown"], (name, got)


def test_a_write_holds_no_properties_of_an_entity_nothing_reads():
    # `a` is read by nothing after the MATCH, but each of the write's input rows held its 10 KB
    # property: 10.3 KB a row, a gigabyte over 100,000 rows. Now the scan binds of `a` only
    # what is read of it across the cross product, as it does below a write without one.
    rows = 100_000
    setup = "CREATE (:A {name: 'a', big: $big}), (:B {name: 'b'})"
    statements = {
        "set": INPUT + "SET b.n = i",
        "merge": INPUT + "MERGE (m:M {k: i % 10})",
        "create": INPUT + "CREATE (b)-[:R {n: 1}]->(:M)",
        "read after": INPUT + "SET b.n = i RETURN count(a.name) AS c",
    }
    got = run_statements(statements, rows, setup)
    assert got["read after"]["answer"] == [{"c": rows}], got
    assert got["create"]["graph"] == {"nodes": rows + 2, "relationships": rows, "n": rows}, got
    assert got["merge"]["graph"]["nodes"] == 12, got
    for name, found in got.items():
        assert found["grown"] < 128 << 20, (name, got)
