"""Named paths over a variable-length walk, made one at a time as the walk finds them: a LIMIT
returns the first path as soon as the walk finds it, and a count holds what the walk holds until
the work budget ends it, failing as the same pattern without the path's name does. Each
statement runs in a child process under a memory bound far above what it needs, so that a
regression fails instead of taking the machine down. Work is what the statement has SQLite do
(costs.py: a walk reads the relationships of each node it reaches); a walk that reads no more
nodes but makes more of each path is measured in processor time."""

import json
import subprocess
import sys

from conftest import measuring_env, within
from costs import Work

CHILD = """
import json, resource, sys, time
from costs import WorkCounter
from memory_child import bound_address_space

def load(nodes, pairs):
    counter = WorkCounter()
    db = counter.db
    with db.begin_write() as tx:
        ids = tx.batch_create_nodes("D", [{"i": i} for i in range(nodes)])
        tx.batch_create_edges("E", [(ids[a], ids[b]) for a, b in pairs])
    return counter

def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024

def outcome(db, text):
    try:
        return [dict(row) for row in db.query(text)]
    except Exception as error:
        return type(error).__name__ + ": " + str(error)

spec = json.loads(sys.argv[1])
counter = load(spec["nodes"], spec["pairs"])
db = counter.db
# A gigabyte above what the loaded database holds.
bound_address_space()
result = {}
for name, text in spec["statements"].items():
    before = peak()
    start = time.process_time()
    result[name] = outcome(db, text)
    result[name + " time"] = time.process_time() - start
    result[name + " growth"] = peak() - before
    if spec.get("count"):
        _, work = counter.work(lambda: outcome(db, text))
        result[name + " work"] = [work.statements, work.steps]
print(json.dumps(result, default=repr))
"""

MB = 1 << 20
WORK_TEXT = "variable-length traversal work"


def run_child(spec):
    done = subprocess.run([sys.executable, "-c", CHILD, json.dumps(spec)],
                          capture_output=True, text=True, env=measuring_env(), timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    result = json.loads(done.stdout)
    for name in spec["statements"] if spec.get("count") else ():
        result[name + " work"] = Work(*result[name + " work"])
    return result


# 30 nodes, a relationship from a to b wherever a.i <> b.i and (a.i + b.i) % 3 = 0: the walks from
# one node run far past the work budget.
DENSE = [(a, b) for a in range(30) for b in range(30) if a != b and (a + b) % 3 == 0]
WALK = "MATCH {}(a:D {{i: 0}})-[:E*]->(b) "


def test_the_first_path_comes_as_soon_as_the_walk_finds_it():
    result = run_child({
        "nodes": 30, "pairs": DENSE, "count": True,
        "statements": {"named": WALK.format("p = ") + "RETURN p LIMIT 1",
                       "unnamed": WALK.format("") + "RETURN b LIMIT 1"},
    })
    assert isinstance(result["named"], list), result["named"]
    # A path reaches Python as the ids of its nodes: the first path is the first hop.
    [path] = [row["p"] for row in result["named"]]
    [b] = [row["b"] for row in result["unnamed"]]
    assert len(path) == 2 and path[-1] == b["__id"]
    assert result["named work"].within(result["unnamed work"], 2), result


def test_a_count_of_paths_holds_what_the_walk_holds_until_the_work_budget_ends_it():
    # One node with 30 relationships to itself: walks of up to 30 hops, each of the paths of
    # one length a prefix of many longer ones, and far more of them than the budget lets the
    # walk find. Holding them took 1.5 GB.
    result = run_child({
        "nodes": 1, "pairs": [(0, 0)] * 30,
        "statements": {"named": WALK.format("p = ") + "RETURN count(p) AS c",
                       "unnamed": WALK.format("") + "RETURN count(b) AS c"},
    })
    assert WORK_TEXT in result["unnamed"], result["unnamed"]
    assert result["named"] == result["unnamed"]
    assert result["named growth"] < 64 * MB
    # The count walks the paths without making them, as the count without the name does. The
    # walk's work is in reading each node's relationships again as the paths reach it, the same
    # for both, and in the paths made, which SQLite does not see: processor time.
    assert within(result["named time"], result["unnamed time"], 7), result


# The same walk matched by a clause after the one that finds its start: the walk runs once per
# row of the first clause, inside the join, and hands on its rows as it finds them.
AFTER = "MATCH (a:D {{i: 0}}) {}MATCH {}(a)-[:E*]->(b) "


def test_a_walk_after_a_match_returns_its_first_row_as_soon_as_the_walk_finds_it():
    statements = {
        "one match": WALK.format("") + "RETURN b LIMIT 1",
        "after": AFTER.format("", "") + "RETURN b LIMIT 1",
        "named": AFTER.format("", "p = ") + "RETURN b LIMIT 1",
        "optional": AFTER.format("OPTIONAL ", "") + "RETURN b LIMIT 1",
        "after with": AFTER.format("WITH a ", "") + "RETURN b LIMIT 1",
    }
    result = run_child({"nodes": 30, "pairs": DENSE, "count": True, "statements": statements})
    for name in statements:
        assert result[name] == result["one match"], (name, result[name])
        assert result[name + " work"].within(result["one match work"], 2), (name, result)


def test_a_count_over_a_walk_after_a_match_holds_what_the_walk_holds():
    # The graph of one node with 30 relationships to itself, as above.
    result = run_child({
        "nodes": 1, "pairs": [(0, 0)] * 30,
        "statements": {"after": AFTER.format("", "") + "RETURN count(b) AS c",
                       "one match": WALK.format("") + "RETURN count(b) AS c"},
    })
    assert WORK_TEXT in result["one match"], result["one match"]
    assert result["after"] == result["one match"]
    assert result["after growth"] < 64 * MB
