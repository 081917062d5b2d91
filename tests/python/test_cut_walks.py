"""A walk without an upper bound that the filled-in bound of 50 hops cuts, read by something that
reads every row (an aggregation, a sort, a collect), fails as soon as the walk meets the cut:
no later row can spare the ones the cut left out. On a chain of 26 diamonds the walk from the
first node has 2^25 trails of up to 50 hops; the statement used to fail only once the walk had
listed them up to the traversal-work limit. The work is counted (costs.py) against that of one
path of 50 hops down the same chain."""

import json
import random
import subprocess
import sys

import pytest
from conftest import measuring_env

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


def chain_of_diamonds(db, count, far_side_first, shortcuts=(), shortcuts_first=False):
    """Nodes a0 .. a<count> labelled :A, two paths of two relationships from each a_k to a_k+1,
    created from a0 on or from the far end back: the order in which a scan meets the starts. Each
    (j, k) of `shortcuts` is one more relationship a_j -> a_k, created before or after the
    diamonds: the order in which a walk meets the ways on."""
    order = range(count, -1, -1) if far_side_first else range(count + 1)
    db.execute("UNWIND $order AS i CREATE (:A {i: i})", {"order": list(order)})

    def skip_ahead():
        db.execute("UNWIND $pairs AS p MATCH (a:A {i: p[0]}), (b:A {i: p[1]}) CREATE (a)-[:R]->(b)",
                   {"pairs": [list(pair) for pair in shortcuts]})

    if shortcuts_first:
        skip_ahead()
    db.execute("MATCH (a:A), (b:A) WHERE b.i = a.i + 1 "
               "CREATE (a)-[:R]->(:X)-[:R]->(b), (a)-[:R]->(:Y)-[:R]->(b)")
    if not shortcuts_first:
        skip_ahead()


READERS_OF_EVERY_ROW = [
    "MATCH (a:A)-[r:R*]->(b) RETURN count(*) AS c",
    "MATCH (a:A)-[r:R*]->(b) RETURN DISTINCT size(r) AS l",
    "MATCH (a:A)-[r:R*]->(b:A {i: -1}) RETURN count(*) AS c",
]


def each_reader_fails_at_once(counted):
    """Every reader of every row fails at the cut within 400 times the work of one 50-hop path
    from a0."""
    db = counted.db
    _, one_path = counted.work(
        lambda: db.query("MATCH (a:A {i: 0})-[:R*50..50]->(c) RETURN c.i AS i LIMIT 1"))
    for query in READERS_OF_EVERY_ROW:
        failed, work = counted.work(lambda: fails_at_cut(lambda: db.query(query)))
        assert failed, query
        assert work.within(one_path, 400), (query, work, one_path)


@pytest.mark.parametrize("far_side_first", [False, True], ids=["start side first", "far side first"])
def test_a_cut_fails_at_once_whatever_the_order_of_the_starts(counted, far_side_first):
    """30 diamonds: the walk from a0 is cut, those from a5 on are not but list up to 2^25 paths.
    Met first, they used to list them to the work limit (116 s) before a0's walk came. Now, once
    the walks have examined 16,384 relationships, the starts still to come are searched for a path
    past the bound."""
    db = counted.db
    chain_of_diamonds(db, 30, far_side_first)
    each_reader_fails_at_once(counted)


@pytest.mark.parametrize("shortcuts_first", [False, True], ids=["diamonds first", "shortcuts first"])
@pytest.mark.parametrize("far_side_first", [False, True], ids=["start side first", "far side first"])
@pytest.mark.parametrize("count, shortcuts", [(26, [(0, 13)]),
                                              (30, [(0, 7), (3, 12), (8, 17), (14, 23), (20, 29)])],
                         ids=["one shortcut", "five shortcuts"])
def test_a_cut_past_a_shortcut_fails_at_once(counted, count, shortcuts, far_side_first,
                                             shortcuts_first):
    """The walk from a0 holds paths of 52 relationships and more, but a relationship that skips
    ahead reaches the later joins by a shorter way: a search that visited each node once, meeting
    that way first, passed the long way by, and the walks from the far side listed their paths
    to the work limit (over 40 s) before the cut was met."""
    db = counted.db
    chain_of_diamonds(db, count, far_side_first, shortcuts, shortcuts_first)
    each_reader_fails_at_once(counted)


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


@pytest.mark.parametrize("chain_last", [False, True], ids=["chain first", "chain last"])
def test_a_cut_past_the_rows_the_search_holds_fails_where_its_walk_meets_it(db, chain_last):
    """64 starts leading into 12 diamonds (16,000 paths each: the walks' work gives a search an
    allowance of thousands of starts), 6,000 lone starts, and a start of a chain of 60, created
    before or after them. The search holds a bounded number of rows ahead of the walks: the
    chain's start past them is searched by a later search or walked, and the count fails with
    the cut either way."""
    db.execute("CREATE (:D {i: 0})")
    db.execute("UNWIND range(1, 12) AS i MATCH (a:D {i: i - 1}) "
               "CREATE (a)-[:R]->(:X)-[:R]->(b:D {i: i}), (a)-[:R]->(:Y)-[:R]->(b)")
    db.execute("MATCH (d:D {i: 0}) UNWIND range(1, 64) AS i CREATE (:A {i: -i})-[:R]->(d)")

    def chain():
        db.execute("UNWIND range(0, 60) AS i CREATE (:C {i: i})")
        db.execute("MATCH (a:C), (b:C) WHERE b.i = a.i + 1 CREATE (a)-[:R]->(b)")
        db.execute("MATCH (c:C {i: 0}) SET c:A")

    if not chain_last:
        chain()
    db.execute("UNWIND range(1, 6000) AS i CREATE (:A {i: i})")
    if chain_last:
        chain()
    for query in ["MATCH (a:A)-[:R*0..]->(b) RETURN count(*) AS c",
                  "MATCH (a:A)-[:R*0..]->(b) RETURN count(a.i) AS c"]:
        assert fails_at_cut(lambda: db.query(query)), query


def test_walks_read_whole_fail_exactly_where_a_path_passes_the_bound(db):
    """A seeded differential over random graphs whose relationships all lead one way (chains with
    gaps, parallel relationships that multiply the paths past the work that starts the search
    for the cut, relationships that skip ahead), created in random orders: a count of the walks,
    and one per start, fail with the cut exactly where a path from some start passes 50
    relationships, and otherwise count every path."""
    rng = random.Random(90)
    kinds = {True: 0, False: 0}
    for graph in range(24):
        n = rng.randint(35, 90)
        edges = [(i, i + 1) for i in range(n - 1) if rng.random() < 0.98]
        edges += [(i, i + 1) for i in range(n - 1) if rng.random() < 0.15]
        for _ in range(rng.randint(0, 7)):
            a = rng.randrange(n - 1)
            edges.append((a, rng.randint(a + 1, n - 1)))
        rng.shuffle(edges)
        # The most relationships of a path from each node, and the number of paths from it.
        longest, paths = [0] * n, [0] * n
        for v in range(n - 1, -1, -1):
            for a, b in edges:
                if a == v:
                    longest[v] = max(longest[v], longest[b] + 1)
                    paths[v] += 1 + paths[b]
        if max(paths) > 200_000:
            continue  # past the traversal-work limit
        label = f"G{graph}"
        order = list(range(n))
        rng.shuffle(order)
        db.execute(f"UNWIND $order AS i CREATE (:{label} {{i: i}})", {"order": order})
        db.execute(f"UNWIND $pairs AS p MATCH (a:{label} {{i: p[0]}}), (b:{label} {{i: p[1]}}) "
                   "CREATE (a)-[:R]->(b)", {"pairs": [list(e) for e in edges]})
        cut = max(longest) > 50
        kinds[cut] += 1
        case = (graph, n, sorted(edges))
        counted = f"MATCH (a:{label})-[r:R*]->(b) RETURN count(*) AS c"
        per_start = f"MATCH (a:{label})-[r:R*]->(b) RETURN a.i AS i, count(*) AS c"
        if cut:
            assert fails_at_cut(lambda: db.query(counted)), case
            assert fails_at_cut(lambda: db.query(per_start)), case
        else:
            assert db.query(counted) == [{"c": sum(paths)}], case
            got = {row["i"]: row["c"] for row in db.query(per_start)}
            assert got == {v: p for v, p in enumerate(paths) if p > 0}, case
    assert min(kinds.values()) >= 5, kinds


MEMORY_CHILD = """
import ctypes, json, sys
import _tessaryn
from memory_child import reset_peak, status_kb

nodes, kilobytes, costly = (int(arg) for arg in sys.argv[1:4])
db = _tessaryn.Database.open_memory()
with db.begin_write() as tx:
    # `costly` starts first, each leading into one chain of 12 diamonds (about 16,000 paths of 25
    # hops at most, 49 relationships to search).
    joins = tx.batch_create_nodes("M", [{} for _ in range(13)])
    mids = tx.batch_create_nodes("M", [{} for _ in range(24)])
    starts = tx.batch_create_nodes("N", [{"s": "x" * 1024} for _ in range(costly)])
    edges = [(start, joins[0], {}) for start in starts]
    for i in range(12 if costly else 0):
        for mid in mids[2 * i:2 * i + 2]:
            edges += [(joins[i], mid, {}), (mid, joins[i + 1], {})]
    # Then chains of five nodes with a text of `kilobytes` each.
    made = tx.batch_create_nodes("N", [{"s": f"{i:08}" * 128 * kilobytes} for i in range(nodes)])
    edges += [(made[i], made[i + 1], {}) for i in range(nodes - 1) if i % 5 != 4]
    tx.batch_create_edges("R", edges)
    tx.commit()
out = []
for text in json.load(sys.stdin):
    growth = float("inf")
    for _ in range(2):
        ctypes.CDLL(None).malloc_trim(0)
        before = reset_peak()
        rows = db.query(text)
        growth = min(growth, status_kb("VmHWM") - before)
    out.append({"rows": len(rows), "paths": sum(row["c"] for row in rows),
                "growth_mb": growth / 1024})
print(json.dumps(out))
"""


@pytest.mark.parametrize("nodes, kilobytes, costly", [(30000, 1, 0), (5000, 10, 32)],
                         ids=["chains", "costly starts first"])
def test_the_search_for_the_cut_holds_only_the_rows_it_searched(nodes, kilobytes, costly):
    """Chains of five nodes with a kilobyte each, 30,000 starts, no walk near the bound: the
    walks examine more relationships than start the search for the cut, which used to read every
    start still to come ahead of the walks (13 MB more than the written bound for the count of
    paths, whose rows hold the start's id; 44 MB where they hold its kilobyte). It holds only the
    rows its allowance covered (about 5 MB of such rows at most). After 32 starts of 16,000
    paths each, whose walks' work gave a search an allowance of thousands of rows, it held that
    many chains of 10 KB rows (+43 MB, the written bound +10); it holds about 4 MB whatever the
    walks' work. Memory is the growth of a child process's peak."""
    forms = ["MATCH (a:N)-[:R*0..{}]->(b) RETURN count(*) AS c",
             "MATCH (a:N)-[:R*0..{}]->(b) RETURN count(a.s) AS c"]
    statements = [form.format(bound) for form in forms for bound in ("", "30")]
    done = subprocess.run([sys.executable, "-c", MEMORY_CHILD, str(nodes), str(kilobytes),
                           str(costly)],
                          input=json.dumps(statements), capture_output=True, text=True,
                          env=measuring_env(), timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    found = json.loads(done.stdout)
    for i in range(0, len(found), 2):
        open_bound, written = found[i], found[i + 1]
        assert open_bound["rows"] == written["rows"], statements[i]
        assert open_bound["paths"] == written["paths"], statements[i]
        assert open_bound["growth_mb"] < written["growth_mb"] + 10, (statements[i], found)
