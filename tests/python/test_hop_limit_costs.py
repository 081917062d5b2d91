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
