"""Planning of write, UNWIND, RETURN, UNION and multi-clause statements through the module:
their EXPLAIN plans and their refusals."""

import itertools

import pytest

import _tessaryn
from conftest import within
from costs import best_seconds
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
        "CREATE (a:Person {name: 'Ann'})-[:KNOWS]->(b:Person) WITH a RETURN a",
        [
            "Project (est. 1 rows)",
            "  Project (est. 1 rows)",
            "    CreateSequence (3 ops) (est. 1 rows)",
            "      CreateNode :Person AS a (est. 1 rows)",
            "      CreateNode :Person AS b (est. 1 rows)",
            "      CreateEdge (a)-[:KNOWS]->(b) (est. 1 rows)",
        ],
    ),
    (
        "CREATE (:X)-[:R]->(:Y) WITH 1 AS one RETURN one",
        [
            "Project (est. 1 rows)",
            "  Project (est. 1 rows)",
            "    CreateSequence (3 ops) (est. 1 rows)",
            "      CreateNode :X AS __anon_1 (est. 1 rows)",
            "      CreateNode :Y AS __anon_2 (est. 1 rows)",
            "      CreateEdge (__anon_1)-[:R]->(__anon_2) (est. 1 rows)",
        ],
    ),
    (
        "CREATE (a)<-[:R]-(b) WITH a RETURN a",
        [
            "Project (est. 1 rows)",
            "  Project (est. 1 rows)",
            "    CreateSequence (3 ops) (est. 1 rows)",
            "      CreateNode : AS a (est. 1 rows)",
            "      CreateNode : AS b (est. 1 rows)",
            "      CreateEdge (b)-[:R]->(a) (est. 1 rows)",
        ],
    ),
    (
        # The second CREATE reuses a; its operators belong to the MatchCreate, which EXPLAIN
        # does not open.
        "CREATE (a)-[:R]->(b) CREATE (a)-[:R]->(c) WITH a RETURN a",
        [
            "Project (est. 1 rows)",
            "  Project (est. 1 rows)",
            "    MatchCreate (est. 1 rows)",
            "      CreateSequence (3 ops) (est. 1 rows)",
            "        CreateNode : AS a (est. 1 rows)",
            "        CreateNode : AS b (est. 1 rows)",
            "        CreateEdge (a)-[:R]->(b) (est. 1 rows)",
        ],
    ),
    (
        "MATCH (n:Person) SET n.a = 1, n:L, n += {b: 2} WITH n RETURN n",
        [
            "Project (est. 1 rows)",
            "  Project (est. 1 rows)",
            "    SetProperties n += (est. 1 rows)",
            "      SetLabel n:L (est. 1 rows)",
            "        SetProperty (est. 1 rows)",
            "          Scan :Person AS n (est. 4 rows)",
        ],
    ),
    (
        "MATCH (n) DETACH DELETE n WITH count(*) AS c RETURN c",
        [
            "Project (est. 1 rows)",
            "  Project (est. 1 rows)",
            "    Aggregate (keys=0, aggs=1) (est. 1 rows)",
            "      DETACH Delete [n] (est. 1 rows)",
            "        Scan : AS n (est. 1000 rows)",
        ],
    ),
    (
        "UNWIND [1, 2] AS x MATCH (n) WHERE n.v = x SET n.seen = true",
        [
            "SetProperty (est. 1 rows)",
            "  Filter (est. 270 rows)",
            "    CorrelatedJoin (test moved into the right side) (est. 900 rows)",
            "      Unwind AS x (est. 3 rows)",
            "        EmptyRow (est. 1 rows)",
            "      Filter n.v = x (est. 300 rows)",
            "        Scan : AS n probed per left row from every node read once into a table "
            "(est. 1000 rows)",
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
P3 = (
    "SyntaxError(NoSingleRelationshipType) at parse: a relationship must have exactly one type "
    "in MERGE"
)
P7 = "SyntaxError(InvalidArgumentType) at parse: DELETE requires a node, relationship, or path"
P9 = "SyntaxError(UndefinedVariable) at parse: {}"
ORDER_BY = "SyntaxError(UndefinedVariable) at parse: ORDER BY references a variable not in scope"

REFUSALS = [
    # The checks of the write clauses.
    ("MERGE (a)-[:R|S]->(b)", P3),
    ("MATCH (a) MERGE (a:Person)-[:R]->(b)", ALREADY_BOUND.format("a")),
    ("MATCH (a) MERGE (a)", ALREADY_BOUND.format("a")),
    ("MATCH ()-[r]->() MERGE (a)-[r:R]->(b)", ALREADY_BOUND.format("r")),
    ("MERGE (n:P) ON CREATE SET m.x = 1", P9.format("m")),
    ("CREATE (a)-[:R|S]->(b)",
     "SyntaxError(NoSingleRelationshipType) at parse: a relationship must have exactly one type "
     "in CREATE"),
    ("CREATE (a)-[:R]-(b)",
     "SyntaxError(RequiresDirectedRelationship) at parse: only directed relationships are "
     "supported in CREATE"),
    ("MATCH (n) DELETE 1", P7),
    ("MATCH (n) DELETE n:Person",
     "SyntaxError(InvalidDelete) at parse: cannot delete a label predicate expression"),
    ("MATCH (n) DELETE list[0]", P9.format("list")),
    ("MATCH (n) SET m.p = 1", P9.format("m")),
    ("CREATE (a) CREATE (a)", ALREADY_BOUND.format("a")),
    ("CREATE (a) WITH 1 AS x CREATE (a)", ALREADY_BOUND.format("a")),
    ("CREATE (a)-[r:R]->(b) CREATE (c)-[r:R]->(d)", ALREADY_BOUND.format("r")),
    # Labels and properties on a node that is already bound could not be applied.
    ("MATCH (a) CREATE (a:New {x: 1})-[:R]->(b)", ALREADY_BOUND.format("a")),
    ("MATCH (a) CREATE (b)-[:R]->(a {x: 1})", ALREADY_BOUND.format("a")),
    ("CREATE (a)-[:R]->(b) CREATE (a:L)-[:R]->(c)", ALREADY_BOUND.format("a")),
    ("CREATE (a)-[:R*2]->(b) CREATE (c)",
     "SyntaxError(CreatingVarLength) at parse: variable-length relationships are not allowed "
     "in CREATE"),
    # The MERGE operators read one node or one fixed hop, so the shape rules hold for every
    # MERGE.
    ("MATCH (a) MERGE (a:L)-[:R]->(b)-[:S]->(c)", M4),
    ("MERGE (a)-[:R]->(b)-[:S]->(c) WITH a RETURN a", M4),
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
    # The clauses after a WITH.
    ("MATCH (a) WITH a.name AS a MATCH (a) DELETE a",
     "SyntaxError(VariableTypeConflict) at parse: variable `a` already defined as a scalar value"),
    ("MATCH p = (a)-->(b) WITH p MATCH p = (c)-->(d) DELETE c", ALREADY_BOUND.format("p")),
    # A name keeps the kind of what the WITH hands on under it: r is a relationship here.
    ("MATCH (a)-[x]->(b) WITH x AS r MATCH (r) DELETE r",
     "SyntaxError(Other) at semantic analysis: variable 'r' already defined with a different "
     "type"),
    ("MATCH (n) WITH n ORDER BY m.x SET n.a = 1", ORDER_BY),
    ("MATCH (x) WITH x AS y WITH * CREATE (z) RETURN x",
     "SyntaxError(UndefinedVariable) at line 1:48: x\n  hint: did you mean `y`?"),
    # RETURN and the ORDER BY of a WITH are checked also when no name is in scope.
    ("MATCH () CREATE () RETURN x", "SyntaxError(UndefinedVariable) at line 1:27: x"),
    ("MATCH () WITH 1 AS one ORDER BY z CREATE ()", ORDER_BY),
    ("CALL db.counts() YIELD * WITH 1 AS one RETURN name",
     "SyntaxError(UndefinedVariable) at line 1:47: name"),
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
    # EXPLAIN before a later part binds to it: refused rather than every part's writes run.
    ("MATCH (n) CREATE (m) UNION EXPLAIN MATCH (x) CREATE (y)",
     "SemanticError(Other) at semantic analysis: EXPLAIN is not supported for UNION queries"),
]


@pytest.mark.parametrize("query, message", REFUSALS, ids=[q for q, _ in REFUSALS])
def test_refusals(db, query, message):
    with pytest.raises(_tessaryn.ParseError) as raised:
        db.execute(query)
    assert str(raised.value) == message



@pytest.mark.parametrize(
    "query",
    [
        # YIELD * binds columns that no name lists; a WITH * carries that on.
        "CALL db.counts() YIELD * WITH * RETURN name",
        "CALL db.counts() YIELD * WITH * ORDER BY name RETURN 1 AS x",
        # Where a check passes, planning goes on.
        "MATCH (a) WITH count(*) AS a MATCH (a) DETACH DELETE a WITH 1 AS one RETURN one",
        "MATCH (x) WITH *, x AS y CREATE (z) RETURN y, x",
    ],
)
def test_plans_that_pass_the_multi_clause_checks(db, query):
    assert db.query("EXPLAIN " + query)[0]["plan"].startswith("Project")


def test_planning_grows_with_the_statement_not_its_square(db):
    # Each CREATE hands its rows on to the next, which reads the first node: what the later
    # clauses read of each name is found for every clause.
    def chained(clauses, run):
        return f"CREATE (hf:H {{run: {run}}}) " + " ".join(
            f"CREATE (hf)-[:S]->(t{k}:T {{k: {k}, name: 'n{k}'}})" for k in range(clauses))

    runs = itertools.count()

    def seconds_per_clause(clauses, statements):
        # Each statement its own text, so that none finds the plan cached; the texts are made
        # before the clock runs.
        rounds = iter([["EXPLAIN " + chained(clauses, next(runs)) for _ in range(statements)]
                       for _ in range(3)])

        def plan_all():
            for text in next(rounds):
                db.query(text)

        return best_seconds(plan_all)[1] / (clauses * statements)

    # As many clauses planned in 24 statements as in one 24 times as long, so that both runs
    # take about as long and a busy machine slows both alike: planning that grows with the
    # statement spends about as much on each clause in both (1.0 to 1.4x measured at load 25),
    # planning that grows with its square 24x as much in the long one.
    short, long = seconds_per_clause(40, 24), seconds_per_clause(960, 1)
    assert within(long, short, 6), (short, long)
