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


def chain_of_diamonds(db, count, far_side_first):
    """Nodes a0 .. a<count> labelled :A, two paths of two relationships from each a_k to a_k+1,
    created from a0 on or from the far end back: the order in which a scan meets the starts."""
    order = range(count, -1, -1) if far_side_first else range(count + 1)
    db.execute("UNWIND $order AS i CREATE (:A {i: i})", {"order": list(order)})
    db.execute("MATCH (a:A), (b:A) WHERE b.i = a.i + 1 "
               "CREATE (a)-[:R]->(:X)-[:R]->(b), (a)-[:R]->(:Y)-[:R]->(b)")


READERS_OF_EVERY_ROW = [
    "MATCH (a:A)-[r:R*]->(b) RETURN count(*) AS c",
    "MATCH (a:A)-[r:R*]->(b) RETURN DISTINCT size(r) AS l",
    "MATCH (a:A)-[r:R*]->(b:A {i: -1}) RETURN count(*) AS c",
]


@pytest.mark.parametrize("far_side_first", [False, True], ids=["start side first", "far side first"])
def test_a_cut_fails_at_once_whatever_the_order_of_the_starts(counted, far_side_first):
    """30 diamonds: the walk from a0 is cut, those from a5 on are not but list up to 2^25 paths.
    Met first, they used to list them to the work limit (116 s) before a0's walk came. Now, once
    the walks have examined 16,384 relationships, every start is searched for a path past the
    bound, visiting each node once."""
    db = counted.db
    chain_of_diamonds(db, 30, far_side_first)
    _, one_path = counted.work(
        lambda: db.query("MATCH (a:A {i: 0})-[:R*50..50]->(c) RETURN c.i AS i LIMIT 1"))
    for query in READERS_OF_EVERY_ROW:
        failed, work = counted.work(lambda: fails_at_cut(lambda: db.query(query)))
        assert failed, query
        assert work.within(one_path, 400), (query, work, one_path)


@pytest.mark.parametrize("far_side_first", [False, True], ids=["start side first", "far side first"])
def test_walks_that_no_cut_ends_answer_past_the_search(db, far_side_first):
    """12 diamonds: no walk reaches the bound, and the walks examine more relationships than
    start the search; every path is still counted, once."""
    chain_of_diamonds(db, 12, far_side_first)
    # From a_i, 2^j paths end at a_i+j and as many at the middle nodes before it.
    paths = sum(2 * (2 ** (ahead + 1) - 2) for ahead in range(13))
    assert db.query(READERS_OF_EVERY_ROW[0]) == [{"c": paths}]
    sizes = db.query(READERS_OF_EVERY_ROW[1])
    assert sorted(row["l"] for row in sizes) == list(range(1, 25))
    to_joins = sum(2 ** (ahead + 1) - 2 for ahead in range(13))
    assert db.query("MATCH (a:A)-[r:R*]->(b:A) RETURN count(*) AS c") == [{"c": to_joins}]


@pytest.mark.parametrize("chain_first", [False, True], ids=["diamonds first", "chain first"])
def test_a_start_whose_walk_lists_many_paths_before_its_cut_fails_at_once(counted, chain_first):
    """One start, two ways on: 22 diamonds (2^23 paths within the bound) and a chain of 60. The
    walk met the chain last in one creation order or the other (the count's walk and the listing
    walk take the relationships in opposite orders); the search from the start itself finds it."""
    db = counted.db
    db.execute("CREATE (:S)")

    def diamonds():
        db.execute("UNWIND range(0, 22) AS i CREATE (:D {i: i})")
        db.execute("MATCH (s:S), (d:D {i: 0}) CREATE (s)-[:R]->(d)")
        db.execute("MATCH (a:D), (b:D) WHERE b.i = a.i + 1 "
                   "CREATE (a)-[:R]->(:X)-[:R]->(b), (a)-[:R]->(:Y)-[:R]->(b)")

    def chain():
        db.execute("UNWIND range(1, 60) AS i CREATE (:C {i: i})")
        db.execute("MATCH (s:S), (c:C {i: 1}) CREATE (s)-[:R]->(c)")
        db.execute("MATCH (a:C), (b:C) WHERE b.i = a.i + 1 CREATE (a)-[:R]->(b)")

    for part in ([chain, diamonds] if chain_first else [diamonds, chain]):
        part()
    _, one_path = counted.work(
        lambda: db.query("MATCH (:C {i: 1})-[:R*50..50]->(c) RETURN c.i AS i LIMIT 1"))
    for query in ["MATCH (a:S)-[r:R*]->(b) RETURN count(*) AS c",
                  "MATCH (a:S)-[r:R*]->(b) RETURN DISTINCT size(r) AS l"]:
        failed, work = counted.work(lambda: fails_at_cut(lambda: db.query(query)))
        assert failed, query
        assert work.within(one_path, 400), (query, work, one_path)


# Walks whose every row a join, an OPTIONAL MATCH or a comprehension reads: the walk of a row,
# and in the join after the walk every walk, fail at the cut at once.
PER_ROW_READERS = [
    ("MATCH (a:A) OPTIONAL MATCH (a)-[r:R*]->(b) RETURN count(b) AS c", False),
    ("MATCH (a:A) RETURN size([(a)-[:R*]->(b) | b]) AS s", False),
    ("MATCH (a:A) MATCH (b:A {i: a.i})-[:R*]->(c) RETURN count(c) AS c", False),
    ("MATCH p = (a {i: 0})-[r:R*0..]->(b) MATCH (b)-[s:R]->(c) RETURN count(*) AS c", True),
]


@pytest.mark.parametrize("far_side_first", [False, True], ids=["start side first", "far side first"])
def test_walks_under_joins_and_comprehensions_fail_at_the_cut(counted, far_side_first):
    """26 diamonds: these listed trails to the work limit (over 150 s) before failing. A walk run
    per row of an earlier clause fails at once when its row comes first; after rows whose walks
    are not cut (created from the far side) it lists theirs first, as the README says."""
    db = counted.db
    chain_of_diamonds(db, 26, far_side_first)
    _, one_path = counted.work(
        lambda: db.query("MATCH (a:A {i: 0})-[:R*50..50]->(c) RETURN c.i AS i LIMIT 1"))
    for query, whatever_the_order in PER_ROW_READERS:
        if far_side_first and not whatever_the_order:
            continue
        failed, work = counted.work(lambda: fails_at_cut(lambda: db.query(query)))
        assert failed, query
        assert work.within(one_path, 400), (query, work, one_path)


def test_walks_under_joins_that_no_cut_ends_read_every_row(db):
    """12 diamonds: no walk is cut, and each form counts every path."""
    chain_of_diamonds(db, 12, False)
    paths = [2 * (2 ** (ahead + 1) - 2) for ahead in range(13)]
    assert db.query(PER_ROW_READERS[0][0]) == [{"c": sum(paths)}]
    sizes = db.query(PER_ROW_READERS[1][0] + " ORDER BY s")
    assert [row["s"] for row in sizes] == sorted(paths)
    assert db.query(PER_ROW_READERS[2][0]) == [{"c": sum(paths)}]
