"""DISTINCT and WITH DISTINCT hand on each new row as they find it, so that a LIMIT above them
stops a walk that lists every trail as soon as it has its rows: on a chain of 26 diamonds, whose
walk from the first node has 2^25 trails and is cut by the filled-in bound of 50 hops, the first
distinct rows come for the work of a few paths (costs.py). On seeded random graphs with cycles,
`DISTINCT ... LIMIT n` over such walks, in forms the slot pipeline runs and forms it leaves to the
row executor, gives rows of the plain evaluation written here, each once, as many as it has up to
n, and the first n rows of the same statement without the LIMIT."""

import random

import pytest

DIAMONDS = 26


def test_a_limit_above_distinct_stops_a_cut_walk(counted):
    db = counted.db
    db.execute(f"UNWIND range(0, {DIAMONDS}) AS i CREATE (:A {{i: i}})")
    db.execute("MATCH (a:A), (b:A) WHERE b.i = a.i + 1 "
               "CREATE (a)-[:R]->(:X)-[:R]->(b), (a)-[:R]->(:Y)-[:R]->(b)")
    rows, one_path = counted.work(
        lambda: db.query("MATCH (a:A {i: 0})-[:R*50..50]->(c) RETURN c.i AS i LIMIT 1"))
    assert rows == [{"i": 25}]
    walk = "MATCH (a:A {i: 0})-[r:R*]->(b) "
    for query, expected in [
        (walk + "RETURN DISTINCT size(r) AS l LIMIT 5", [{"l": l} for l in range(1, 6)]),
        (walk + "WITH DISTINCT b, size(r) AS l LIMIT 4 RETURN l", [{"l": l} for l in [1, 1, 2, 3]]),
        ("MATCH (a:A {i: 0})-[:R*2..]->(b) RETURN DISTINCT b.i AS i LIMIT 3",
         [{"i": 1}, {"i": None}, {"i": 2}]),
    ]:
        rows, work = counted.work(lambda: db.query(query))
        assert rows == expected, query
        assert work.within(one_path, 2), (query, work, one_path)


NODES = 8
RELATIONSHIPS = 11


def random_graph(seed):
    """Relationships (src, dst, w) in creation order: random ones, some also stored the other way,
    self-loops and parallels included."""
    rng = random.Random(seed)
    rels = []
    while len(rels) < RELATIONSHIPS:
        a, b = rng.randrange(NODES), rng.randrange(NODES)
        rels.append((a, b, rng.randrange(3)))
        if rng.random() < 0.4:
            rels.append((b, a, rng.randrange(3)))
    return rels


def trails(rels, start):
    """Every trail of one or more relationships from `start`, as a tuple of relationship
    indexes."""
    out = {}
    for k, (a, _, _) in enumerate(rels):
        out.setdefault(a, []).append(k)
    found, stack = [], [((), start)]
    while stack:
        trail, n = stack.pop()
        for k in out.get(n, []):
            if k not in trail:
                found.append(trail + (k,))
                stack.append((trail + (k,), rels[k][1]))
    return found


def values(row):
    return tuple(tuple(v) if isinstance(v, list) else v for v in row.values())


def end(rels, trail):
    return rels[trail[-1]][1]


# Each form: the statement with {limit} for its LIMIT, and the rows of the plain evaluation as
# tuples of the returned columns in order; a form that counts the distinct rows returns their
# number. The first two read the relationship list whole, which only the row executor runs; the
# slot pipeline runs the others.
FORMS = [
    ("MATCH (a:N {i: 0})-[r:R*]->(b) RETURN DISTINCT size(r) AS l, b.i % 3 AS k{limit}",
     lambda rels: {(len(t), end(rels, t) % 3) for t in trails(rels, 0)}),
    ("MATCH (a:N)-[r:R*]->(b) WITH DISTINCT a, [x IN r | x.w] AS ws{limit} RETURN a.i AS a, ws",
     lambda rels: {(a, tuple(rels[k][2] for k in t)) for a in range(NODES)
                   for t in trails(rels, a)}),
    ("MATCH (a:N {i: 0})-[:R*2..]->(b) RETURN DISTINCT b.i AS i{limit}",
     lambda rels: {(end(rels, t),) for t in trails(rels, 0) if len(t) >= 2}),
    ("MATCH (a:N)-[:R*2..]->(b) RETURN DISTINCT a.i % 3 AS k, b.i AS b{limit}",
     lambda rels: {(a % 3, end(rels, t)) for a in range(NODES) for t in trails(rels, a)
                   if len(t) >= 2}),
    ("MATCH (a:N)-[:R*2..]->(b) WITH DISTINCT a.i AS a, b.i AS b{limit} RETURN count(*) AS c",
     lambda rels: {(a, end(rels, t)) for a in range(NODES) for t in trails(rels, a)
                   if len(t) >= 2}),
]


@pytest.mark.parametrize("seed", range(6))
def test_distinct_under_a_limit_gives_the_first_distinct_rows(db, seed):
    rels = random_graph(seed)
    db.execute(f"UNWIND range(0, {NODES - 1}) AS i CREATE (:N {{i: i}})")
    for a, b, w in rels:
        db.execute("MATCH (a:N {i: $a}), (b:N {i: $b}) CREATE (a)-[:R {w: $w}]->(b)",
                   {"a": a, "b": b, "w": w})
    for query, plain in FORMS:
        expected = plain(rels)
        every = [values(row) for row in db.query(query.replace("{limit}", ""))]
        counted = "count(*)" in query
        if counted:
            assert every == [(len(expected),)], query
        else:
            assert sorted(every) == sorted(expected), query
        for n in [1, 2, 3, 5, 8, 1000]:
            rows = [values(row) for row in db.query(query.replace("{limit}", f" LIMIT {n}"))]
            assert rows == ([(min(n, len(expected)),)] if counted else every[:n]), (query, n)
