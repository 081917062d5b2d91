"""Joins whose right side runs once per left row cost what each left row's part of the graph
costs, not the whole graph: OPTIONAL MATCH after a filtered MATCH holds one left row's matches
and expands only the rows the filter keeps; lookups after UNWIND, and both sides of the comma
form of the edge-loading statement, use the index as the statement alone does. Each check loads a
graph of 200,000 nodes in a child process and measures there, memory as the growth of the child's
peak over the loaded database and work, what the statements have SQLite do (costs.py), against
the same work written another way."""

import json
import random
import subprocess
import sys

from conftest import measuring_env
from costs import Work

NODES = 200_000

CHILD = """
import json, sys
from costs import Work, WorkCounter

nodes, spec = int(sys.argv[1]), json.load(sys.stdin)
counter = WorkCounter()
db = counter.db
with db.begin_write() as tx:
    ids = tx.batch_create_nodes("P", [{"id": i, "k": i} for i in range(nodes)])
    if spec["edges"]:
        tx.batch_create_edges("E", [(ids[i], ids[(i * 7 + 1) % nodes]) for i in range(nodes)])
    if spec["index"]:
        tx.create_index("P", "id")


def peak_kb():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM"))


def run(check, params):
    if check.get("points"):
        with db.begin_write() as tx:
            return [tx.execute(check["text"], one) for one in params]
    if check.get("write"):
        with db.begin_write() as tx:
            return tx.execute(check["text"], params)
    return db.query(check["text"], params)


out = {}
for check in spec["checks"]:
    if check.get("drop_index"):
        with db.begin_write() as tx:
            tx.drop_index("P", "id")
        continue
    runs = check.get("runs", [{}] * 3)
    # The peak is reset to what the process holds now, the loaded database.
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    before = peak_kb()
    rows = run(check, runs[0])
    grown = (peak_kb() - before) / 1024
    # The work of the other runs, each with its own parameters.
    work = Work()
    for params in runs[1:]:
        _, one = counter.work(lambda: run(check, params))
        work.statements += one.statements
        work.steps += one.steps
    out[check["name"]] = {"rows": rows, "grown_mb": grown, "work": [work.statements, work.steps]}
print(json.dumps(out))
"""


def measure(checks, edges=False, index=False):
    spec = {"edges": edges, "index": index, "checks": checks}
    done = subprocess.run([sys.executable, "-c", CHILD, str(NODES)], input=json.dumps(spec),
                          capture_output=True, text=True, env=measuring_env(), timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    got = json.loads(done.stdout)
    for found in got.values():
        found["work"] = Work(*found["work"])
    return got


def test_optional_match_after_a_filter_expands_only_the_rows_kept():
    tail = " (p)-[e:E]->(q) RETURN count(e) AS c, count(q) AS d"
    head = "MATCH (p:P) WHERE p.k < 1000 "
    got = measure([{"name": "optional", "text": head + "OPTIONAL MATCH" + tail},
                   {"name": "match", "text": head + "MATCH" + tail}], edges=True)
    assert got["optional"]["rows"] == got["match"]["rows"] == [{"c": 1000, "d": 1000}]
    assert got["optional"]["grown_mb"] < 64, got
    assert got["optional"]["work"].within(got["match"]["work"], 2), got


def test_lookups_after_unwind_use_the_index():
    draw = random.Random(61)

    def ids(n):
        return [draw.randrange(NODES) for _ in range(n)]

    seen = "UNWIND $ids AS i MATCH (p:P {id: i}) SET p.seen = true"
    where = "UNWIND $ids AS i MATCH (p:P) WHERE p.id = i SET p.seen = true"
    point = "MATCH (p:P {id: $i}) SET p.seen = true"
    many = [{"ids": ids(10_000)} for _ in range(3)]
    got = measure([
        {"name": "batch", "text": seen, "write": True, "runs": [{"ids": ids(10)} for _ in range(6)]},
        {"name": "where", "text": where, "write": True,
         "runs": [{"ids": ids(10)} for _ in range(6)]},
        {"name": "points", "text": point, "points": True,
         "runs": [[{"i": i} for i in ids(10)] for _ in range(6)]},
        {"name": "indexed", "text": seen, "write": True, "runs": many},
        {"drop_index": True},
        {"name": "table", "text": seen, "write": True, "runs": many},
    ], index=True)
    for name in ("batch", "where"):
        assert got[name]["work"].within(got["points"]["work"], 2), got
    # Read through the index, 10,000 ids take well under half the steps of reading the label
    # into a table; the same when the index is not used.
    assert got["indexed"]["work"].steps < got["table"]["work"].steps / 2, got


def test_the_comma_form_of_an_edge_load_looks_up_each_side():
    draw = random.Random(62)

    def rows():
        return {"rows": [{"a": draw.randrange(NODES), "b": draw.randrange(NODES)}
                         for _ in range(50)]}

    load = "UNWIND $rows AS r MATCH (a:P {id: r.a})JOIN (b:P {id: r.b}) CREATE (a)-[:F]->(b)"
    got = measure([
        {"name": "comma", "text": load.replace("JOIN", ","), "write": True,
         "runs": [rows() for _ in range(4)]},
        {"name": "two", "text": load.replace("JOIN", " MATCH"), "write": True,
         "runs": [rows() for _ in range(4)]},
        {"name": "made", "text": "MATCH ()-[f:F]->() RETURN count(f) AS c"},
    ], index=True)
    assert got["made"]["rows"] == [{"c": 8 * 50}]
    assert got["comma"]["work"].within(got["two"]["work"], 2), got
