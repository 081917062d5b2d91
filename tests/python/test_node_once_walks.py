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
