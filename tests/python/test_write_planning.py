"""Planning of write, UNWIND, RETURN, UNION and multi-clause statements through the module:
their EXPLAIN plans and their refusals."""

import pytest

import _tessaryn
from test_explain import explain, open_with_counts


@pytest.fixture
def people(tmp_path):
    db = open_with_counts(tmp_path / "people.db", {"Person": 4})
    yield db
    db.close()


PLANS = [
    (
        "MATCH (a:Person) CREATE (a)-[:R]->(b)",
        ["MatchCreate (est. 1 rows)", "  Scan :Person AS a (est. 4 rows)"],
    ),
    (
        "UNWIND [1, 2] AS x MATCH (n) WHERE n.v = x SET n.seen = true",
        [
            "SetProperty (est. 1 rows)",
            "  Filter (est. 900 rows)",
            "    CorrelatedJoin (est. 3000 rows)",
            "      Unwind AS x (est. 3 rows)",
            "        EmptyRow (est. 1 rows)",
            "      Scan : AS n (est. 1000 rows)",
        ],
    ),
    (
        "UNWIND [1, 2] AS x RETURN x * 2 AS y",
        [
            "Project (est. 3 rows)",
            "  Unwind AS x (est. 3 rows)",
            "    EmptyRow (est. 1 rows)",
        ],
    ),
    (
        # The Sort runs below the Project, where the unwound x still is.
        "UNWIND [3, 1, 2] AS x RETURN x AS y ORDER BY x",
        [
            "Project (est. 3 rows)",
            "  Sort (est. 3 rows)",
            "    Unwind AS x (est. 3 rows)",
            "      EmptyRow (est. 1 rows)",
        ],
    ),
]


@pytest.mark.parametrize("query, lines", PLANS, ids=[q for q, _ in PLANS])
def test_explain_prints_the_plan(people, query, lines):
    assert explain(people, query) == lines


ALREADY_BOUND = "SyntaxError(VariableAlreadyBound) at parse: variable `{}` already bound"
U1 = (
    "SyntaxError(DifferentColumnsInUnion) at parse: all sub queries in a UNION must have the "
    "same column names"
)
M4 = (
    "SemanticError(Other) at semantic analysis: MERGE only supports single node or "
    "(node)-[rel]->(node) patterns"
)
W1 = "SyntaxError(InvalidAggregation) at parse: aggregation functions are not allowed in WHERE"

REFUSALS = [
    ("CREATE (a) CREATE (a)", ALREADY_BOUND.format("a")),
    ("CREATE (a)-[r:R]->(b) CREATE (c)-[r:R]->(d)", ALREADY_BOUND.format("r")),
    # Labels and properties on a node that is already bound could not be applied.
    ("MATCH (a) CREATE (a:New {x: 1})-[:R]->(b)", ALREADY_BOUND.format("a")),
    ("MATCH (a) CREATE (b)-[:R]->(a {x: 1})", ALREADY_BOUND.format("a")),
    ("CREATE (a)-[:R]->(b) CREATE (a:L)-[:R]->(c)", ALREADY_BOUND.format("a")),
    ("CREATE (a)-[:R*2]->(b) CREATE (c)",
     "SyntaxError(CreatingVarLength) at parse: variable-length relationships are not allowed "
     "in CREATE"),
    # The MERGE operators read one node or one fixed hop.
    ("MATCH (x) MERGE (a)-[:R]->(b)-[:S]->(c)", M4),
    ("MERGE (a)-[:R]->(b)-[:S]->(c) CREATE (d)", M4),
    ("MERGE (a)-[:R]->(b)-[:S]->(c)", M4),
    ("MATCH (x) MERGE (a)-[:R*1..3]->(b)",
     "SyntaxError(CreatingVarLength) at parse: variable-length relationships are not allowed "
     "in MERGE"),
    ("MERGE (a)-[:R*1..3]->(b)",
     "SyntaxError(CreatingVarLength) at parse: variable-length relationships are not allowed "
     "in MERGE"),
    # An aggregate in the WHERE of a MATCH that writes would run per row.
    ("MATCH (n) WHERE count(n) > 1 DELETE n", W1),
    ("MATCH (n) WHERE count(n) > 1 SET n.a = 1", W1),
    ("MATCH (n) WHERE count(n) > 1 CREATE (m)", W1),
    ("MATCH (n) MATCH (m) WHERE m.x = max(n.x) DELETE m CREATE (k)", W1),
    # CALL clauses.
    ("MATCH (n) CALL db.p() YIELD a, a RETURN a",
     "SyntaxError(VariableAlreadyBound) at parse: variable `a` already declared"),
    ("MATCH (n) CALL db.p() YIELD a AS n RETURN n",
     "SyntaxError(VariableAlreadyBound) at parse: variable `n` already declared"),
    ("MATCH (n) CALL db.p YIELD a RETURN a",
     "SyntaxError(InvalidArgumentPassingMode) at parse: implicit argument passing is not "
     "allowed with YIELD"),
    ("MATCH (n) CALL db.p YIELD * RETURN n",
     "SyntaxError(InvalidArgumentPassingMode) at parse: implicit argument passing is not "
     "allowed with YIELD"),
    ("MATCH (n) CALL db.p(count(n)) YIELD a RETURN a",
     "SyntaxError(InvalidAggregation) at parse: aggregation functions are not allowed in CALL "
     "arguments"),
    # UNION parts.
    ("MATCH (n) RETURN n.name AS name UNION MATCH (m) RETURN m.name", U1),
    ("RETURN 1 AS a, 2 AS b UNION RETURN 2 AS b, 1 AS a", U1),
    ("MATCH (n) RETURN n.x AS x UNION EXPLAIN MATCH (m) RETURN m.x AS x", U1),
    # EXPLAIN binds to the first part: refused rather than every part's writes run.
    ("EXPLAIN MATCH (n) CREATE (m) UNION MATCH (x) CREATE (y)",
     "SemanticError(Other) at semantic analysis: EXPLAIN is not supported for UNION queries"),
]


@pytest.mark.parametrize("query, message", REFUSALS, ids=[q for q, _ in REFUSALS])
def test_refusals(db, query, message):
    with pytest.raises(_tessaryn.ParseError) as raised:
        db.execute(query)
    assert str(raised.value) == message

