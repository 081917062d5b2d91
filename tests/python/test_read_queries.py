"""Read queries run end to end on an empty database: UNION, SKIP and LIMIT, ORDER BY, DISTINCT,
UNWIND and the projection, with exact rows and exact error texts. Rows are compared by repr so
that 1 and 1.0, or 0.0 and -0.0, stay apart."""

import random
import re

import pytest

import _tessaryn

NAN = float("nan")

ROWS = [
    ("RETURN 1 AS x UNION RETURN 1 AS x", None, [{"x": 1}]),
    ("RETURN 1 AS x UNION ALL RETURN 1 AS x", None, [{"x": 1}, {"x": 1}]),
    (
        "UNWIND [1, 2] AS x RETURN x UNION UNWIND [2, 3] AS x RETURN x",
        None,
        [{"x": 1}, {"x": 2}, {"x": 3}],
    ),
    ("RETURN 1 AS x UNION RETURN 1.0 AS x", None, [{"x": 1}, {"x": 1.0}]),
    ("UNWIND [1, 2, 3] AS x RETURN x SKIP 5", None, []),
    ("UNWIND [1, 2, 3] AS x RETURN x LIMIT 0", None, []),
    ("UNWIND [1, 2, 3] AS x RETURN x SKIP 1 LIMIT 1", None, [{"x": 2}]),
    ("UNWIND [1, 2, 3] AS x RETURN x SKIP $s LIMIT $l", {"s": 1, "l": 5}, [{"x": 2}, {"x": 3}]),
    # Maps, lists, texts, booleans, numbers, then null; descending the reverse.
    (
        "UNWIND [3, null, 1.5, true, 'a', [1], {k: 1}] AS x RETURN x ORDER BY x",
        None,
        [{"x": {"k": 1}}, {"x": [1]}, {"x": "a"}, {"x": True}, {"x": 1.5}, {"x": 3},
         {"x": None}],
    ),
    (
        "UNWIND [3, null, 1.5, true, 'a', [1], {k: 1}] AS x RETURN x ORDER BY x DESC",
        None,
        [{"x": None}, {"x": 3}, {"x": 1.5}, {"x": True}, {"x": "a"}, {"x": [1]},
         {"x": {"k": 1}}],
    ),
    # Texts by their bytes.
    (
        "UNWIND ['a', 'B', 'é', 'Z', 'ab'] AS x RETURN x ORDER BY x",
        None,
        [{"x": "B"}, {"x": "Z"}, {"x": "a"}, {"x": "ab"}, {"x": "é"}],
    ),
    (
        "UNWIND [[1, 3], [1, 2, 9], [1, 2], [1, 2, 0]] AS x RETURN x ORDER BY x",
        None,
        [{"x": [1, 2]}, {"x": [1, 2, 0]}, {"x": [1, 2, 9]}, {"x": [1, 3]}],
    ),
    # 2 and 2.0 are equal and keep their order; NaN comes after every number.
    (
        "UNWIND $xs AS x RETURN x ORDER BY x",
        {"xs": [NAN, 2.0, 1e308, 1, 2]},
        [{"x": 1}, {"x": 2.0}, {"x": 2}, {"x": 1e308}, {"x": NAN}],
    ),
    ("UNWIND $xs AS x RETURN DISTINCT x", {"xs": [1, 1.0, 1, 1.0]}, [{"x": 1}, {"x": 1.0}]),
    ("UNWIND $xs AS x RETURN DISTINCT x", {"xs": [0.0, -0.0, 0.0]}, [{"x": 0.0}, {"x": -0.0}]),
    ("UNWIND $xs AS x RETURN DISTINCT x", {"xs": [None, None]}, [{"x": None}]),
    ("UNWIND null AS x RETURN x", None, []),
    ("UNWIND [] AS x RETURN x", None, []),
    ("UNWIND [null] AS x RETURN x", None, [{"x": None}]),
    ("WITH 1 AS x, 2 AS y RETURN x AS y", None, [{"y": 1}]),
    ("WITH 1 AS x, 2 AS y RETURN *", None, [{"x": 1, "y": 2}]),
    ("UNWIND [1, 2] AS x WITH x AS y WHERE y > 1 RETURN y", None, [{"y": 2}]),
]


@pytest.mark.parametrize("query, params, rows", ROWS, ids=[f"{i}: {q}" for i, (q, _, _) in
                                                           enumerate(ROWS)])
def test_rows(db, query, params, rows):
    assert repr(db.query(query, params)) == repr(rows)


UNWIND_FIVE = "SemanticError(Other) at semantic analysis: UNWIND requires a list, got: 5"
DEPTH_70 = ("ArithmeticError(NumberOutOfRange) at semantic analysis: var-length hop count `70` "
            "exceeds the configured max traversal depth of `64`")
SHORTEST = ("ArithmeticError(NumberOutOfRange) at semantic analysis: shortestPath hop count "
            "`4294967295` exceeds the configured max traversal depth of `64`")
READ_ONLY = ("transaction error: write operations are not permitted inside a read transaction\n"
             "  hint: run it with execute() or in a transaction from begin_write(), or remove "
             "the CREATE/SET/DELETE/MERGE/REMOVE clause")

ERRORS = [
    ("UNWIND 5 AS x RETURN x", _tessaryn.ParseError, UNWIND_FIVE),
    ("MATCH (a)-[*1..70]->(b) RETURN b", _tessaryn.ParseError, DEPTH_70),
    ("MATCH p = shortestPath((a)-[:T]->(b)) RETURN p", _tessaryn.ParseError, SHORTEST),
    ("CREATE (n:Person)", _tessaryn.KestrumError, READ_ONLY),
    # A sort key that fails to evaluate fails the query with its own error.
    ("UNWIND [1, 'a', 2] AS x RETURN x ORDER BY x * 2", _tessaryn.ParseError,
     "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `*` to String and "
     "Integer"),
]


@pytest.mark.parametrize("query, kind, text", ERRORS, ids=[q for q, _, _ in ERRORS])
def test_errors(db, query, kind, text):
    with pytest.raises(kind) as raised:
        db.query(query)
    assert str(raised.value) == text


def test_a_failing_union_branch_fails_the_query(db):
    with pytest.raises(_tessaryn.ParseError) as raised:
        db.query("UNWIND 5 AS x RETURN x UNION RETURN 1 AS x")
    assert str(raised.value) == UNWIND_FIVE


# A column named like a node's or relationship's member (`a.k`) stands beside the entity: the
# entity comes back whole with its own values, however the two met.
WHOLE = [
    "MATCH (n:N) WITH id(n) AS x WITH x, -1 AS `a.k` MATCH (a) WHERE id(a) = x RETURN a, `a.k`",
    "WITH -1 AS `a.k`, 7 AS `a.__id`, 'X' AS `a.__label` OPTIONAL MATCH (a:N) RETURN a, `a.k`",
    "MATCH (a:N) WITH a, -1 AS `a.k`, -2 AS `a.x` RETURN a, `a.k`",
    "MATCH (b:N) WITH b, -1 AS `a.k` MATCH (a) WHERE a = b RETURN *",
]


@pytest.mark.parametrize("query", WHOLE)
def test_an_entity_comes_back_whole_beside_a_column_named_like_its_member(db, query):
    db.execute("CREATE (:N {k: 1, j: 2})-[:T {k: 5}]->(:M)")
    (row,) = db.query(query)
    node = {"__id": row["a"]["__id"], "__labels": ["N"], "j": 2, "k": 1}
    assert row["a"] == node and row["a.k"] == -1
    (row,) = db.query("WITH -1 AS `r.k`, 'U' AS `r.__type` MATCH ()-[r]->() RETURN r, `r.k`")
    assert (row["r"]["k"], row["r"]["__label"], row["r.k"]) == (5, "T", -1)


# RETURN * gives the entities in ascending byte order of their names as written, then the other
# columns in row order: a user's name beginning with "_" sorts as written, between capitals and
# small letters, and a name beginning with a digit before both. The orders are those the build
# before this one gives the statements written as caret_twin writes them.
STAR_COLUMNS = [
    ("MATCH (_a:P)-[_r]->(b) RETURN *", ["_a", "_r", "b"]),
    ("MATCH (_a:P)-[_r]->(B) WITH *, 1 AS _x, 2 AS Y RETURN *", ["B", "_a", "_r", "_x", "Y"]),
    ("MATCH (za:P)-[`1Q`]->(_1) WITH * RETURN *", ["1Q", "_1", "za"]),
    ("MATCH (__anon_1:P)-[__]->(a) RETURN *, count(*) AS _c", ["__", "__anon_1", "a", "_c"]),
]


@pytest.mark.parametrize("query, columns", STAR_COLUMNS)
def test_return_star_orders_names_as_written(db, query, columns):
    db.execute("CREATE (:P {v: 1})-[:R]->(:Q {v: 2})")
    assert list(db.query(query)[0]) == columns


def star_statement(rng):
    used = set()

    def name():
        while True:
            text = rng.choice(["_", "_", "__", "_1", "_Z", "A", "Z", "a", "z", "1", "9"]) + \
                rng.choice(["", "a", "_", "0", "Q", "anon_1"])
            if text not in used and text != "_":
                used.add(text)
                return text if text[0] != "1" and text[0] != "9" else f"`{text}`"

    a, r, b, c, s = (name() for _ in range(5))
    match = f"MATCH ({a}:P)-[{r}]->({b})"
    return rng.choice([
        f"{match} RETURN *",
        f"{match} WITH * RETURN *",
        f"{match} RETURN *, count(*) AS {s}",
        f"{match} WITH *, {a}.v AS {s}, 2 AS {c} RETURN *",
        f"{match} OPTIONAL MATCH ({b})-[{c}]->() RETURN *",
        f"{match} RETURN * ORDER BY {a}.v",
        f"{match} WITH {b} AS {c}, {a}, 1 AS {s} RETURN DISTINCT *",
    ])


def caret_twin(query):
    """`query` with each name that begins with "_" written with "^" in its place, quoted: "^" sorts
    just before "_" and no other name begins with it, so the twin orders its names as the query's
    written names order."""
    return re.sub(r"`([^`]*)`|(?<![\w.`$])(_\w*)",
                  lambda m: f"`^{(m.group(1) or m.group(2))[1:]}`"
                  if (m.group(1) or m.group(2)).startswith("_") else m.group(0), query)


@pytest.mark.parametrize("seed", range(4))
def test_return_star_orders_names_beginning_with_underscore_as_written(db, seed):
    db.execute("CREATE (:P {v: 1})-[:R]->(:Q {v: 2})-[:R]->(:P {v: 3})")
    rng = random.Random(seed)
    twinned = 0
    for _ in range(40):
        query = star_statement(rng)
        twin = caret_twin(query)
        twinned += twin != query
        written = [re.sub(r"^\^", "_", column) for column in db.query(twin)[0]]
        assert list(db.query(query)[0]) == written, query
    assert twinned > 30
