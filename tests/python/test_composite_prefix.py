"""A lookup by the leading properties of a composite index reads the index only while every node of
the label holds all of its properties (a node without one has no entry). The connection counts
that once and remembers it: each way the answer can turn false makes the next lookup count again,
and a lookup by a prefix costs about what a lookup by a whole index costs, at any size of label."""

import json
import subprocess
import sys

import pytest

import _tessaryn
from conftest import measuring_env
from costs import Work

LOOKUP = "MATCH (n:L {k: 1}) RETURN n.id AS id ORDER BY id"


def ids(*values):
    return [{"id": v} for v in values]


def load(tx):
    tx.execute("CREATE (:L {id: 1, k: 1, j: 1}), (:L {id: 2, k: 1, j: 2}), (:M {id: 3, k: 1})")
    tx.create_composite_index("L", ["k", "j"])


# Writes that leave a node of :L with k = 1 and no j, and what the lookup finds after each.
LEAVE_OUT = [
    ("MATCH (n:L {id: 2}) SET n.j = null", ids(1, 2)),
    ("MATCH (n:L {id: 2}) REMOVE n.j", ids(1, 2)),
    ("MATCH (n:L {id: 2}) SET n = {id: 2, k: 1}", ids(1, 2)),
    ("MATCH (n:L {id: 2}) SET n += {j: null}", ids(1, 2)),
    ("MATCH (n:M) SET n:L", ids(1, 2, 3)),
    ("CREATE (:L {id: 3, k: 1})", ids(1, 2, 3)),
    ("MERGE (:L {id: 3, k: 1})", ids(1, 2, 3)),
    ("batch_create_nodes", ids(1, 2, 3)),
]


def leave_out(tx, write):
    if write == "batch_create_nodes":
        tx.batch_create_nodes("L", [{"id": 3, "k": 1}])
    else:
        tx.execute(write)


@pytest.mark.parametrize("write,found", LEAVE_OUT)
@pytest.mark.parametrize("writer", ["same transaction", "same connection", "other connection"])
def test_a_node_left_without_an_entry_is_found_by_the_next_lookup(write, found, writer, tmp_path):
    path = str(tmp_path / "graph.db")
    with _tessaryn.Database(path) as db, _tessaryn.Database(path) as other:
        with db.begin_write() as tx:
            load(tx)
        # Counted here: every node of :L holds k and j.
        assert db.query(LOOKUP) == ids(1, 2)
        if writer == "same transaction":
            with db.begin_write() as tx:
                assert tx.execute(LOOKUP) == ids(1, 2)
                leave_out(tx, write)
                assert tx.execute(LOOKUP) == found
        else:
            with (db if writer == "same connection" else other).begin_write() as tx:
                leave_out(tx, write)
            assert db.query(LOOKUP) == found


def test_a_rollback_brings_back_a_node_without_an_entry(db):
    with db.begin_write() as tx:
        load(tx)
        tx.execute("MATCH (n:L {id: 2}) SET n.j = null")
    # Each time node 2 gets its j back, a lookup counts every node in, then the write goes.
    with db.begin_write() as tx:
        tx.execute("MATCH (n:L {id: 2}) SET n.j = 2")
        assert tx.execute(LOOKUP) == ids(1, 2)
        tx.rollback()
    assert db.query(LOOKUP) == ids(1, 2)
    with db.begin_write() as tx:
        with pytest.raises(_tessaryn.ParseError, match="cannot apply `\\+` to Integer and Map"):
            tx.execute("MATCH (n:L {id: 2}) SET n.j = 2 WITH count(*) AS c "
                       "MATCH (m:L {k: 1}) WITH count(m) AS f RETURN f + {a: 1}")
        assert tx.execute(LOOKUP) == ids(1, 2)


CHILD = """
import json, sys
from costs import WorkCounter

nodes = int(sys.argv[1])
counter = WorkCounter()
db = counter.db
with db.begin_write() as tx:
    tx.batch_create_nodes("P", [{"id": i, "k": i, "j": i} for i in range(nodes)])
    tx.create_composite_index("P", ["id", "j"])
    tx.create_index("P", "k")
out = {}
for name, text in (("prefix", "MATCH (p:P {id: $v}) RETURN p.j AS j"),
                   ("whole", "MATCH (p:P {k: $v}) RETURN p.j AS j")):
    assert db.query(text, {"v": 7}) == [{"j": 7}]
    values = range(0, nodes, nodes // 2000)
    _, work = counter.work(lambda: [db.query(text, {"v": v}) for v in values])
    out[name] = [work.statements, work.steps]
print(json.dumps(out))
"""


def test_a_lookup_by_a_prefix_costs_what_a_whole_index_lookup_costs():
    # At 200,000 nodes, counting the entries at every lookup took 4x the whole index's lookup.
    # Work is what the lookups have SQLite do (costs.py).
    done = subprocess.run([sys.executable, "-c", CHILD, "200000"], capture_output=True, text=True,
                          env=measuring_env(), timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    got = json.loads(done.stdout)
    assert Work(*got["prefix"]).within(Work(*got["whole"]), 2), got
