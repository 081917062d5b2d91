"""Patterns joined in one MATCH, and a WHERE over a hop, cost what their answers need. A comma
pattern streams its cross product and tests each side's own conditions on that side, so a lookup
of one node on each side, or a LIMIT 1, reads each side once and holds none of the product (20,000
nodes made 4 * 10^8 rows: gigabytes, then out of memory); a condition on the start node of a hop
is tested before the hop, as the same statement split at a WITH does. Times are ratios measured
in one process; memory is the growth of a child process's peak, under an address-space bound
that a regression runs into instead of stalling the suite."""

import json
import subprocess
import sys
import time

from conftest import measuring_env, within

NODES = 20_000

CHILD = """
import json, sys, time
import _tessaryn
from memory_child import bound_address_space, reset_peak, status_kb

db = _tessaryn.Database.open_memory()
with db.begin_write() as tx:
    ids = tx.batch_create_nodes("P", [{"k": i} for i in range(int(sys.argv[1]))])
params = {"x": ids[1], "y": ids[2]}
# A gigabyte above what the loaded database holds.
bound_address_space()
texts = json.load(sys.stdin)
out = [{"seconds": float("inf"), "growth_kb": 0} for _ in texts]
# Each statement in turn, five rounds; of each its best time, so that a pause of the machine
# slows one round of all of them rather than every run of one.
for _ in range(5):
    for text, found in zip(texts, out):
        # The peak from here on.
        before = reset_peak()
        start = time.perf_counter()
        found["rows"] = [dict(row) for row in db.execute(text, params)]
        found["seconds"] = min(found["seconds"], time.perf_counter() - start)
        found["growth_kb"] = max(found["growth_kb"], status_kb("VmHWM") - before)
print(json.dumps(out))
"""


def run_child(statements, nodes):
    done = subprocess.run([sys.executable, "-c", CHILD, str(nodes)], input=json.dumps(statements),
                          capture_output=True, text=True, env=measuring_env(), timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout)


def test_a_comma_pattern_costs_its_sides_not_their_product():
    scan, lookup, first, create = run_child([
        "MATCH (a:P) WHERE a.k = 1 RETURN count(*) AS c",
        "MATCH (a:P), (b:P) WHERE id(a) = $x AND id(b) = $y RETURN count(*) AS c",
        "MATCH (a:P), (b:P) RETURN a.k AS k LIMIT 1",
        "MATCH (a:P), (b:P) WHERE id(a) = $x AND id(b) = $y CREATE (a)-[:R]->(b) RETURN a.k AS k",
    ], NODES)
    assert scan["rows"] == [{"c": 1}]
    assert lookup["rows"] == [{"c": 1}]
    assert first["rows"] == [{"k": 0}]
    assert create["rows"] == [{"k": 1}]
    for found in (lookup, first, create):
        assert within(found["seconds"], scan["seconds"], 5), (found, scan)
        assert found["growth_kb"] < 64 * 1024, found


def test_a_condition_on_the_start_node_is_tested_before_the_hop(db):
    people = 5_000
    with db.begin_write() as tx:
        ids = tx.batch_create_nodes("Person", [{"age": i % 100, "city": f"c{i % 50}"}
                                               for i in range(people)])
        tx.batch_create_edges("FOLLOWS", [(ids[i], ids[(i * 7 + k * 13 + 1) % people])
                                          for i in range(people) for k in range(100)])
        tx.batch_create_edges("KNOWS", [(ids[i], ids[(i * 11 + k * 17 + 3) % people])
                                        for i in range(people) for k in range(3)])

    def best(text):
        seconds = None
        for _ in range(3):
            start = time.perf_counter()
            rows = [dict(row) for row in db.query(text)]
            taken = time.perf_counter() - start
            seconds = taken if seconds is None else min(seconds, taken)
        return seconds, rows

    # The hop, the hop to a labelled node (a Filter of its own between), and a walk; the rows
    # they reach from the 200 people over 95.
    for hop, reached in (("-[:FOLLOWS]->(b)", 200 * 100), ("-[:FOLLOWS]->(b:Person)", 200 * 100),
                         ("-[:KNOWS*1..3]->(b)", None)):
        back = " RETURN b.city AS city, count(*) AS n ORDER BY city"
        where = "MATCH (a:Person)" + hop + " WHERE a.age > 95" + back
        split = "MATCH (a:Person) WHERE a.age > 95 WITH a MATCH (a)" + hop + back
        where_seconds, where_rows = best(where)
        split_seconds, split_rows = best(split)
        assert where_rows == split_rows and where_rows, hop
        assert reached is None or sum(row["n"] for row in where_rows) == reached, hop
        assert within(where_seconds, split_seconds, 1.5), (hop, where_seconds, split_seconds)
