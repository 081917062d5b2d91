"""Statements the planner refuses before running anything: exact text, hint and position."""

import pytest

import _tessaryn

UNKNOWN = "SyntaxError(UnknownFunction) at line 1:18: unknown function `{}`"
ARITY = "ArgumentError(InvalidNumberOfArguments) at line 1:18: {}"
KIND = "TypeError(InvalidArgumentType) at semantic analysis: {}"
UNDEFINED = "SyntaxError(UndefinedVariable) at {}"
ORDER_AGG = (
    "SyntaxError(InvalidAggregation) at parse: aggregation functions are not allowed in ORDER BY "
    "when there is no aggregation in the preceding WITH/RETURN"
)
DUPLICATE = (
    "SyntaxError(Other) at parse: Multiple result columns with the same name are not supported: "
    "'{}'"
)
W1 = "SyntaxError(InvalidAggregation) at parse: aggregation functions are not allowed in WHERE"

REFUSALS = [
    # unknown functions and the closest known name
    ("MATCH (n) RETURN tolowr('A')", UNKNOWN.format("tolowr") + "\n  hint: did you mean `tolower()`?"),
    ("MATCH (n) RETURN tim(n.x)", UNKNOWN.format("tim") + "\n  hint: did you mean `trim()`?"),
    ("MATCH (n) RETURN sine(n.x)", UNKNOWN.format("sine") + "\n  hint: did you mean `size()`?"),
    ("MATCH (n) RETURN toint(n.x)", UNKNOWN.format("toint") + "\n  hint: did you mean `count()`?"),
    ("MATCH (n) RETURN cnt(n.x)", UNKNOWN.format("cnt")),
    # argument counts
    ("MATCH (n) RETURN TOLOWER('A', 'b')", ARITY.format("TOLOWER() expected 1 argument(s) but got 2")),
    ("MATCH (n) RETURN round()", ARITY.format("round() expected 1 or 2 argument(s) but got 0")),
    ("MATCH (n) RETURN substring('a')", ARITY.format("substring() expected 2 or 3 argument(s) but got 1")),
    # argument kinds
    (
        "MATCH (n) RETURN toInteger(n)",
        "TypeError(InvalidArgumentValue) at semantic analysis: toInteger() cannot convert a Node",
    ),
    ("MATCH (a)-[b]->(c) RETURN type(c)", KIND.format("type() requires a relationship")),
    ("MATCH p = (a)-->(b) RETURN size(p)", KIND.format("size() requires a string or list")),
    ("MATCH (a)-[r]->(b) RETURN length(r)", KIND.format("length() requires a path, string, or list")),
    ("MATCH p = (a)-->(b) RETURN p.name", KIND.format("property access on a path is not allowed")),
    (
        "MATCH (n), (m) RETURN score(n, m)",
        "ArgumentError(InvalidArgumentValue) at line 1:23: score() requires exactly 1 argument, "
        "got 2\n  hint: usage: score(node_variable)",
    ),
    (
        "MATCH (n) RETURN score(1)",
        "ArgumentError(InvalidArgumentValue) at line 1:18: score() argument must be a variable\n"
        "  hint: usage: score(n) where n is an FTS-matched node variable",
    ),
    (
        "MATCH (n) RETURN any(x IN ['a', 'b'] WHERE x + 1 > 0)",
        KIND.format("String is not a valid argument type for arithmetic operations"),
    ),
    (
        "MATCH (n) RETURN all(x IN [true, false] WHERE x * 2 = 2)",
        KIND.format("Boolean is not a valid argument type for arithmetic operations"),
    ),
    # pattern expressions, pattern predicates, list comprehensions
    (
        "MATCH (n) RETURN coalesce((n)-->(), false)",
        "SyntaxError(UnexpectedSyntax) at parse: pattern expressions are not allowed here",
    ),
    ("MATCH (n) WHERE (n)-->(m) RETURN n", UNDEFINED.format("parse: m")),
    (
        "MATCH (n) RETURN [x IN [1] | count(x)]",
        "SyntaxError(InvalidAggregation) at parse: aggregation functions are not allowed in list "
        "comprehension",
    ),
    # names out of scope, with suggestions
    ("MATCH (person) RETURN persn", UNDEFINED.format("line 1:23: persn\n  hint: did you mean `person`?")),
    (
        "MATCH (n) WHERE n.age > 3 AND age < 10 RETURN n",
        UNDEFINED.format("line 1:31: age\n  hint: did you mean `n.age`?"),
    ),
    ("MATCH (n) RETURN m.name", UNDEFINED.format("line 1:18: m\n  hint: did you mean `n`?")),
    ("MATCH (movie) WHERE title = 'x' RETURN movie", UNDEFINED.format("line 1:21: title")),
    ("MATCH (n) WHERE m:Person RETURN n", UNDEFINED.format("parse: m")),
    (
        "MATCH () RETURN *",
        "SyntaxError(Other) at parse: RETURN * is not allowed when there are no variables in scope",
    ),
    ("MATCH (n) WITH n AS m RETURN n", UNDEFINED.format("line 1:30: n\n  hint: did you mean `m`?")),
    # result columns and ORDER BY
    ("MATCH (n) RETURN n, n", DUPLICATE.format("n")),
    ("MATCH (n) RETURN n.a AS x, n.b AS x", DUPLICATE.format("x")),
    ("MATCH (n) WITH n.a AS x, n.b AS x RETURN x", DUPLICATE.format("x")),
    (
        "MATCH (n) RETURN DISTINCT n.name AS name ORDER BY n.age",
        "SyntaxError(UndefinedVariable) at parse: ORDER BY references a variable not in RETURN "
        "DISTINCT",
    ),
    ("MATCH (n) RETURN n.name ORDER BY count(*)", ORDER_AGG),
    (
        "MATCH (n) RETURN n.city, count(*) ORDER BY n.age + count(*)",
        "SyntaxError(UndefinedVariable) at parse: ORDER BY references a variable not in RETURN",
    ),
    # WHERE
    ("MATCH (n) WHERE count(n) > 1 RETURN n", W1),
    ("MATCH (n) WITH n.x AS x WHERE sum(x) > 1 RETURN x", W1),
    (
        "MATCH (n) WHERE n RETURN n",
        KIND.format("a single node pattern is not a valid predicate"),
    ),
    # WITH
    (
        "MATCH (n) WITH n.age + 1 RETURN 1",
        "SyntaxError(NoExpressionAlias) at parse: expression in WITH must be aliased (use AS)",
    ),
    ("MATCH (n) WITH n ORDER BY count(*) RETURN n", ORDER_AGG),
    (
        "MATCH (n) WITH n.city AS c, count(*) AS k ORDER BY max(n.age) RETURN c",
        "SyntaxError(UndefinedVariable) at parse: ORDER BY contains an aggregation that is not "
        "projected in WITH",
    ),
    (
        "MATCH (n) WITH n.name AS x MATCH (x)-->(m) RETURN m",
        "SyntaxError(VariableTypeConflict) at parse: variable `x` already defined as a scalar value",
    ),
    # the early RETURN check uses the kinds of the first MATCH
    (
        "MATCH (n) WITH n.age AS n RETURN toInteger(n)",
        "TypeError(InvalidArgumentValue) at semantic analysis: toInteger() cannot convert a Node",
    ),
    # pattern variables
    (
        "MATCH (n)-[n]->(m) RETURN m",
        "SyntaxError(Other) at semantic analysis: variable 'n' already defined with a different "
        "type",
    ),
    (
        "MATCH (a)-[r]->(b), (b)-[r]->(c) RETURN a",
        "SyntaxError(VariableAlreadyBound) at parse: cannot use relationship variable 'r' more "
        "than once in a pattern",
    ),
]


@pytest.mark.parametrize("query, message", REFUSALS, ids=[q for q, _ in REFUSALS])
def test_planner_refuses(db, query, message):
    with pytest.raises(_tessaryn.KestrumError) as raised:
        db.query(query)
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "query",
    [
        "MATCH (n) WITH n AS m WITH * RETURN m",
        "MATCH (a) WITH a MATCH (a)-[r]->(b) RETURN type(b)",
        "MATCH (n) WITH coalesce(n, n) AS x MATCH (x)-->(m) RETURN m",
        "MATCH (n) WITH 1 AS r MATCH (a)-[r*1..2]->(b) RETURN b",
        "MATCH (n) RETURN coalesce()",
        "MATCH p = (a)-->(b) WHERE p RETURN p",
        "MATCH (n) WITH n.city AS c, count(*) AS k ORDER BY count(*) RETURN c",
    ],
)
def test_planner_accepts(db, query):
    assert db.query("EXPLAIN " + query)[0]["plan"].startswith("Project")
