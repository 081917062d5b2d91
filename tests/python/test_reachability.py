"""A variable-length relationship whose rows are read only through DISTINCT or an existence test
finds each end once, by visiting each node once, instead of walking every path: on a seeded
random graph with cycles, where walking every path from one node ran into the traversal-work
limit after half a minute, the reachable nodes come back (checked against a breadth-first search
written here) for about the work of one hop from every node: what the statements have SQLite do
(costs.py), a read of each node's relationships."""

import random

import pytest

from costs import WorkCounter

NODES = 400
RELATIONSHIPS = 1200


@pytest.fixture(scope="module")
def graph():
    rng = random.Random(20240)
    pairs = [(rng.randrange(NODES), rng.randrange(NODES)) for _ in range(RELATIONSHIPS)]
    counter = WorkCounter()
    with counter.db.begin_write() as tx:
        ids = tx.batch_create_nodes("Pkg", [{"i": i, "odd": i % 2 == 1} for i in range(NODES)])
        tx.batch_create_edges("DEP", [(ids[a], ids[b]) for a, b in pairs])
    yield counter, pairs
    counter.db.close()


def reached(pairs, start, hops=NODES):
    """The ends of the paths of 1..hops relationships from `start`: the nodes at a distance of
    1..hops, and `start` itself when a relationship into it leaves a node at a distance below
    `hops`. Also the greatest distance met."""
    out = {}
    for a, b in pairs:
        out.setdefault(a, []).append(b)
    level, seen, ends, depth = [start], {start}, set(), 0
    while level and depth < hops:
        following = []
        for n in level:
            for m in out.get(n, []):
                if m == start:
                    ends.add(start)
                elif m not in seen:
                    seen.add(m)
                    following.append(m)
                    ends.add(m)
        level = following
        depth += 1 if following else 0
    return ends, depth


def test_reachable_nodes_cost_the_nodes_visited(graph):
    counter, pairs = graph
    db = counter.db
    ends, depth = reached(pairs, 0)
    assert depth < 50  # the filled-in bound cuts nothing
    rows, one_hop = counter.work(
        lambda: db.query("MATCH (a:Pkg)-[:DEP]->(b) RETURN count(DISTINCT b) AS c"))
    assert rows == [{"c": len({b for _, b in pairs})}]
    rows, reach = counter.work(
        lambda: db.query("MATCH (a:Pkg {i: 0})-[:DEP*]->(b) RETURN count(DISTINCT b) AS c"))
    assert rows == [{"c": len(ends)}]
    assert reach.within(one_hop, 2), (reach, one_hop)


def test_each_form_read_through_distinct_answers(graph):
    counter, pairs = graph
    db = counter.db
    ends, _ = reached(pairs, 0)
    within_three, _ = reached(pairs, 0, 3)
    sorted_ends = [{"i": i} for i in sorted(ends)]
    cases = [
        ("MATCH (a:Pkg {i: 0})-[:DEP*]->(b) RETURN DISTINCT b.i AS i ORDER BY i", sorted_ends),
        ("MATCH (a:Pkg {i: 0})-[:DEP*]->(b) WITH collect(DISTINCT b.i) AS l "
         "UNWIND l AS i RETURN i ORDER BY i", sorted_ends),
        ("MATCH (a:Pkg {i: 0})-[:DEP*0..]->(b) WITH DISTINCT b WHERE b.odd RETURN count(*) AS c",
         [{"c": len([i for i in ends | {0} if i % 2 == 1])}]),
        ("MATCH (a:Pkg {i: 0})<-[:DEP*1..3]-(b) RETURN count(DISTINCT b) AS c",
         [{"c": len(reached([(b, a) for a, b in pairs], 0, 3)[0])}]),
        ("MATCH (a:Pkg {i: 0})-[:DEP*1..3]->(b) RETURN count(DISTINCT b) AS c",
         [{"c": len(within_three)}]),
        ("MATCH (a:Pkg) WHERE a.i < 8 AND EXISTS { MATCH (a)-[:DEP*]->(:Pkg {i: 7}) } "
         "RETURN a.i AS i ORDER BY i", [{"i": i} for i in range(8) if 7 in reached(pairs, i)[0]]),
        ("MATCH (a:Pkg) WHERE a.i < 8 AND (a)-[:DEP*]->(:Pkg {i: 7}) RETURN a.i AS i ORDER BY i",
         [{"i": i} for i in range(8) if 7 in reached(pairs, i)[0]]),
    ]
    for text, expected in cases:
        assert db.query(text) == expected, text


def test_a_named_path_nothing_reads_keeps_each_node_once(counted):
    """Eight nodes, each joined to every other: a walk of up to 7 hops lists millions of paths.
    Read for its distinct ends it visits the eight nodes, with a path named over it too."""
    db = counted.db
    db.execute("UNWIND range(0, 7) AS i CREATE (:N {i: i})")
    db.execute("MATCH (a:N), (b:N) WHERE a <> b CREATE (a)-[:R]->(b)")
    walk = "(a:N {i: 0})-[:R*..7]->(b) RETURN count(DISTINCT b) AS c"
    rows, unnamed = counted.work(lambda: db.query("MATCH " + walk))
    assert rows == [{"c": 8}]
    rows, named = counted.work(lambda: db.query("MATCH p = " + walk))
    assert rows == [{"c": 8}]
    assert named.within(unnamed, 5), (named, unnamed)
