"""Joins whose right side runs once per left row cost what each left row's part of the graph
costs, not the whole graph: OPTIONAL MATCH after a filtered MATCH holds one left row's matches
and expands only the rows the filter keeps. Each check loads a graph of 200,000 nodes in a child
process and measures there, memory as the growth of the child's peak over the loaded database and
time as a ratio to the same work written another way, each statement timed at its best of a few
runs."""

import json
import subprocess
import sys

NODES = 200_000

CHILD = """
import json, sys, time
import _tessaryn

nodes, checks = int(sys.argv[1]), json.loads(sys.argv[2])
db = _tessaryn.Database.open_memory()
with db.begin_write() as tx:
    ids = tx.batch_create_nodes("P", [{"id": i, "k": i} for i in range(nodes)])
    tx.batch_create_edges("E", [(ids[i], ids[(i * 7 + 1) % nodes]) for i in range(nodes)])


def peak_kb():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM"))


def growth_mb(text):
    # The peak is reset to what the process holds now, the loaded database.
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    before = peak_kb()
    db.query(text)
    return (peak_kb() - before) / 1024


def best_seconds(text, runs=3):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        db.query(text)
        best = min(best, time.perf_counter() - start)
    return best


out = {}
for name, text in checks.items():
    out[name] = {"rows": db.query(text), "grown_mb": growth_mb(text),
                 "seconds": best_seconds(text)}
print(json.dumps(out))
"""


def measure(checks):
    done = subprocess.run([sys.executable, "-c", CHILD, str(NODES), json.dumps(checks)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout)


def test_optional_match_after_a_filter_expands_only_the_rows_kept():
    tail = " (p)-[e:E]->(q) RETURN count(e) AS c, count(q) AS d"
    head = "MATCH (p:P) WHERE p.k < 1000 "
    got = measure({"optional": head + "OPTIONAL MATCH" + tail, "match": head + "MATCH" + tail})
    assert got["optional"]["rows"] == got["match"]["rows"] == [{"c": 1000, "d": 1000}]
    assert got["optional"]["grown_mb"] < 64, got
    assert got["optional"]["seconds"] < 3 * got["match"]["seconds"], got
