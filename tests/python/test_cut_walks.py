"""A walk without an upper bound that the filled-in bound of 50 hops cuts, read by something that
reads every row (an aggregation, a sort, a collect), fails as soon as the walk meets the cut:
no later row can spare the ones the cut left out. On a chain of 26 diamonds the walk from the
first node has 2^25 trails of up to 50 hops; the statement used to fail only once the walk had
listed them up to the traversal-work limit. The work is counted (costs.py) against that of one
path of 50 hops down the same chain."""

import pytest

DIAMONDS = 26
CUT = "stops at the filled-in bound of 50 hops"


@pytest.fixture
def diamonds(counted):
    """Nodes a0 .. a26, each with a tag below it, and two paths of two relationships from each a_k
    to a_k+1."""
    db = counted.db
    db.execute(f"UNWIND range(0, {DIAMONDS}) AS i CREATE (:A {{i: i}})-[:T]->(:Tag {{i: i}})")
    db.execute("MATCH (a:A), (b:A) WHERE b.i = a.i + 1 "
               "CREATE (a)-[:R]->(:X)-[:R]->(b), (a)-[:R]->(:Y)-[:R]->(b)")
    return counted


def fails_at_cut(run):
    try:
        run()
    except Exception as err:  # noqa: BLE001 - the kind is the module's own
        assert CUT in str(err), err
        return True
    return False


def test_readers_of_every_row_fail_at_the_cut(diamonds):
    db = diamonds.db
    rows, one_path = diamonds.work(
        lambda: db.query("MATCH (a:A {i: 0})-[:R*50..50]->(c) RETURN c.i AS i LIMIT 1"))
    assert rows == [{"i": 25}]
    walk = "MATCH (a:A {i: 0})-[:R*]->(c)-[:T]->(t) "
    for tail in ["RETURN count(*) AS c",
                 "RETURN t.i AS i ORDER BY i",
                 "RETURN collect(t.i) AS l",
                 "RETURN t.i AS i ORDER BY i LIMIT 1",
                 "WITH t SKIP 3 RETURN count(*) AS c"]:
        failed, work = diamonds.work(lambda: fails_at_cut(lambda: db.query(walk + tail)))
        assert failed, tail
        assert work.within(one_path, 10), (tail, work, one_path)


def test_a_count_of_distinct_ends_after_a_hop_fails_or_answers_at_once(diamonds):
    db = diamonds.db
    _, one_path = diamonds.work(
        lambda: db.query("MATCH (a:A {i: 0})-[:R*50..50]->(c) RETURN c.i AS i LIMIT 1"))
    query = "MATCH (a:A {i: 0})-[:R*]->(c)-[:T]->(t) RETURN count(DISTINCT t) AS c"

    def run():
        try:
            return db.query(query)
        except Exception as err:  # noqa: BLE001
            assert CUT in str(err), err
            return None

    rows, work = diamonds.work(run)
    assert rows in (None, [{"c": DIAMONDS}]), rows
    assert work.within(one_path, 10), (work, one_path)


def test_a_reader_that_stops_early_still_answers(diamonds):
    """A LIMIT within the rows before the cut, or an existence test, needs no row past it."""
    db = diamonds.db
    assert db.query("MATCH (a:A {i: 0})-[:R*]->(c)-[:T]->(t) RETURN t.i AS i LIMIT 1") == [{"i": 1}]
    assert db.query("MATCH (a:A {i: 0}) WHERE EXISTS { MATCH (a)-[:R*]->(:A {i: 26}) } "
                    "RETURN a.i AS i") == [{"i": 0}]
