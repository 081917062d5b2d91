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
        # a name an alias, or a subquery's own WITH, binds anew is not the one bound before
        "MATCH (a)-[r]->(b) RETURN b AS r ORDER BY size([(r)-->() | 1])",
        "MATCH (n) WITH 1 AS b RETURN EXISTS { MATCH (m) WITH m AS b MATCH (b)-->() RETURN b }",
    ],
)
def test_planner_accepts(db, query):
    assert db.query("EXPLAIN " + query)[0]["plan"].startswith("Project")


# A name bound nowhere is refused inside a list comprehension or quantifier as anywhere else;
# the names a body may read: its own variable, those of the comprehensions around it, names bound
# before (renamed by WITH, yielded), parameters, and the names of patterns and subqueries in it.
UNBOUND_IN_BODIES = [
    ("RETURN [x IN [1, 2] | zz]", "line 1:23: zz"),
    ("MATCH (n:P) RETURN [x IN n.l WHERE x > limt]", "line 1:40: limt"),
    ("MATCH (n:P) RETURN any(x IN n.l WHERE x = zz.k) AS a", "line 1:43: zz"),
    ("MATCH (n:P) WITH n AS m RETURN [x IN m.l | n.v] AS l", "line 1:44: n\n  hint: did you mean `m`?"),
    ("MATCH (n:P) WHERE all(x IN n.l WHERE [y IN [x] | y + zz][0] > 0) RETURN n",
     "line 1:54: zz"),
    ("UNWIND [x IN [1] | zz] AS y RETURN y", "line 1:20: zz"),
    ("MATCH (n:P) SET n.x = [x IN [1] | zz]", "line 1:35: zz"),
    ("MATCH (n:P) WITH n ORDER BY [x IN [1] | zz][0] RETURN n.v", "line 1:41: zz"),
    ("MATCH (n:P) RETURN count(*) AS c ORDER BY [x IN [1] | zz][0]", "line 1:55: zz"),
    ("CALL db.counts() YIELD kind RETURN [x IN [1] | zz] AS l",
     "parse: variable `zz` not defined"),
]


@pytest.mark.parametrize("query, where", UNBOUND_IN_BODIES, ids=[q for q, _ in UNBOUND_IN_BODIES])
def test_a_name_bound_nowhere_is_refused_in_comprehension_bodies(db, query, where):
    with pytest.raises(_tessaryn.KestrumError) as raised:
        db.execute(query)
    assert str(raised.value) == UNDEFINED.format(where)


def test_comprehension_bodies_read_every_name_bound_for_them(db):
    db.execute("CREATE (:P {v: 1, l: [1, 2]})-[:R]->(:Q {v: 2})")
    rows = db.query(
        "MATCH (n:P) WITH n AS m, 10 AS t CALL db.counts() YIELD kind WITH * WHERE kind = 'edge_type' "
        "RETURN [x IN m.l | [y IN [x] | x + y + t + $p]] AS own, "
        "[x IN m.l WHERE any(y IN [x] WHERE y = x AND all(z IN [y] WHERE z = x))] AS nested, "
        "[x IN m.l | [(m)-->(q) | q.v + x]] AS pattern, "
        "[x IN m.l WHERE EXISTS { MATCH (m)-->(q) WHERE q.v = x + 1 }] AS sub, "
        "[x IN [kind] | x + kind] AS yielded", {"p": 100})
    assert rows == [{"own": [[112], [114]], "nested": [1, 2], "pattern": [[3], [4]],
                     "sub": [1], "yielded": ["edge_typeedge_type"]}]


# Every place an expression may stand, nested ones included; {f} is the call under test. A call
# of an unknown name or with a wrong argument count is refused before anything runs: no clause
# ahead of it writes (CREATE (:Made)) or fails (toInteger([1])) first.
CALL_POSITIONS = [
    "MATCH (n:N) RETURN {f} AS c",
    "MATCH (n:N) WHERE {f} IS NULL RETURN n.k",
    "MATCH (n:N {s: {f}}) RETURN n.k",
    "MATCH (n:N) WITH {f} AS c RETURN c",
    "MATCH (n:N) WITH n WHERE {f} IS NULL RETURN n.k",
    "MATCH (n:N) WITH n ORDER BY {f} RETURN n.k",
    "MATCH (n:N) RETURN n.k ORDER BY {f}",
    "MATCH (n:N) WITH n SKIP size({f}) RETURN n.k",
    "MATCH (n:N) RETURN n.k LIMIT size({f})",
    "UNWIND [{f}] AS x RETURN x",
    "MATCH (n:N) WITH n MATCH (m:N) WHERE m.s = {f} RETURN m.k",
    "MATCH (n:N) WITH n MATCH (m:N {s: {f}}) RETURN m.k",
    "MATCH (n:N) OPTIONAL MATCH (n)-->(m) WHERE m.s = {f} RETURN m.k",
    "MATCH (n:N) OPTIONAL MATCH (n)-->(m {s: {f}}) RETURN m.k",
    "CREATE (m:M {z: {f}})",
    "MATCH (a:N {k: 1}), (b:N {k: 2}) CREATE (a)-[:S {z: {f}}]->(b)",
    "MERGE (m:M {z: {f}})",
    "MERGE (m:M {z: 1}) ON CREATE SET m.y = {f}",
    "MATCH (n:N) MERGE (n)-[:R]->(m:N) ON MATCH SET m.y = {f}",
    "MATCH (n:N) SET n.y = {f}",
    "MATCH (n:N) SET n += {y: {f}}",
    "MATCH (n:N) SET n = {y: {f}}",
    "MATCH (n:N) DETACH DELETE [n][size({f})]",
    "MATCH (n:N) WITH CASE WHEN n.k = 1 THEN {f} END AS c RETURN c",
    "MATCH (n:N) RETURN CASE {f} WHEN 'A' THEN 1 END AS c",
    "MATCH (n:N) WITH [x IN [n.k] | {f}] AS c RETURN c",
    "MATCH (n:N) RETURN [x IN [n.k] WHERE {f} IS NULL] AS c",
    "MATCH (n:N) RETURN any(x IN [n.k] WHERE {f} IS NULL) AS c",
    "MATCH (n:N) WITH [{f}] AS c RETURN c",
    "MATCH (n:N) WITH {y: {f}} AS c RETURN c",
    "MATCH (n:N) RETURN [1, 2][size({f})..] AS c",
    "MATCH (n:N) RETURN [(n)-->(m) WHERE m.s = {f} | m.k] AS c",
    "MATCH (n:N) RETURN [(n)-->(m {s: {f}}) | m.k] AS c",
    "MATCH (n:N) RETURN [(n)-->(m) | {f}] AS c",
    "MATCH (n:N) WHERE (n)-->({s: {f}}) RETURN n.k",
    "MATCH (n:N) WHERE EXISTS { (n)-->(m) WHERE m.s = {f} } RETURN n.k",
    "MATCH (n:N) RETURN EXISTS { MATCH (n)-->(m) WITH m WHERE m.s = {f} RETURN m } AS c",
    "MATCH (n:N) RETURN n.k AS c UNION MATCH (n:N) RETURN size({f}) AS c",
    "CALL fts.search('N', 's', {f}) YIELD node RETURN node.k",
    "MATCH (n:N) CALL fts.search('N', 's', {f}) YIELD node RETURN node.k",
    "CREATE (:Made) WITH 1 AS x WITH x WHERE {f} IS NULL RETURN x",
    "MATCH (n:N) WITH toInteger([n.k]) AS z SET n.y = [{f}]",
]
BAD_CALLS = [
    ("toUpperr('a')", "SyntaxError(UnknownFunction) at line 1:", "unknown function `toUpperr`"),
    ("toUpper('a', 'b')", "ArgumentError(InvalidNumberOfArguments) at line 1:",
     "toUpper() expected 1 argument(s) but got 2"),
]


def graph_text(db):
    rows = db.query("MATCH (n) OPTIONAL MATCH (n)-[r]->() "
                    "RETURN labels(n) AS l, properties(n) AS p, collect(properties(r)) AS r "
                    "ORDER BY n.k, n.s")
    return repr(rows)


@pytest.mark.parametrize("call, kind, message", BAD_CALLS, ids=[c for c, _, _ in BAD_CALLS])
def test_bad_calls_are_refused_wherever_they_stand(db, call, kind, message):
    db.execute("CREATE (:N {s: 'a', k: 1})-[:R {w: 1}]->(:N {s: 'b', k: 2})")
    before = graph_text(db)
    for position in CALL_POSITIONS:
        statement = position.replace("{f}", call)
        with pytest.raises(_tessaryn.ParseError) as raised:
            db.execute(statement)
        text = str(raised.value)
        assert text.startswith(kind) and message in text, statement
        assert graph_text(db) == before, statement
