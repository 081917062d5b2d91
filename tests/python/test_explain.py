"""EXPLAIN through the module: the printed plans, their row estimates and index hints."""

import sqlite3
import struct

import pytest

import _tessaryn


def open_with_counts(path, counts):
    """A database whose label counters say `counts` (label -> nodes)."""
    _tessaryn.Database(str(path)).close()
    conn = sqlite3.connect(str(path))
    for label, count in counts.items():
        conn.execute(
            "INSERT INTO metadata (key, value) VALUES (?, ?)",
            ("stats:label_count:" + label, struct.pack(">Q", count)),
        )
    conn.commit()
    conn.close()
    return _tessaryn.Database(str(path))


def explain(db, query, params=None):
    rows = db.query("EXPLAIN " + query, params)
    assert len(rows) == 1 and list(rows[0]) == ["plan"]
    return rows[0]["plan"].split("\n")


def hint(label, prop):
    return (
        f"(hint: no index on :{label}({prop}); consider "
        f"`CREATE INDEX ON :{label}({prop})` to turn this Scan+Filter into an IndexLookup)"
    )


@pytest.fixture
def people(tmp_path):
    db = open_with_counts(tmp_path / "people.db", {"Person": 4, "Few": 10, "Many": 5000})
    yield db
    db.close()


PLANS = [
    (
        "MATCH (p:Person) WHERE p.name = 'Ann' RETURN p",
        [
            "Project (est. 1 rows)",
            "  Filter (est. 1 rows)",
            "    " + hint("Person", "name"),
            "    Scan :Person AS p (est. 4 rows)",
        ],
    ),
    (
        "MATCH (p:Person) WHERE p.age = 30 AND p.name = 'Ann' AND p.age = 31 RETURN p",
        [
            "Project (est. 1 rows)",
            "  Filter (est. 1 rows)",
            "    " + hint("Person", "age"),
            "    " + hint("Person", "name"),
            "    Scan :Person AS p (est. 4 rows)",
        ],
    ),
    (
        "MATCH (p:Person) WHERE p.name = $n RETURN p",
        [
            "Project (est. 1 rows)",
            "  Filter (est. 1 rows)",
            "    " + hint("Person", "name"),
            "    Scan :Person AS p (est. 4 rows)",
        ],
    ),
    (
        "MATCH (p:Person {age: $n}) RETURN p",
        [
            "Project (est. 1 rows)",
            "  Filter (est. 1 rows)",
            "    " + hint("Person", "age"),
            "    Scan :Person AS p (est. 4 rows)",
        ],
    ),
    (
        "MATCH (n:Person {name: 'Ann', age: 30}) RETURN n",
        [
            "Project (est. 1 rows)",
            "  Filter (est. 1 rows)",
            "    " + hint("Person", "age"),
            "    " + hint("Person", "name"),
            "    Scan :Person AS n (est. 4 rows)",
        ],
    ),
    (
        "MATCH (a:Person)-[:KNOWS*2..3]->(b) RETURN b LIMIT 10",
        [
            "Limit 10 (est. 10 rows)",
            "  Project (est. 20 rows)",
            "    Expand (a)-[:KNOWS*2..3]->(b) (est. 20 rows)",
            "      Scan :Person AS a (est. 4 rows)",
        ],
    ),
    # The property map every relationship of a walk matches, as written.
    (
        "MATCH (a:Person)-[:KNOWS*2..3 {since: 2020, via: $n}]->(b) RETURN b LIMIT 10",
        [
            "Limit 10 (est. 10 rows)",
            "  Project (est. 20 rows)",
            "    Expand (a)-[:KNOWS*2..3 {since: 2020, via: $n}]->(b) (est. 20 rows)",
            "      Scan :Person AS a (est. 4 rows)",
        ],
    ),
    # A walk read only for its distinct ends visits each node once, with no bound filled in; a
    # named path that nothing reads is not built. A path that is read keeps the walk of every path.
    (
        "MATCH (a:Person)-[:KNOWS*]->(b) RETURN count(DISTINCT b) AS n",
        [
            "Project (est. 1 rows)",
            "  Aggregate (keys=0, aggs=1) (est. 1 rows)",
            "    Expand (a)-[:KNOWS*1..]->(b) each node once (est. 20 rows)",
            "      Scan :Person AS a (est. 4 rows)",
        ],
    ),
    # A walk test that fails on no element leaves the walk visiting each node once, in a run whose
    # parameters are of the kinds it reads them as.
    (
        "MATCH (a:Person)-[r:KNOWS*]->(b) WHERE all(x IN r WHERE x.kind IN $n) "
        "RETURN count(DISTINCT b) AS n",
        [
            "Project (est. 1 rows)",
            "  Aggregate (keys=0, aggs=1) (est. 1 rows)",
            "    Expand (a)-[:KNOWS*1..]->(b) testing each relationship all(x WHERE x.kind IN $n) "
            "each node once where $n is a list or Null (est. 20 rows)",
            "      Scan :Person AS a (est. 4 rows)",
        ],
    ),
    (
        "MATCH p = (a:Person)-[:KNOWS*..3]-(b) RETURN DISTINCT b.name AS name",
        [
            "Distinct (est. 10 rows)",
            "  Project (est. 20 rows)",
            "    Expand (a)-[:KNOWS*1..3]-(b) each node once (est. 20 rows)",
            "      Scan :Person AS a (est. 4 rows)",
        ],
    ),
    # min and max give the same over the ends as over the paths, with DISTINCT aggregates and keys
    # of the start; sum, avg, count(*) and collect without DISTINCT count each path.
    (
        "MATCH (a:Person)-[:KNOWS*0..]-(b) "
        "RETURN a.name AS a, min(b.age) AS lo, max(b.name) AS hi, count(DISTINCT b) AS n",
        [
            "Project (est. 10 rows)",
            "  Aggregate (keys=1, aggs=3) (est. 10 rows)",
            "    Expand (a)-[:KNOWS*0..]-(b) each node once (est. 20 rows)",
            "      Scan :Person AS a (est. 4 rows)",
        ],
    ),
    (
        "MATCH (a:Person)-[:KNOWS*]->(b) RETURN min(b.age) AS lo, sum(b.age) AS s",
        [
            "Project (est. 1 rows)",
            "  Aggregate (keys=0, aggs=2) (est. 1 rows)",
            "    Expand (a)-[:KNOWS*1..50]->(b) (est. 20 rows)",
            "      Scan :Person AS a (est. 4 rows)",
        ],
    ),
    (
        "MATCH p = (a:Person)-[:KNOWS*]->(b) RETURN count(DISTINCT length(p)) AS n",
        [
            "Project (est. 1 rows)",
            "  Aggregate (keys=0, aggs=1) (est. 1 rows)",
            "    MaterializePath (est. 20 rows)",
            "      Expand (a)-[:KNOWS*1..50]->(b) (est. 20 rows)",
            "        Scan :Person AS a (est. 4 rows)",
        ],
    ),
    (
        "MATCH (a:Person)-->(b) RETURN b",
        [
            "Project (est. 20 rows)",
            "  Expand (a)-[*1..1]->(b) (est. 20 rows)",
            "    Scan :Person AS a (est. 4 rows)",
        ],
    ),
    # Each hop as the pattern writes it: its direction, and its types when it names any.
    (
        "MATCH (b:Person)<-[:KNOWS]-(a) RETURN a",
        [
            "Project (est. 20 rows)",
            "  Expand (b)<-[:KNOWS*1..1]-(a) (est. 20 rows)",
            "    Scan :Person AS b (est. 4 rows)",
        ],
    ),
    (
        "MATCH (a:Person)-[:KNOWS|LIKES*..2]-(b) RETURN b",
        [
            "Project (est. 20 rows)",
            "  Expand (a)-[:KNOWS|LIKES*1..2]-(b) (est. 20 rows)",
            "    Scan :Person AS a (est. 4 rows)",
        ],
    ),
    (
        "MATCH (a:Person)--(b) RETURN b",
        [
            "Project (est. 20 rows)",
            "  Expand (a)-[*1..1]-(b) (est. 20 rows)",
            "    Scan :Person AS a (est. 4 rows)",
        ],
    ),
    (
        "MATCH (n:Person) RETURN n ORDER BY n.name SKIP 1 LIMIT 2",
        [
            "Limit 2 (est. 2 rows)",
            "  Skip 1 (est. 3 rows)",
            "    Project (est. 4 rows)",
            "      Sort (est. 4 rows)",
            "        Scan :Person AS n (est. 4 rows)",
        ],
    ),
    (
        "MATCH (n:Person) RETURN n.city, count(*)",
        [
            "Project (est. 2 rows)",
            "  Aggregate (keys=1, aggs=1) (est. 2 rows)",
            "    Scan :Person AS n (est. 4 rows)",
        ],
    ),
    (
        "MATCH (n) RETURN n",
        ["Project (est. 1000 rows)", "  Scan : AS n (est. 1000 rows)"],
    ),
    (
        "MATCH (b:Many), (a:Few) RETURN a, b",
        [
            "Project (est. 50000 rows)",
            "  CrossProduct (est. 50000 rows)",
            "    Scan :Few AS a (est. 10 rows)",
            "    Scan :Many AS b (est. 5000 rows)",
        ],
    ),
    (
        "MATCH (a:Few)-->(b), (b)-->(c:Many) RETURN c",
        [
            "Project (est. 75000 rows)",
            "  CorrelatedJoin (est. 75000 rows)",
            "    Expand (a)-[*1..1]->(b) (est. 50 rows)",
            "      Scan :Few AS a (est. 10 rows)",
            "    Filter (est. 1500 rows)",
            "      Expand (b)-[*1..1]->(c) (est. 5000 rows)",
            "        Bound node b (est. 1000 rows)",
        ],
    ),
    (
        "MATCH p = shortestPath((a:Person)-[:KNOWS*..5]->(b:Person)) RETURN p",
        [
            "Project (est. 16 rows)",
            "  shortestPath (a)-[:KNOWS*..5]->(b) AS p (est. 16 rows)",
            "    CrossProduct (est. 16 rows)",
            "      Scan :Person AS a (est. 4 rows)",
            "      Scan :Person AS b (est. 4 rows)",
        ],
    ),
    (
        "MATCH p = allShortestPaths((a:Person)-[*]-(b:Person)) RETURN p",
        [
            "Project (est. 32 rows)",
            "  allShortestPaths (a)-[*]-(b) AS p (est. 32 rows)",
            "    CrossProduct (est. 16 rows)",
            "      Scan :Person AS a (est. 4 rows)",
            "      Scan :Person AS b (est. 4 rows)",
        ],
    ),
    (
        "MATCH (n) WHERE id(n) = 5 RETURN n",
        [
            "Project (est. 1 rows)",
            "  IdLookup id(n) = 5 (est. 1 rows)",
        ],
    ),
    (
        "MATCH (n) WHERE id(n) = $id RETURN n",
        [
            "Project (est. 1 rows)",
            "  IdLookup id(n) = $id (est. 1 rows)",
        ],
    ),
    (
        "MATCH (n) WHERE 7 = ID(n) RETURN n",
        [
            "Project (est. 1 rows)",
            "  IdLookup id(n) = 7 (est. 1 rows)",
        ],
    ),
    (
        "MATCH (n:Person) WHERE id(n) IN $ids AND n.age > 1 RETURN n",
        [
            "Project (est. 0 rows)",
            "  Filter (est. 0 rows)",
            "    IdLookup id(n) IN $ids AND n:Person (est. 1 rows)",
        ],
    ),
]


@pytest.mark.parametrize("query, lines", PLANS, ids=[q for q, _ in PLANS])
def test_explain_prints_the_plan(people, query, lines):
    assert explain(people, query, {"n": "Ann", "id": 1, "ids": [1]}) == lines


@pytest.mark.parametrize(
    "query",
    [
        "MATCH (n) WHERE id(n) = n.other RETURN n",
        "MATCH (n)-[:KNOWS]->(m) WHERE id(n) = m.other RETURN m",
    ],
)
def test_id_tests_that_a_lookup_cannot_answer_stay_filters(people, query):
    lines = explain(people, query)
    assert lines[1].startswith("  Filter (est.")
    assert lines[-1].lstrip().startswith("Scan :")


def test_explain_answers_in_a_read_transaction_without_running(people):
    with people.begin_read() as tx:
        assert tx.query("EXPLAIN MATCH (n:Person) RETURN n")[0]["plan"].startswith("Project")


TYPE = "TypeError(InvalidArgumentType) at runtime: SKIP/LIMIT "
FLOAT = TYPE + "does not accept a floating point value"
NULL = TYPE + "does not accept NULL"
NOT_INTEGER = TYPE + "must evaluate to an integer"
NEGATIVE = (
    "SyntaxError(NegativeIntegerArgument) at parse: SKIP/LIMIT must be a non-negative integer"
)


@pytest.mark.parametrize(
    "tail, params, message",
    [
        ("LIMIT 1.5", None, FLOAT),
        ("SKIP 2.0", None, FLOAT),
        ("LIMIT $f", {"f": 2.0}, FLOAT),
        ("SKIP -1", None, NEGATIVE),
        ("LIMIT $n", {"n": -5}, NEGATIVE),
        ("LIMIT null", None, NULL),
        ("LIMIT $p", {"p": None}, NULL),
        ("LIMIT 'ten'", None, NOT_INTEGER),
        ("LIMIT true", None, NOT_INTEGER),
    ],
)
def test_skip_and_limit_refusals(people, tail, params, message):
    with pytest.raises(_tessaryn.KestrumError) as raised:
        people.query("EXPLAIN MATCH (n) RETURN n " + tail, params)
    assert str(raised.value) == message


def test_a_parameter_count_is_read_on_every_run(people):
    query = "MATCH (n:Person) RETURN n LIMIT $k"
    assert explain(people, query, {"k": 1})[0] == "Limit 1 (est. 1 rows)"
    assert explain(people, query, {"k": 3})[0] == "Limit 3 (est. 3 rows)"


@pytest.fixture
def indexed(tmp_path):
    """A database of 4 Person nodes (by their counter) with the given indexes of Person."""
    opened = []

    def make(*indexes):
        db = open_with_counts(tmp_path / f"indexed{len(opened)}.db", {"Person": 4})
        opened.append(db)
        with db.begin_write() as tx:
            for properties in indexes:
                if len(properties) == 1:
                    tx.create_index("Person", properties[0])
                else:
                    tx.create_composite_index("Person", list(properties))
        return db

    yield make
    for db in opened:
        db.close()


INDEXED_PLANS = [
    (
        [("name",)],
        "MATCH (p:Person) WHERE p.name = 'Ann' RETURN p",
        ["Project (est. 1 rows)", "  IndexLookup :Person.(name = 'Ann') AS p (est. 1 rows)"],
    ),
    (
        [("name",)],
        "MATCH (p:Person) WHERE p.name = $n RETURN p",
        ["Project (est. 1 rows)", "  IndexLookup :Person.(name = $n) AS p (est. 1 rows)"],
    ),
    (
        [("name",), ("name", "age")],
        "MATCH (p:Person) WHERE p.name = 'Ann' AND p.age = 30 RETURN p",
        [
            "Project (est. 1 rows)",
            "  IndexLookup :Person.(name = 'Ann', age = 30) AS p (est. 1 rows)",
        ],
    ),
    (
        [("age", "name")],
        "MATCH (p:Person) WHERE p.name = 'Ann' RETURN p",
        [
            "Project (est. 1 rows)",
            "  Filter (est. 1 rows)",
            "    Scan :Person AS p (est. 4 rows)",
        ],
    ),
    (
        [("name",)],
        "MATCH (n:Person {name: 'Ann', age: 30}) RETURN n",
        ["Project (est. 1 rows)", "  IndexLookup :Person.(name = 'Ann') AS n (est. 1 rows)"],
    ),
    (
        [("name",)],
        "MATCH (n:Person:Admin {name: 'x'}) RETURN n",
        [
            "Project (est. 0 rows)",
            "  Filter (est. 0 rows)",
            "    IndexLookup :Person.(name = 'x') AS n (est. 1 rows)",
        ],
    ),
    (
        [("a",)],
        "MATCH (n:Person) WHERE n.a = 1 AND n.a = 1.0 RETURN n",
        [
            "Project (est. 1 rows)",
            "  Filter (est. 1 rows)",
            "    Scan :Person AS n (est. 4 rows)",
        ],
    ),
    (
        [("a",)],
        "MATCH (n:Person) WHERE n.a = 1 OR n.b = 2 RETURN n",
        [
            "Project (est. 1 rows)",
            "  Filter (est. 1 rows)",
            "    Scan :Person AS n (est. 4 rows)",
        ],
    ),
    (
        [("name",)],
        "MATCH (p:Person) WHERE p.name IN $n RETURN p",
        [
            "Project (est. 0 rows)",
            "  Filter (est. 0 rows)",
            "    IndexLookup :Person.(name IN $n) AS p (est. 1 rows)",
        ],
    ),
    (
        [("name", "age")],
        "MATCH (p:Person) WHERE p.age IN [30, $n] AND p.name = 'Ann' RETURN p",
        [
            "Project (est. 0 rows)",
            "  Filter (est. 0 rows)",
            "    IndexLookup :Person.(name = 'Ann', age IN [30, $n]) AS p (est. 1 rows)",
        ],
    ),
    (
        [],
        "WITH 1 AS x RETURN x",
        ["Project (est. 1 rows)", "  Project (est. 1 rows)", "    SingleRow (est. 1 rows)"],
    ),
    (
        [],
        "MATCH (n:Person) WITH n ORDER BY n.age WHERE n.age > 3 RETURN n",
        [
            "Project (est. 1 rows)",
            "  Project (est. 1 rows)",
            "    Sort (est. 1 rows)",
            "      Filter (est. 1 rows)",
            "        Scan :Person AS n (est. 4 rows)",
        ],
    ),
    (
        [],
        "MATCH (n:Person) WITH n.city AS c, count(*) AS k WHERE k > 1 RETURN c",
        [
            "Project (est. 1 rows)",
            "  Filter (est. 1 rows)",
            "    Project (est. 2 rows)",
            "      Aggregate (keys=1, aggs=1) (est. 2 rows)",
            "        Scan :Person AS n (est. 4 rows)",
        ],
    ),
    (
        [],
        "MATCH (n:Person) WITH DISTINCT n.city AS c SKIP 1 LIMIT 2 RETURN c",
        [
            "Project (est. 1 rows)",
            "  Limit 2 (est. 1 rows)",
            "    Skip 1 (est. 1 rows)",
            "      Distinct (est. 2 rows)",
            "        Project (est. 4 rows)",
            "          Scan :Person AS n (est. 4 rows)",
        ],
    ),
]


@pytest.mark.parametrize(
    "indexes, query, lines", INDEXED_PLANS, ids=[q for _, q, _ in INDEXED_PLANS]
)
def test_explain_with_indexes(indexed, indexes, query, lines):
    assert explain(indexed(*indexes), query, {"n": "Ann"}) == lines


def test_explain_prints_values_as_the_query_writes_them(indexed):
    """Every operator that prints a value prints it in the query's own notation."""
    db = indexed(("name",), ("score",), ("flag",), ("tags",))
    cases = [
        ("MATCH (p:Person) WHERE p.score = 1.5 RETURN p", "(score = 1.5)"),
        ("MATCH (p:Person) WHERE p.flag = true RETURN p", "(flag = true)"),
        ("MATCH (p:Person) WHERE p.name IN ['a', 'b'] RETURN p", "(name IN ['a', 'b'])"),
        ("MATCH (p:Person) WHERE p.score IN [2, -3.25, $n] RETURN p", "(score IN [2, -3.25, $n])"),
        ("MATCH (n) WHERE id(n) = 12 RETURN n", "IdLookup id(n) = 12 "),
        ("MATCH (n) WHERE id(n) = $n RETURN n", "IdLookup id(n) = $n "),
        ("MATCH (n:Person), (m) DELETE n, m WITH count(*) AS c RETURN c", "Delete [n, m]"),
    ]
    for query, shown in cases:
        text = "\n".join(explain(db, query, {"n": 1}))
        assert shown in text, (query, text)
        for debug_form in ("I64(", "F64(", "String(", "Bool(", "Expr {"):
            assert debug_form not in text, (query, text)


def test_explain_draws_bound_nodes_hints_that_matter_and_unions(db):
    """A node the row binds is drawn as such, not as a scan of every node; a hint stands only
    where an index would change the plan; a UNION that runs is explained whole, without running
    its writes."""
    db.execute("CREATE (:S {i: 1, name: 'x'})-[:R]->(:D {i: 2})")
    db.execute("CREATE INDEX ON :S(i)")
    bound = explain(db, "MATCH (c:S) WITH c MATCH (c)-->(d) RETURN d")
    assert any(line.strip().startswith("Bound node c (est.") for line in bound), bound
    assert not any("Scan : AS c" in line for line in bound), bound
    probed = explain(db, "UNWIND [1] AS k WITH k MATCH (s:S) WHERE s.i = k AND s.name = 'x' "
                         "RETURN s")
    assert any("probed per left row by index (i)" in line for line in probed), probed
    assert not any("(hint:" in line for line in probed), probed
    assert any("(hint:" in line for line in explain(db, "MATCH (s:S) WHERE s.name = 'x' RETURN s"))
    for query, head in [
            ("MATCH (n:S) RETURN n.i AS x UNION MATCH (n:D) RETURN n.i AS x", "UNION (2 branches)"),
            ("MATCH (n:S) RETURN n.i AS x UNION ALL MATCH (n:D) RETURN n.i AS x",
             "UNION ALL (2 branches)"),
            ("MATCH (n:S) CREATE (:New) UNION MATCH (m:D) CREATE (:New)", "UNION (2 branches)")]:
        lines = explain(db, query)
        assert lines[0].startswith(head + " (est."), lines
    assert db.query("MATCH (n:New) RETURN count(n) AS c") == [{"c": 0}]
