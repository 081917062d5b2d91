"""A hop read under a LIMIT reads its neighbours as its rows are pulled: from a node with N
relationships, LIMIT 1 over one hop made N far-node reads (20,021 statements at N = 20,000) or
read all N relationships (80,258 virtual-machine steps for id(m), 80,144 for -[*1..1]->), where a
few neighbours answer it. Each form is counted (costs.py) at two sizes, along the arrows, against
them and undirected, and gives the first rows of the same statement without its LIMIT, which
gives every neighbour in the order a plain list of them has."""

import pytest

from costs import WorkCounter

SIZES = (2_000, 20_000)


@pytest.fixture(scope="module", params=SIZES, ids=lambda n: f"{n} neighbours")
def hubs(request):
    """One :H with N relationships :R {p: i} out to :M {i: i}, one :G with N :R into it from the
    same nodes."""
    n = request.param
    counter = WorkCounter()
    with counter.db.begin_write() as tx:
        h, g = tx.batch_create_nodes("H", [{"k": 0}, {"k": 1}])
        tx.execute("MATCH (g:H {k: 1}) SET g:G REMOVE g:H")
        ms = tx.batch_create_nodes("M", [{"i": i} for i in range(n)])
        tx.batch_create_edges("R", [(h, m, {"p": i}) for i, m in enumerate(ms)])
        tx.batch_create_edges("R", [(m, g, {"p": i}) for i, m in enumerate(ms)])
    yield counter, n
    counter.db.close()


HOPS = ["(h:H)-[r:R]->(m)", "(h:G)<-[r:R]-(m)", "(h:H)-[r:R]-(m)", "(h:G)-[r:R]-(m)",
        "(h:H)-[r:R*1..1]->(m)", "(h:G)<-[r:R*1..1]-(m)", "(h:H)-[:R]->(m)", "(h:H)-[r]->(m)"]

# (tail without its LIMIT, the LIMIT, the rows of N neighbours i = 0 .. N - 1 in order)
TAILS = [
    ("RETURN m.i AS i", " LIMIT 1", lambda n: [{"i": i} for i in range(n)]),
    ("RETURN id(m) AS x", " LIMIT 1", None),
    ("RETURN m.i AS i", " LIMIT 5", lambda n: [{"i": i} for i in range(n)]),
    ("WITH m{} RETURN m.i AS i", " LIMIT 1", lambda n: [{"i": i} for i in range(n)]),
    ("WHERE m.i >= 3 RETURN m.i AS i", " LIMIT 2", lambda n: [{"i": i} for i in range(3, n)]),
    ("WHERE type(r) = 'R' RETURN m.i AS i", " LIMIT 1", lambda n: [{"i": i} for i in range(n)]),
]
TESTS_OF_R = ["WHERE r.p >= 3 RETURN m.i AS i, r.p AS p", "RETURN m.i AS i, type(r) AS t"]


def statement(hop, tail, limit):
    if "{}" in tail:
        return "MATCH " + hop + " " + tail.format(limit)
    return "MATCH " + hop + " " + tail + limit


def cases():
    for hop in HOPS:
        # The relationship of a single hop, which its tests may read.
        single = "[r" in hop and "*" not in hop
        for tail, limit, oracle in TAILS:
            if single or "type(r)" not in tail:
                yield hop, tail, limit, oracle
        if single:
            yield hop, TESTS_OF_R[0], " LIMIT 1", (
                lambda n: [{"i": i, "p": i} for i in range(3, n)])
            yield hop, TESTS_OF_R[1], " LIMIT 2", (
                lambda n: [{"i": i, "t": "R"} for i in range(n)])


@pytest.mark.parametrize("hop, tail, limit, oracle", list(cases()))
def test_a_hop_under_limit_reads_about_the_neighbours_it_returns(hubs, hop, tail, limit, oracle):
    counter, n = hubs
    db = counter.db
    whole = db.query(statement(hop, tail, ""))
    if oracle is not None:
        assert whole == oracle(n), hop + " " + tail
    else:
        assert len(whole) == n
    query = statement(hop, tail, limit)
    rows, work = counter.work(lambda: db.query(query))
    assert rows == whole[:len(rows)] and len(rows) == int(limit.split()[-1]), query
    assert work.statements < 100 and work.steps < 1000, (query, work)


def either_way_rows(n):
    """The rows of an undirected hop from :K, in order: the neighbours its relationships leave it
    for (itself by a self-loop first, then every even i) ascending, each over those relationships
    and then over those coming back; then the neighbours only coming to it (every odd i)."""
    rows = [{"i": None, "p": -1}]
    for i in range(0, n, 2):
        rows.append({"i": i, "p": i})
        if i % 10 == 0:
            rows.append({"i": i, "p": -i - 2})
    return rows + [{"i": i, "p": i} for i in range(1, n, 2)]


def test_an_undirected_hop_read_a_run_at_a_time_keeps_its_order(counted):
    """Relationships both ways between one node and thousands, read in runs that grow, give the
    rows the hop read at once gave, along and against the arrows in one list."""
    db = counted.db
    n = 20_000
    with db.begin_write() as tx:
        (k,) = tx.batch_create_nodes("K", [{}])
        ms = tx.batch_create_nodes("M", [{"i": i} for i in range(n)])
        edges = [(k, k, {"p": -1})]
        edges += [(k, m, {"p": i}) if i % 2 == 0 else (m, k, {"p": i}) for i, m in enumerate(ms)]
        edges += [(m, k, {"p": -i - 2}) for i, m in enumerate(ms) if i % 10 == 0]
        tx.batch_create_edges("R", edges)
    expected = either_way_rows(n)
    assert db.query("MATCH (k:K)-[r:R]-(m) RETURN m.i AS i, r.p AS p") == expected
    walked = db.query("MATCH (k:K)-[r:R*1..1]-(m) RETURN m.i AS i, r[0].p AS p")
    assert walked == expected
    for limit in (1, 7, 4_000, 12_000):
        query = f"MATCH (k:K)-[r:R]-(m) RETURN m.i AS i, r.p AS p LIMIT {limit}"
        rows, work = counted.work(lambda: db.query(query))
        assert rows == expected[:limit], query
        # A far node read per row, and the runs read at most as many neighbours again.
        assert work.statements < 2 * limit + 100, (query, work)
