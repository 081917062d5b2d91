"""Patterns joined in one MATCH, and a WHERE over a hop, cost what their answers need. A comma
pattern streams its cross product and tests each side's own conditions on that side, so a lookup
of one node on each side, or a LIMIT 1, reads each side once and holds none of the product (20,000
nodes made 4 * 10^8 rows: gigabytes, then out of memory); a condition on the start node of a hop
is tested before the hop, as the same statement split at a WITH does. Work is what the statements
have SQLite do (costs.py); memory is the growth of a child process's peak, under an address-space
bound that a regression runs into instead of stalling the suite."""

import json
import subprocess
import sys

from conftest import measuring_env
from costs import Work

NODES = 20_000

CHILD = """
import json, sys
from costs import WorkCounter
from memory_child import bound_address_space, reset_peak, status_kb

counter = WorkCounter()
db = counter.db
with db.begin_write() as tx:
    ids = tx.batch_create_nodes("P", [{"k": i} for i in range(int(sys.argv[1]))])
params = {"x": ids[1], "y": ids[2]}
# A gigabyte above what the loaded database holds.
bound_address_space()
out = []
for text in json.load(sys.stdin):
    # The peak from here on.
    before = reset_peak()
    rows, work = counter.work(lambda: [dict(row) for row in db.execute(text, params)])
    out.append({"rows": rows, "work": [work.statements, work.steps],
                "growth_kb": status_kb("VmHWM") - before})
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
    # Each side read once is twice the work of the scan of one (the product: 20,000 times).
    for found in (lookup, first, create):
        assert Work(*found["work"]).within(Work(*scan["work"]), 3), (found, scan)
        assert found["growth_kb"] < 64 * 1024, found


def test_a_condition_on_the_start_node_is_tested_before_the_hop(counted):
    db = counted.db
    people = 5_000
    with db.begin_write() as tx:
        ids = tx.batch_create_nodes("Person", [{"age": i % 100, "city": f"c{i % 50}"}
                                               for i in range(people)])
        tx.batch_create_edges("FOLLOWS", [(ids[i], ids[(i * 7 + k * 13 + 1) % people])
                                          for i in range(people) for k in range(100)])
        tx.batch_create_edges("KNOWS", [(ids[i], ids[(i * 11 + k * 17 + 3) % people])
                                        for i in range(people) for k in range(3)])

    # The hop, the hop to a labelled node (a Filter of its own between), and a walk; the rows
    # they reach from the 200 people over 95.
    for hop, reached in (("-[:FOLLOWS]->(b)", 200 * 100), ("-[:FOLLOWS]->(b:Person)", 200 * 100),
                         ("-[:KNOWS*1..3]->(b)", None)):
        back = " RETURN b.city AS city, count(*) AS n ORDER BY city"
        where = "MATCH (a:Person)" + hop + " WHERE a.age > 95" + back
        split = "MATCH (a:Person) WHERE a.age > 95 WITH a MATCH (a)" + hop + back
        where_rows, where_work = counted.work(lambda: db.query(where))
        split_rows, split_work = counted.work(lambda: db.query(split))
        assert where_rows == split_rows and where_rows, hop
        assert reached is None or sum(row["n"] for row in where_rows) == reached, hop
        # Tested after the hop, the condition cost 13 times the steps.
        assert where_work.within(split_work, 1.5), (hop, where_work, split_work)
