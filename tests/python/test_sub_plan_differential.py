"""A seeded differential: the probed, restarted and reordered forms of pattern expressions give
the rows of their plain forms, on small graphs of mixed values (numbers of both kinds, texts, lists
and missing keys), with an index and without one, and fail where the plain form fails.

The plain forms: a key written `... OR false`, which no probe or lookup answers; the pattern
written from the bound node; the WHERE split by WITH. Each pair runs on one database with the
index and the same statements on one without it."""

import random

import pytest

import _tessaryn

SEEDS = range(12)
VALUES = [0, 1, 1.0, 2, 2.5, "1", "a", [1], True, None]

# (form, plain form); `$x` and `$l` vary per run.
PAIRS = [
    ("UNWIND $xs AS x RETURN x, [(p:P {k: x}) | p.i] AS v",
     "UNWIND $xs AS x RETURN x, [(p:P) WHERE p.k = x OR false | p.i] AS v"),
    ("UNWIND $xs AS x RETURN x, EXISTS { MATCH (p:P {k: x}) } AS v",
     "UNWIND $xs AS x RETURN x, EXISTS { MATCH (p:P) WHERE p.k = x OR false } AS v"),
    ("UNWIND $xs AS x RETURN x, EXISTS { MATCH (p:P) WHERE p.k = x } AS v",
     "UNWIND $xs AS x RETURN x, EXISTS { MATCH (p:P) WHERE p.k = x OR false } AS v"),
    ("UNWIND $xs AS x RETURN x, EXISTS { MATCH (p:P) WHERE p.i > 3 AND p.k = x } AS v",
     "UNWIND $xs AS x RETURN x, EXISTS { MATCH (p:P) WHERE p.i > 3 AND (p.k = x OR false) } AS v"),
    ("UNWIND $xs AS x RETURN x, [(p:P) WHERE p.k IN [x, 2] AND p.i % 2 = 0 | p.i] AS v",
     "UNWIND $xs AS x RETURN x, [(p:P) WHERE (p.k IN [x, 2] OR false) AND p.i % 2 = 0 | p.i] AS v"),
    ("UNWIND $xs AS x RETURN x, EXISTS { (p:P)-[:R]->(q) WHERE p.k = x AND q.i > 1 } AS v",
     "UNWIND $xs AS x RETURN x, EXISTS { (p:P)-[:R]->(q) WHERE (p.k = x OR false) AND q.i > 1 } "
     "AS v"),
    ("MATCH (q:P) RETURN q.i AS i, [(p:P {k: q.k})-[:R]->(r) | r.i] AS v",
     "MATCH (q:P) RETURN q.i AS i, [(p:P)-[:R]->(r) WHERE p.k = q.k OR false | r.i] AS v"),
    ("MATCH (c:P) WHERE NOT EXISTS { MATCH (k:P)-[:R]->(c) WHERE k.k IN $l } RETURN c.i AS i",
     "MATCH (c:P) WHERE NOT EXISTS { MATCH (c)<-[:R]-(k:P) WHERE k.k IN $l OR false } "
     "RETURN c.i AS i"),
    ("MATCH (c:P) RETURN c.i AS i, EXISTS { MATCH (k:P {k: $x})-[:R]->(c) } AS v",
     "MATCH (c:P) RETURN c.i AS i, EXISTS { MATCH (c)<-[:R]-(k:P) WHERE k.k = $x OR false } AS v"),
    ("MATCH (c:P) RETURN c.i AS i, [(k:P)-[:R]->(c) WHERE k.k IN $l | k.i] AS v",
     "MATCH (c:P) RETURN c.i AS i, [(c)<-[:R]-(k:P) WHERE k.k IN $l OR false | k.i] AS v"),
    ("MATCH (p:P) WHERE p.k <= $x AND NOT ()-[:R]->(p) RETURN p.i AS i",
     "MATCH (p:P) WHERE p.k <= $x WITH p WHERE NOT ()-[:R]->(p) RETURN p.i AS i"),
    ("MATCH (p:P) WHERE NOT EXISTS { MATCH (p)-[:R]->(q) WHERE q.k = $x } AND p.k IN $l "
     "RETURN p.i AS i",
     "MATCH (p:P) WHERE p.k IN $l WITH p WHERE NOT EXISTS { MATCH (p)-[:R]->(q) WHERE q.k = $x } "
     "RETURN p.i AS i"),
    ("MATCH (p:P) WHERE (p)-[:R]->() AND p.i % 3 = 0 AND p.k > $x RETURN p.i AS i",
     "MATCH (p:P) WHERE p.i % 3 = 0 AND p.k > $x WITH p WHERE (p)-[:R]->() RETURN p.i AS i"),
    # The other conjunct fails on some rows: both forms fail.
    ("MATCH (p:P) WHERE p.i / $z > 0 AND NOT ()-[:R]->(p) RETURN p.i AS i",
     "MATCH (p:P) WHERE p.i / $z > 0 WITH p WHERE NOT ()-[:R]->(p) RETURN p.i AS i"),
    ("MATCH (p:P) WHERE p.k AND NOT ()-[:R]->(p) RETURN p.i AS i",
     "MATCH (p:P) WITH p WHERE p.k AND NOT ()-[:R]->(p) RETURN p.i AS i"),
]


def graph(rng, indexed):
    db = _tessaryn.Database.open_memory()
    nodes = rng.randint(8, 30)
    values = [rng.choice(VALUES) for _ in range(nodes)]
    edges = [(rng.randrange(nodes), rng.randrange(nodes)) for _ in range(rng.randint(0, 2 * nodes))]
    with db.begin_write() as tx:
        ids = tx.batch_create_nodes(
            "P", [{"i": i} if v is None else {"i": i, "k": v} for i, v in enumerate(values)])
        tx.batch_create_edges("R", [(ids[a], ids[b]) for a, b in edges])
        if indexed:
            tx.create_index("P", "k")
    return db


def outcome(db, query, params):
    try:
        return "rows", sorted(map(repr, db.query(query, params)))
    except _tessaryn.KestrumError as error:
        return "error", type(error).__name__


@pytest.mark.parametrize("seed", SEEDS)
def test_each_form_gives_the_rows_of_its_plain_form(seed):
    for indexed in (True, False):
        rng = random.Random(seed)
        db = graph(rng, indexed)
        try:
            for form, plain in PAIRS:
                params = {
                    "xs": [rng.choice(VALUES) for _ in range(4)],
                    "x": rng.choice(VALUES),
                    "l": [rng.choice(VALUES) for _ in range(rng.randint(0, 4))],
                    "z": rng.choice([0, 1, 2]),
                }
                got, expected = outcome(db, form, params), outcome(db, plain, params)
                assert got == expected, (seed, indexed, form, params)
        finally:
            db.close()
