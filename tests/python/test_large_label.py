"""Statements over a label past the default row limit (100,000), on a database opened with the
default settings: those whose answers are small answer correctly whatever they pass between their
operators, a statement that returns whole nodes past the limit fails with the limit's text, and
one that returns a property of each node returns every row."""

import collections

import pytest

import _tessaryn

NODES = 200_001
CITIES = 100
CHUNK = 20_000


def target(i):
    """Where node i's one R relationship goes (nodes 0 to 9 have none): node 0 from every even
    i, node 1 from odd multiples of 3, node 2 from the rest of the multiples of 5, else one of a
    thousand nodes."""
    if i % 2 == 0:
        return 0
    if i % 3 == 0:
        return 1
    if i % 5 == 0:
        return 2
    return 3 + i % 1000


SOURCES = range(10, NODES)


def load():
    db = _tessaryn.Database.open_memory()
    with db.begin_write() as tx:
        ids = []
        for start in range(0, NODES, CHUNK):
            ids += tx.batch_create_nodes("P", [{"i": i, "city": f"c{i % CITIES}"}
                                               for i in range(start, min(NODES, start + CHUNK))])
        tx.batch_create_edges("R", [(ids[i], ids[target(i)]) for i in SOURCES])
    return db


@pytest.fixture(scope="module")
def big():
    database = load()
    yield database
    database.close()


IN_DEGREE = collections.Counter(target(i) for i in SOURCES)
LIMIT_TEXT = "result set exceeded maximum of 100000 rows"


def rows_of(db, text):
    return [dict(row) for row in db.query(text)]


READS = [
    ("MATCH (n:P) RETURN count(*) AS c", [{"c": NODES}]),
    ("MATCH (n:P) RETURN count(n) AS c", [{"c": NODES}]),
    ("MATCH (n:P) WHERE n.i % 7 = 0 RETURN count(*) AS c",
     [{"c": len(range(0, NODES, 7))}]),
    ("MATCH (n:P) WITH n ORDER BY n.i LIMIT 2 RETURN n.i AS i", [{"i": 0}, {"i": 1}]),
    ("MATCH (n:P) WITH n ORDER BY n.i DESC SKIP 1 LIMIT 2 RETURN n.i AS i",
     [{"i": NODES - 2}, {"i": NODES - 3}]),
    ("MATCH (n:P) WHERE EXISTS { MATCH (n)<-[:R]-() } RETURN count(*) AS c",
     [{"c": len(IN_DEGREE)}]),
    ("MATCH (a)-[:R]->(b) RETURN b.i AS i, count(*) AS c ORDER BY c DESC LIMIT 3",
     [{"i": i, "c": c} for i, c in IN_DEGREE.most_common(3)]),
    ("MATCH (a)-[:R]->()-[:R]->(c) RETURN count(*) AS c",
     [{"c": sum(IN_DEGREE[b] for b in range(10, 1003))}]),
]


@pytest.mark.parametrize("text,expected", READS, ids=[text for text, _ in READS])
def test_small_answers_over_a_large_label(big, text, expected):
    assert rows_of(big, text) == expected


def test_grouping_over_a_large_label(big):
    counts = {row["city"]: row["c"] for row in rows_of(
        big, "MATCH (n:P) RETURN n.city AS city, count(*) AS c")}
    assert counts == collections.Counter(f"c{i % CITIES}" for i in range(NODES))


def test_the_limit_bounds_what_a_statement_returns(big):
    with pytest.raises(_tessaryn.KestrumError, match=LIMIT_TEXT):
        big.query("MATCH (n:P) RETURN n")
    values = [row["i"] for row in big.query("MATCH (n:P) RETURN n.i AS i")]
    assert len(values) == NODES and values[:2] == [0, 1]


# Runs last in the module: it changes the shared graph.
def test_writes_over_a_large_label(big):
    big.execute("MATCH (n:P) SET n.w = n.i * 2")
    assert rows_of(big, "MATCH (n:P) WHERE n.w = n.i * 2 RETURN count(*) AS c") == [{"c": NODES}]
    big.execute("MATCH (n:P) REMOVE n.w")
    assert rows_of(big, "MATCH (n:P) RETURN count(n.w) AS c") == [{"c": 0}]
    # A label of its own: the hub of P's 100,000 relationships makes a delete slow, not different.
    with big.begin_write() as tx:
        tx.batch_create_nodes("D", [{} for _ in range(100_001)])
    big.execute("MATCH (n:D) DETACH DELETE n")
    assert rows_of(big, "MATCH (n) RETURN count(*) AS c") == [{"c": NODES}]
