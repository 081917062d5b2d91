"""MERGE and CREATE after other clauses read their whole input before the first write and, past
its first megabytes, hold its rows compactly while they write, as SET does: a few hundred bytes
per row, where a row as the clauses pass it takes kilobytes (each of the two nodes bound below has
seven columns). Each statement runs in a child process under an address-space bound well above
what it needs, so that a regression fails instead of taking the machine down; memory is the
growth of the child's peak over the loaded database."""

import json
import subprocess
import sys

from conftest import measuring_env

ROWS = 200_000

CHILD = """
import ctypes, json, resource, sys
import _tessaryn

def status(key):
    with open("/proc/self/status") as lines:
        for line in lines:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024

rows, statements = int(sys.argv[1]), json.load(sys.stdin)
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
with open("/proc/self/statm") as statm:
    size = int(statm.read().split()[0]) * resource.getpagesize()
# A gigabyte above what the process holds before the first statement.
resource.setrlimit(resource.RLIMIT_AS, (size + (1 << 30), hard))
out = {}
for name, text in statements.items():
    db = _tessaryn.Database.open_memory()
    db.execute("CREATE (:A {name: 'a', city: 'Lisbon', born: 1970}),"
               " (:B {name: 'b', city: 'Porto', born: 1980})")
    # Free heap pages an earlier statement left resident would hide growth that reuses them:
    # they are given back first. Then the peak from here on.
    ctypes.CDLL(None).malloc_trim(0)
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    before = status("VmRSS")
    db.execute(text, {"n": rows})
    grown = status("VmHWM") - before
    graph = db.query("MATCH ()-[r]->() RETURN count(r) AS relationships, sum(r.n) AS n")[0]
    graph["nodes"] = db.query("MATCH (x) RETURN count(x) AS c")[0]["c"]
    out[name] = {"grown": grown, "graph": graph}
    db.close()
print(json.dumps(out))
"""

INPUT = "MATCH (a:A), (b:B) UNWIND range(1, $n) AS i "


def test_merge_and_create_hold_their_input_compactly():
    statements = {
        "set": INPUT + "SET a.n = i",
        "relationship": INPUT + "MERGE (a)-[r:R]->(b) ON CREATE SET r.n = 1 "
                                "ON MATCH SET r.n = r.n + 1",
        "node": INPUT + "MERGE (m:M {k: i % 1000})",
        "create": INPUT + "CREATE (a)-[:R {n: 1}]->(b)",
    }
    done = subprocess.run([sys.executable, "-c", CHILD, str(ROWS)], input=json.dumps(statements),
                          capture_output=True, text=True, env=measuring_env(), timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    got = json.loads(done.stdout)
    assert got["relationship"]["graph"] == {"nodes": 2, "relationships": 1, "n": ROWS}, got
    assert got["node"]["graph"] == {"nodes": 1002, "relationships": 0, "n": 0}, got
    assert got["create"]["graph"] == {"nodes": 2, "relationships": ROWS, "n": ROWS}, got
    # Under 1.5 KB per row, where the rows as the clauses pass them took 4 KB; and within twice
    # what SET holds of the same rows.
    for name, found in got.items():
        assert found["grown"] < ROWS * 1536, (name, got)
        assert found["grown"] < 2 * got["set"]["grown"], (name, got)
