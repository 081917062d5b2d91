"""A sort key's pattern comprehensions, pattern predicates and EXISTS read the names the projection
hands on: RETURN's aliases here (its rows hold nodes, which the query-case files cannot write),
and a seeded differential of ORDER BY ... LIMIT over aliases, in WITH and RETURN, after
aggregation and DISTINCT and before a write, against the plain evaluation: the same key projected
as a column over the name the alias stands for, sorted here; also beside `*`, DISTINCT,
aggregates and the columns of YIELD *. The query-case files run such
statements on both pipelines; from the module, plans with these keys run on the row executor."""

import random
import re

import pytest

import _tessaryn


@pytest.fixture
def people(db):
    db.execute("CREATE (a:P {name: 'Ann'}), (b:P {name: 'Bob'}), (c:Q {name: 'Cy'}), "
               "(a)-[:K]->(b), (b)-[:K]->(c), (a)-[:L]->(c)")
    return db


def names(rows, column):
    return [row[column]["name"] for row in rows]


@pytest.mark.parametrize("query, column, expected", [
    ("MATCH (a:P) RETURN a AS b ORDER BY size([(b)-->() | 1])", "b", ["Bob", "Ann"]),
    ("MATCH (a:P), (c:P) WHERE a <> c WITH a, c AS b "
     "RETURN a AS b ORDER BY size([(b)-->() | 1]) LIMIT 1", "b", ["Bob"]),
    ("MATCH (a:P) RETURN a AS x, count(*) AS c ORDER BY EXISTS { (x)-[:L]->() }", "x",
     ["Bob", "Ann"]),
    ("MATCH (a:P) RETURN DISTINCT a AS x ORDER BY (x)-[:L]->()", "x", ["Bob", "Ann"]),
    ("MATCH (a:P) RETURN DISTINCT a ORDER BY size([(a)-->() | 1])", "a", ["Bob", "Ann"]),
    ("MATCH (a:P) RETURN a.name AS n, a AS b ORDER BY size([(b)-->() | 1])", "n", ["Bob", "Ann"]),
])
def test_a_return_sort_key_reads_its_aliases(people, query, column, expected):
    rows = people.query(query)
    got = [row[column] for row in rows] if column == "n" else names(rows, column)
    assert got == expected, query
    assert all(list(row) == list(people.query(query.split(" ORDER BY")[0])[0]) for row in rows)


@pytest.mark.parametrize("query, expected", [
    ("MATCH (a:P) RETURN *, a.name AS n, a AS x ORDER BY size([(x)-->() | 1]) LIMIT 1", ["Bob"]),
    ("MATCH (a:P) RETURN DISTINCT *, a.name AS n, a AS x ORDER BY size([(x)-->() | 1])",
     ["Bob", "Ann"]),
    ("MATCH (a:P) CALL db.counts() YIELD * WITH * WHERE name = 'P' "
     "RETURN *, a.name AS n, a AS x ORDER BY size([(x)-->() | 1])", ["Bob", "Ann"]),
    ("MATCH (a:P) WITH 1 AS z, a, 'q' AS c RETURN a.name AS n, *, a AS x "
     "ORDER BY size([(x)-->() | 1])", ["Bob", "Ann"]),
    ("MATCH (a:P) WITH 1 AS z, a, 'q' AS c RETURN DISTINCT a AS x, *, a.name AS n "
     "ORDER BY size([(x)-->() | z])", ["Bob", "Ann"]),
    ("MATCH (a:P) OPTIONAL MATCH (a)-[:L]->(b) WITH 1 AS z, a, b "
     "RETURN *, a.name AS n, a AS x ORDER BY size([(x)-->() | 1]), size([(b)-->() | 1])",
     ["Bob", "Ann"]),
    ("MATCH (a:P) WITH 1 AS z, a, 'q' AS c RETURN *, a.name AS n, a AS x, count(*) AS k "
     "ORDER BY size([(x)-->() | 1])", ["Bob", "Ann"]),
    ("MATCH (a:P) OPTIONAL MATCH (a)-->(b) RETURN a.name AS n, a AS x, count(b) AS c "
     "ORDER BY count(b) * size([(x)<--() | 1]) DESC", ["Bob", "Ann"]),
    ("MATCH (a:P) OPTIONAL MATCH (a)-->(b) RETURN a.name AS n, a AS x, count(b) AS c "
     "ORDER BY count(b) - size(x.name + x.name)", ["Bob", "Ann"]),
])
def test_a_return_sort_key_reads_its_aliases_beside_a_star_and_aggregates(people, query,
                                                                          expected):
    rows = people.query(query)
    assert [row["n"] for row in rows] == expected, query
    # The columns of the unsorted form's rows, in their order.
    unsorted = {row["n"]: list(row) for row in people.query(query.split(" ORDER BY")[0])}
    assert all(list(row) == unsorted[row["n"]] for row in rows), query


# (statement, plain statement, order[, kept]): each statement returns `i` (and maybe more columns)
# and takes $k rows; its plain form returns the same columns and `key`, the sort key computed over
# the name the alias stands for, on every row; `order` sorts those rows as the statement does, and
# `kept` is the WHERE the statement runs on the rows it took.
FORMS = [
    ("MATCH (a:N) WITH a AS x ORDER BY size([(x)-->() | 1]) DESC, x.i LIMIT $k RETURN x.i AS i",
     "MATCH (a:N) RETURN a.i AS i, size([(a)-->() | 1]) AS key",
     lambda r: (-r["key"], r["i"])),
    ("MATCH (a:N), (c:N) WHERE c.i = (a.i + 1) % $n WITH a, c AS b WITH a AS b "
     "ORDER BY size([(b)-[:R]->() | 1]), b.i LIMIT $k RETURN b.i AS i",
     "MATCH (a:N) RETURN a.i AS i, size([(a)-[:R]->() | 1]) AS key",
     lambda r: (r["key"], r["i"])),
    ("MATCH (a:N) WITH a AS x ORDER BY EXISTS { (x)-[:S]->(:N) } DESC, x.i LIMIT $k "
     "RETURN x.i AS i",
     "MATCH (a:N) RETURN a.i AS i, EXISTS { (a)-[:S]->(:N) } AS key",
     lambda r: (not r["key"], r["i"])),
    ("MATCH (a:N) WITH a AS x ORDER BY (x)<-[:R]-(), x.i DESC LIMIT $k WHERE x.i % 4 <> 1 "
     "RETURN x.i AS i",
     "MATCH (a:N) RETURN a.i AS i, EXISTS { (a)<-[:R]-() } AS key",
     lambda r: (r["key"], -r["i"]), lambda r: r["i"] % 4 != 1),
    ("MATCH (a:N)-->(b) WITH a AS x, count(b) AS c ORDER BY size([(x)<--(y) WHERE y.i > c | 1]) "
     "DESC, x.i LIMIT $k RETURN x.i AS i, c",
     "MATCH (a:N)-->(b) WITH a, count(b) AS c "
     "RETURN a.i AS i, c, size([(a)<--(y) WHERE y.i > c | 1]) AS key",
     lambda r: (-r["key"], r["i"])),
    ("MATCH (a:N) RETURN a.i AS i, a AS y ORDER BY size([(y)-[:S]->() | 1]), i LIMIT $k",
     "MATCH (a:N) RETURN a.i AS i, size([(a)-[:S]->() | 1]) AS key",
     lambda r: (r["key"], r["i"])),
    ("MATCH (a:N)-->() WITH DISTINCT a AS x ORDER BY size([(x)-->(z) WHERE z.i > x.i | 1]) DESC, "
     "x.i LIMIT $k RETURN x.i AS i",
     "MATCH (a:N)-->() RETURN DISTINCT a.i AS i, size([(a)-->(z) WHERE z.i > a.i | 1]) AS key",
     lambda r: (-r["key"], r["i"])),
    ("MATCH (a:N)-[r]->(b) WITH a AS x, r.w AS w ORDER BY size([(x)-->(b)-->() | 1]), w, x.i "
     "LIMIT $k RETURN x.i AS i, w",
     "MATCH (a:N)-[r]->(b) RETURN a.i AS i, r.w AS w, size([(a)-->(b)-->() | 1]) AS key",
     lambda r: (r["key"], r["w"], r["i"])),
    ("MATCH (a:N) WITH a AS x ORDER BY size([(x)-[:S]-() | 1]), x.i LIMIT $k "
     "SET x.seen = true RETURN x.i AS i",
     "MATCH (a:N) RETURN a.i AS i, size([(a)-[:S]-() | 1]) AS key",
     lambda r: (r["key"], r["i"])),
    # Beside a star, DISTINCT, aggregates and the columns of YIELD *.
    ("MATCH (a:N) RETURN *, a.i AS i, a AS y ORDER BY size([(y)-[:S]->() | 1]) DESC, i LIMIT $k",
     "MATCH (a:N) RETURN a.i AS i, size([(a)-[:S]->() | 1]) AS key",
     lambda r: (-r["key"], r["i"])),
    ("MATCH (a:N) RETURN DISTINCT *, a.i AS i, a AS y ORDER BY size([(y)<--() | 1]), i LIMIT $k",
     "MATCH (a:N) RETURN a.i AS i, size([(a)<--() | 1]) AS key",
     lambda r: (r["key"], r["i"])),
    ("MATCH (a:N) CALL db.counts() YIELD * WITH * WHERE kind = 'label' "
     "RETURN *, a.i AS i, a AS y ORDER BY size([(y)-[:R]->() | 1]) DESC, i LIMIT $k",
     "MATCH (a:N) RETURN a.i AS i, size([(a)-[:R]->() | 1]) AS key",
     lambda r: (-r["key"], r["i"])),
    ("MATCH (a:N) OPTIONAL MATCH (a)-[:R]->(b) RETURN a AS x, a.i AS i, count(b) AS c "
     "ORDER BY count(b) * size([(x)<--() | 1]) DESC, i LIMIT $k",
     "MATCH (a:N) OPTIONAL MATCH (a)-[:R]->(b) WITH a, count(b) AS c "
     "RETURN a.i AS i, c, c * size([(a)<--() | 1]) AS key",
     lambda r: (-r["key"], r["i"])),
    ("MATCH (a:N) OPTIONAL MATCH (a)-[:S]->(b) RETURN a AS x, a.i AS i, count(b) AS c "
     "ORDER BY count(b) + 2 * x.i DESC, i LIMIT $k",
     "MATCH (a:N) OPTIONAL MATCH (a)-[:S]->(b) WITH a, count(b) AS c "
     "RETURN a.i AS i, c, c + 2 * a.i AS key",
     lambda r: (-r["key"], r["i"])),
    # An aggregate of a sort key that no item computes.
    ("MATCH (a:N)-[:R]->(b) RETURN a.i AS i, count(b) AS c ORDER BY max(b.i) DESC, i LIMIT $k",
     "MATCH (a:N)-[:R]->(b) WITH a, count(b) AS c, max(b.i) AS m RETURN a.i AS i, c, m AS key",
     lambda r: (-r["key"], r["i"])),
    ("MATCH (a:N)-[:R]->(b) RETURN a AS x, a.i AS i, count(b) AS c "
     "ORDER BY size([(x)<--() | 1]) * 100 + max(b.i) DESC, i LIMIT $k",
     "MATCH (a:N)-[:R]->(b) WITH a, count(b) AS c, max(b.i) AS m "
     "RETURN a.i AS i, c, size([(a)<--() | 1]) * 100 + m AS key",
     lambda r: (-r["key"], r["i"])),
    ("MATCH (a:N)-->() WITH DISTINCT a ORDER BY EXISTS { MATCH (a)-[:S]->(m) WHERE m.i > a.i } "
     "DESC, a.i LIMIT $k RETURN a.i AS i",
     "MATCH (a:N)-->() RETURN DISTINCT a.i AS i, EXISTS { MATCH (a)-[:S]->(m) WHERE m.i > a.i } "
     "AS key",
     lambda r: (not r["key"], r["i"])),
]


@pytest.mark.parametrize("seed", range(5))
def test_sort_keys_over_aliases_give_the_rows_of_the_plain_evaluation(db, seed):
    rng = random.Random(seed)
    n = rng.randint(6, 14)
    db.execute("UNWIND range(0, $n - 1) AS i CREATE (:N {i: i})", {"n": n})
    for w in range(rng.randint(n, 3 * n)):
        kind = rng.choice("RS")
        db.execute(f"MATCH (a:N {{i: $a}}), (b:N {{i: $b}}) CREATE (a)-[:{kind} {{w: $w}}]->(b)",
                   {"a": rng.randrange(n), "b": rng.randrange(n), "w": w})
    for query, plain, order, *kept in FORMS:
        every = sorted(db.query(plain, {"n": n}), key=order)
        for k in [1, 2, 3, n // 2, n + 5]:
            rows = db.execute(query, {"n": n, "k": k})
            taken = [r for r in every[:k] if not kept or kept[0](r)]
            assert len(rows) == len(taken), (query, seed, k)
            columns = [c for c in every[0] if c != "key"]
            assert [[row[c] for c in columns] for row in rows] == \
                [[r[c] for c in columns] for r in taken], (query, seed, k)
        if "RETURN *" in query or "RETURN DISTINCT *" in query:
            # A star gives the columns of the unsorted form, in its order.
            unsorted = db.query(query.split(" ORDER BY")[0], {"n": n})
            assert list(rows[0]) == list(unsorted[0]), (query, seed)


@pytest.fixture
def counts(db):
    # db.counts() gives label P 3, Q 1 and edge_type R 5: grouped by kind, `label` comes first,
    # and the largest count is the edge type's.
    db.execute("CREATE (a:P), (b:P), (:P), (:Q) WITH a, b UNWIND range(1, 5) AS i "
               "CREATE (a)-[:R]->(b)")
    return db


# Statements that sort the tail of a CALL as the same statement with WITH * before its RETURN,
# or are refused alike.
CALL_TAILS = [
    "CALL db.counts() YIELD kind, name, count RETURN *, name AS x ORDER BY count, name",
    "CALL db.counts() YIELD kind, name, count RETURN kind, count(*) AS c ORDER BY max(count) DESC",
    "CALL db.counts() YIELD kind, name, count RETURN kind AS k, count(*) AS c "
    "ORDER BY -max(count) + c, k",
    "CALL db.counts() YIELD kind, name, count RETURN kind, count(*) AS c ORDER BY count(*)",
    "CALL db.counts() YIELD kind, name, count RETURN DISTINCT kind, count(*) AS c "
    "ORDER BY min(count) DESC",
]


@pytest.mark.parametrize("query", CALL_TAILS)
def test_a_call_tail_sorts_as_the_tail_after_a_with(counts, query):
    def outcome(text):
        try:
            return counts.query(text)
        except _tessaryn.ParseError as refused:
            return str(refused)

    rows = outcome(query)
    assert rows == outcome(query.replace(" RETURN", " WITH * RETURN")), query
    if isinstance(rows, list):
        assert len(rows) > 1 and rows != counts.query(query.split(" ORDER BY")[0]), query


# A sort key that reads a name the projection drops is refused however it is wrapped, with the
# error of the bare name: after an aggregating RETURN or WITH, and in a CALL's tail.
DROPPING = [
    "MATCH (a:P)-->(b) RETURN a.name AS n, count(*) AS c ORDER BY {}",
    "MATCH (a:P)-->(b) WITH a.name AS n, count(*) AS c ORDER BY {} RETURN n",
    "CALL db.counts() YIELD kind, name, count RETURN kind, count(*) AS c ORDER BY {}",
    "CALL db.counts() YIELD kind, name, count RETURN kind ORDER BY {}",
]
WRAPS = ["{}", "[{}][0]", "{{k: {}}}.k", "CASE WHEN {} IS NULL THEN 1 ELSE 2 END",
         "[x IN [1] | {}][0]", "any(x IN [1] WHERE x = {})", "[{}, 1][1..]", "coalesce({}, 1)",
         "size([x IN [{}] WHERE x > 0])"]


@pytest.mark.parametrize("query", DROPPING)
def test_a_sort_key_reading_a_dropped_name_is_refused_however_wrapped(people, query):
    dropped = "count" if query.startswith("CALL") else "b.name"

    def refusal(key):
        with pytest.raises(_tessaryn.ParseError) as refused:
            people.query(query.format(key))
        # The position is the name's own, wherever the wrapping puts it.
        return re.sub(r"at line 1:\d+", "at line 1:_", str(refused.value))

    bare = refusal(dropped)
    assert bare.startswith("SyntaxError(UndefinedVariable) at line 1:_: " + dropped.split(".")[0])
    for wrap in WRAPS[1:]:
        assert refusal(wrap.format(dropped)) == bare, wrap
