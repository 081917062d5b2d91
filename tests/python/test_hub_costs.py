"""A node with very many relationships (a hub) costs what the rows read from it cost: an existence
test answers at the first match it finds, and OPTIONAL MATCH holds the matches of one left row
as it reads them, not all at once. Each check loads a graph in a child process and measures
there (as test_join_costs does): work, what the statement has SQLite do (costs.py), and
processor time (a hub's neighbours are decoded outside SQLite) against the same statement over a
node with one relationship; memory as the growth of the child's peak over the loaded database."""

import json
import subprocess
import sys

from conftest import measuring_env, within
from costs import Work

HUB = 100_000

CHILD = """
import json, sys
from costs import WorkCounter
from memory_child import bound_address_space, measure_checks

degree, checks = int(sys.argv[1]), json.load(sys.stdin)
counter = WorkCounter()
db = counter.db
with db.begin_write() as tx:
    hub, one = tx.batch_create_nodes("H", [{"k": 0}, {"k": 1}])
    tx.execute("MATCH (o:H {k: 1}) SET o:One REMOVE o:H")
    leaves = tx.batch_create_nodes("L", [{"k": i} for i in range(degree + 1)])
    # Relationships with a property are stored one by one, not only in the adjacency sets.
    tx.batch_create_edges("R", [(hub, leaf, {"w": i}) for i, leaf in enumerate(leaves[1:])])
    tx.batch_create_edges("R", [(one, leaves[0], {"w": 0})])

# A gigabyte above what the loaded database holds.
bound_address_space()

print(json.dumps(measure_checks(db, checks, counter=counter)))
"""


def measure(checks, degree=HUB):
    done = subprocess.run([sys.executable, "-c", CHILD, str(degree)], input=json.dumps(checks),
                          capture_output=True, text=True, env=measuring_env(), timeout=600)
    assert done.returncode == 0, done.stderr[-2000:]
    got = json.loads(done.stdout)
    for found in got.values():
        found["work"] = Work(*found["work"])
    return got


EXISTENCE = {
    "predicate": "(a)-[:R]->()",
    "untyped": "(a)-->(:L)",
    "exists": "exists((a)-[:R]->())",
    "subquery": "EXISTS { MATCH (a)-[:R]->() }",
    "relationship": "EXISTS { MATCH (a)-[r:R]->(b) WHERE r.w >= 0 AND b.k >= 0 }",
}


def test_an_existence_test_on_a_hub_stops_at_its_first_match():
    over = "UNWIND range(1, 10) AS i WITH i MATCH (a:{}) WHERE {} RETURN count(*) AS c"
    checks = {}
    for name, test in EXISTENCE.items():
        checks[name] = over.format("H", test)
        checks[name + " one"] = over.format("One", test)
    got = measure(checks)
    for name in EXISTENCE:
        hub, one = got[name], got[name + " one"]
        assert hub["rows"] == one["rows"] == [{"c": 10}], got
        assert hub["work"].within(one["work"], 3), (name, got)
        assert within(hub["seconds"], one["seconds"], 10), (name, got)


def test_optional_match_from_a_hub_holds_its_matches_as_it_reads_them():
    tail = " (a)-[r:R]->(b) RETURN count(r) AS c, sum(b.k) AS s"
    got = measure({"optional": "MATCH (a:H) OPTIONAL MATCH" + tail,
                   "after with": "MATCH (a:H) WITH a MATCH" + tail,
                   "first": "MATCH (a:H) OPTIONAL MATCH (a)-[r:R]->(b) RETURN b.k AS k LIMIT 3"})
    whole = [{"c": HUB, "s": HUB * (HUB + 1) // 2}]
    assert got["optional"]["rows"] == got["after with"]["rows"] == whole, got
    assert got["first"]["rows"] == [{"k": 1}, {"k": 2}, {"k": 3}], got
    for name in got:
        assert got[name]["grown_mb"] < 32, (name, got)
    assert got["first"]["work"].within(got["optional"]["work"], 1 / 100), got


def test_a_write_after_a_hop_from_a_hub_holds_the_rows_that_reach_it():
    # One relationship of the hub reaches the DELETE, but the hop made a row for each of the
    # hub's relationships before the filter saw the first: 2.6 GB at a million relationships,
    # where the read of the same pattern grows 267 MB. Now each row is made as it is pulled.
    pattern = "MATCH (h:H)-[r:R]->(l:L) WHERE l.k = 7 "
    got = measure({"read": pattern + "RETURN count(r) AS c",
                   "delete": pattern + "DELETE r RETURN count(*) AS c"})
    assert got["read"]["rows"] == [{"c": 1}], got
    assert got["delete"]["rows"] == [{"c": 1}], got
    # The read's own growth is a few megabytes here and swings by ten under the sanitizers; the
    # floor of 32 keeps the bound well under what a row per relationship took (205 MB).
    assert got["delete"]["grown_mb"] < 2 * max(got["read"]["grown_mb"], 32), got
