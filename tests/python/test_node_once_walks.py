"""Walks that visit each node once although a test of their relationships or nodes is made during
the walk, or more pattern follows them: on chains longer than the filled-in bound of 50 hops,
created first node first and last node first, the forms read for distinct values answer exactly
(where listing every path is cut), for at most twice the work (costs.py) of the same statement
with the walk's ends made distinct by `WITH DISTINCT` or an inline property map."""

import pytest

from costs import WorkCounter


def chain(n, descending):
    """A chain 0 -> 1 -> ... -> n-1 of :R relationships, w 1 but for w 0 out of node n - 20;
    a :Tag pointing at every tenth node from 5, a :File touched by every thirtieth from 7
    (`odd` for every other one)."""
    counter = WorkCounter()
    order = list(range(n))[::-1] if descending else list(range(n))
    with counter.db.begin_write() as tx:
        created = tx.batch_create_nodes("N", [{"i": i} for i in order])
        ids = dict(zip(order, created))
        links = [(ids[i], ids[i + 1], {"w": 0 if i == n - 20 else 1}) for i in order if i + 1 < n]
        tx.batch_create_edges("R", links)
        tags = [i for i in order if i % 10 == 5]
        tag_ids = tx.batch_create_nodes("Tag", [{"i": i} for i in tags])
        tx.batch_create_edges("POINTS_TO", [(t, ids[i]) for t, i in zip(tag_ids, tags)])
        touched = [i for i in order if i % 30 == 7]
        file_ids = tx.batch_create_nodes("File", [{"odd": (i // 30) % 2 == 1} for i in touched])
        tx.batch_create_edges("TOUCHED", [(ids[i], f) for f, i in zip(file_ids, touched)])
    return counter


def cases(n):
    """(statement, its form made distinct before it, the answer)."""
    cut = n - 20  # the relationship out of it fails the tests
    return [
        ("MATCH (a:N {i: 0})-[r:R*]->(b) WHERE all(x IN r WHERE x.w = 1) "
         "RETURN count(DISTINCT b) AS c",
         "MATCH (a:N {i: 0})-[r:R* {w: 1}]->(b) RETURN count(DISTINCT b) AS c",
         [{"c": cut}]),
        ("MATCH p = (a:N {i: 0})-[:R*]->(b) WHERE none(x IN relationships(p) WHERE x.w = 0) "
         "RETURN count(DISTINCT b) AS c",
         "MATCH (a:N {i: 0})-[r:R* {w: 1}]->(b) RETURN count(DISTINCT b) AS c",
         [{"c": cut}]),
        ("MATCH p = (a:N {i: 0})-[:R*]->(b) WHERE all(x IN nodes(p) WHERE x.i <> $stop) "
         "RETURN DISTINCT b.i AS i ORDER BY i",
         "MATCH (a:N {i: 0})-[:R*]->(b) WITH DISTINCT b WHERE b.i < $stop "
         "RETURN b.i AS i ORDER BY i",
         [{"i": i} for i in range(1, n - 10)]),
        ("MATCH (x:N {i: 0})-[:R*0..]->(c)<-[:POINTS_TO]-(t) RETURN count(DISTINCT t) AS c",
         "MATCH (x:N {i: 0})-[:R*0..]->(c) WITH DISTINCT c MATCH (c)<-[:POINTS_TO]-(t) "
         "RETURN count(DISTINCT t) AS c",
         [{"c": len(range(5, n, 10))}]),
        ("MATCH (b:N {i: 0})-[:R*]->(c)-[:TOUCHED]->(:File {odd: true}) "
         "RETURN DISTINCT c.i AS i ORDER BY i",
         "MATCH (b:N {i: 0})-[:R*]->(c) WITH DISTINCT c MATCH (c)-[:TOUCHED]->(:File {odd: true}) "
         "RETURN c.i AS i ORDER BY i",
         [{"i": i} for i in range(37, n, 60)]),
        ("MATCH (x:N {i: 0})-[r:R*]->(c)<-[:POINTS_TO]-(t) WHERE all(y IN r WHERE y.w = 1) "
         "RETURN count(DISTINCT t) AS c",
         "MATCH (x:N {i: 0})-[:R* {w: 1}]->(c) WITH DISTINCT c MATCH (c)<-[:POINTS_TO]-(t) "
         "RETURN count(DISTINCT t) AS c",
         [{"c": len(range(5, cut + 1, 10))}]),
    ]


@pytest.mark.parametrize("n", [52, 120, 300])
@pytest.mark.parametrize("descending", [False, True])
def test_forms_read_for_distinct_values_answer_past_the_bound(n, descending):
    counter = chain(n, descending)
    db = counter.db
    params = {"stop": n - 10}
    try:
        for text, distinct_form, expected in cases(n):
            plan = "\n".join(row["plan"] for row in db.query("EXPLAIN " + text, params))
            assert "each node once" in plan, (text, plan)
            rows, work = counter.work(lambda: db.query(text, params))
            assert rows == expected, text
            rows, distinct_work = counter.work(lambda: db.query(distinct_form, params))
            assert rows == expected, distinct_form
            assert work.within(distinct_work, 2), (text, work, distinct_work)
    finally:
        db.close()


def test_walks_that_must_list_their_paths_still_do():
    """A hop that may take one of the walk's relationships, and a test that may raise, leave the
    walk listing paths, which the filled-in bound cuts."""
    counter = chain(60, False)
    db = counter.db
    try:
        for text in [
            "MATCH (x:N {i: 0})-[:R*]->(c)-[:R]->(d) RETURN count(DISTINCT d) AS c",
            "MATCH (x:N {i: 0})-[:R*]->(c)-[]->(d) RETURN count(DISTINCT d) AS c",
            "MATCH (a:N {i: 0})-[r:R*]->(b) WHERE all(x IN r WHERE x.w - 5 < 0) "
            "RETURN count(DISTINCT b) AS c",
        ]:
            plan = "\n".join(row["plan"] for row in db.query("EXPLAIN " + text))
            assert "each node once" not in plan, (text, plan)
            with pytest.raises(Exception, match="filled-in bound of 50 hops"):
                db.query(text)
    finally:
        db.close()


KINDS = ["Depends", "Pre-Depends"]

# (what comes before the MATCH, the test, its parameters, whether it fails on no element)
WALK_TESTS = [
    ("", "all(x IN r WHERE x.kind IN ['Depends', 'Pre-Depends'])", None, True),
    ("", "all(x IN r WHERE x.kind IN $kinds)", {"kinds": KINDS}, True),
    ("", "all(x IN r WHERE x.kind IN $kinds)", {"kinds": None}, True),
    # Not a list at run time: the walk lists its paths, and the test raises as after the walk.
    ("", "all(x IN r WHERE x.kind IN $kinds)", {"kinds": "Depends"}, True),
    ("", "all(x IN r WHERE x.kind IN [x.alias, 'Depends', null, 1])", None, True),
    ("", "all(x IN r WHERE x.w = $w)", {"w": 1}, True),
    ("WITH 1 AS one ", "all(x IN r WHERE x.w = one)", None, True),
    ("MATCH (z:N {i: 30}) WITH z ", "none(n IN nodes(p) WHERE n = z)", None, True),
    ("MATCH (z:N {i: 30}) ", "all(n IN nodes(p) WHERE n.i < z.i OR n.i > 33)", None, False),
    ("", "all(n IN nodes(p) WHERE n.i <> a.i + 30)", None, False),
    ("", "all(n IN nodes(p) WHERE n.i <> a.i OR n.i = 0)", None, True),
    # Values that do not compare give null: the text 'x' stops the walk.
    ("", "all(x IN r WHERE x.w < 2)", None, True),
    ("", "all(x IN r WHERE x.kind STARTS WITH 'D' OR x.kind ENDS WITH 'Depends')", None, True),
    ("", "none(x IN r WHERE type(x) <> 'R' OR x.kind CONTAINS 'gg' OR x:N)", None, True),
    ("", "all(n IN nodes(p) WHERE n.i IN range(0, 45))", None, False),
    ("", "all(x IN r WHERE x.w - 1 = 0)", None, False),
    ("", "all(x IN r WHERE x.kind IN [toString(x.w), 'Depends'])", None, False),
    ("WITH 'x' AS s ", "all(x IN r WHERE x.w = s.k)", None, False),
    ("", "all(x IN r WHERE x.w = $w AND $yes)", {"w": 1, "yes": True}, True),
]


@pytest.mark.parametrize("before, test, params, safe", WALK_TESTS)
@pytest.mark.parametrize("descending", [False, True])
def test_walk_tests_that_fail_on_no_element_visit_each_node_once(before, test, params, safe,
                                                                 descending):
    """On a chain of 60 (relationships of kinds Depends and Pre-Depends, Suggests out of 55, w 1
    but the text 'x' out of 40), a walk tested by a test that fails on no element visits each node
    once and answers past the filled-in bound; the answer, or the error, is that of the test made
    after a walk that lists every path with the depth limit written. Any other test leaves the
    walk listing its paths."""
    order = list(range(60))[::-1] if descending else list(range(60))
    db = WorkCounter().db
    with db.begin_write() as tx:
        ids = dict(zip(order, tx.batch_create_nodes("N", [{"i": i} for i in order])))
        tx.batch_create_edges("R", [
            (ids[i], ids[i + 1], {"w": "x" if i == 40 else 1,
                                  "kind": "Suggests" if i == 55 else KINDS[i % 2]})
            for i in order if i + 1 < 60])
    walk = before + "MATCH p = (a:N {i: 0})-[r:R*]->(b) WHERE " + test
    # A disjunction keeps the test after the walk.
    listed = (before + "MATCH p = (a:N {i: 0})-[r:R*1..64]->(b) WHERE (" + test +
              ") OR false RETURN count(DISTINCT b) AS c")
    plan = db.query("EXPLAIN " + walk + " RETURN count(DISTINCT b) AS c", params)[0]["plan"]
    assert ("each node once" in plan) == safe, plan
    assert "testing" not in db.query("EXPLAIN " + listed, params)[0]["plan"]

    def answer(text):
        try:
            return db.query(text, params)
        except Exception as err:  # noqa: BLE001 - the kind is the module's own
            return str(err)

    expected = answer(listed)
    assert answer(walk + " RETURN count(DISTINCT b) AS c") == expected
    db.close()
