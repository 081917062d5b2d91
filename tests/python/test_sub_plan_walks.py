"""Walks inside pattern predicates, EXISTS and pattern comprehensions make the moves the MATCH
form makes: a test of the walk's relationships made during the walk, each node visited once where
only existence or distinct ends are read and the test cannot fail."""

import random

import pytest

HARD = "all(d IN ds WHERE d.kind = 'Depends' OR d.kind = 'Pre-Depends')"


def dependency_diamonds(db, count, far_side_first):
    """The essential p0, then `count` diamonds of hard dependencies to p<count>, whose one
    dependency on x is soft: 2^count paths from p0 to p<count>, none of them all hard to x."""
    order = range(count, -1, -1) if far_side_first else range(count + 1)
    db.execute("UNWIND $order AS i CREATE (:P {i: i, essential: i = 0})", {"order": list(order)})
    db.execute("MATCH (a:P), (b:P) WHERE b.i = a.i + 1 "
               "CREATE (a)-[:D {kind: 'Depends'}]->(:P)-[:D {kind: 'Depends'}]->(b), "
               "(a)-[:D {kind: 'Depends'}]->(:P)-[:D {kind: 'Pre-Depends'}]->(b)")
    db.execute("MATCH (a:P {i: $c}) CREATE (a)-[:D {kind: 'Suggests'}]->(:P {name: 'x'})",
               {"c": count})


@pytest.mark.parametrize("far_side_first", [False, True], ids=["start side first", "far side first"])
def test_an_existence_test_over_a_tested_walk_visits_each_node_once(counted, far_side_first):
    """22 diamonds: the EXISTS used to list all 2^22 paths and test each (over 420 s); it now
    answers as the MATCH form read for distinct ends does, at the cost of the walk without the
    test, which visits each node once."""
    db = counted.db
    dependency_diamonds(db, 22, far_side_first)
    walk = "(e:P {essential: true})-[ds:D*0..]->(x)"
    start = "MATCH (x:P {name: 'x'}) "
    assert db.query(f"{start}MATCH {walk} WHERE {HARD} "
                    "RETURN count(DISTINCT e) > 0 AS yes") == [{"yes": False}]
    rows, untested = counted.work(lambda: db.query(f"{start}RETURN EXISTS {{ {walk} }} AS yes"))
    assert rows == [{"yes": True}]
    for query in [f"{start}RETURN EXISTS {{ MATCH {walk} WHERE {HARD} }} AS yes",
                  f"{start}RETURN EXISTS {{ {walk} WHERE {HARD} }} AS yes",
                  f"{start}RETURN EXISTS {{ MATCH {walk} WHERE {HARD} RETURN e }} AS yes"]:
        rows, work = counted.work(lambda: db.query(query))
        assert rows == [{"yes": False}], query
        assert work.within(untested, 2), (query, work, untested)


# Tests of the relationships (`r`) or the path's nodes (`p`): each cannot fail, so a walk read for
# its ends visits each node once, but the last, which may fail and lists the paths.
WALK_TESTS = [
    "all(x IN r WHERE x.k = 1)",
    "none(x IN r WHERE x.k = $k)",
    "all(x IN r WHERE x.k IN [0, 2] OR x.k IS NULL)",
    "all(x IN r WHERE x.k <> one)",
    "none(n IN nodes(p) WHERE n.i = 3)",
    "all(x IN r WHERE x.k * 2 < 3)",
]
HOPS = ["*", "*0..", "*1..3", "*2.."]


def random_graph(db, rng):
    nodes = rng.randint(4, 9)
    db.execute("UNWIND range(0, $n - 1) AS i CREATE (:N {i: i, s: i % 3 = 0})", {"n": nodes})
    rels = [(rng.randrange(nodes), rng.randrange(nodes), rng.choice([0, 1, 1, 2, None]))
            for _ in range(rng.randint(nodes, nodes + 4))]
    db.execute("UNWIND $rels AS r MATCH (a:N {i: r[0]}), (b:N {i: r[1]}) "
               "CREATE (a)-[:R {k: r[2]}]->(b)", {"rels": [list(r) for r in rels]})


def test_sub_plans_over_tested_walks_answer_as_the_match_form():
    """A seeded differential: for each node z, whether a tested walk from a node of s true
    reaches it, asked by EXISTS (both forms), a pattern predicate's count in a comprehension, and
    the MATCH form under OPTIONAL MATCH, which reads every path; started from the bound z or from
    the scan, on both statement forms."""
    import _tessaryn

    rng = random.Random(85)
    for _ in range(40):
        db = _tessaryn.Database.open_memory()
        random_graph(db, rng)
        test = rng.choice(WALK_TESTS)
        hops = rng.choice(HOPS)
        params = {"k": rng.choice([0, 1, None])}
        head = "WITH 1 AS one MATCH (z:N) "
        pattern = f"p = (a:N {{s: true}})-[r:R{hops}]->(z)"
        expected = db.query(f"{head}OPTIONAL MATCH {pattern} WHERE {test} "
                            "RETURN z.i AS i, count(a) > 0 AS yes ORDER BY i", params)
        forms = [
            f"{head}RETURN z.i AS i, EXISTS {{ MATCH {pattern} WHERE {test} }} AS yes ORDER BY i",
            f"{head}RETURN z.i AS i, EXISTS {{ {pattern} WHERE {test} }} AS yes ORDER BY i",
            f"{head}WITH z, one, EXISTS {{ MATCH {pattern} WHERE {test} RETURN a }} AS yes "
            "RETURN z.i AS i, yes ORDER BY i",
            f"{head}RETURN z.i AS i, size([{pattern} WHERE {test} | a]) > 0 AS yes ORDER BY i",
        ]
        for query in forms:
            assert db.query(query, params) == expected, (query, params)
        db.close()
