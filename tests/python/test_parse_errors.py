"""Errors of the parse phase as Python sees them: exception class and exact message."""
import pytest

import _tessaryn

STATEMENT = "a Cypher statement (MATCH, CREATE, DELETE, MERGE, EXPLAIN ...)"
NESTING = ("expression nesting depth (257 bytes) exceeds maximum of 256 bytes\n"
           "  hint: simplify the query or split it into multiple statements")


def frame(line, col, source, caret, sentence):
    number = str(line)
    gutter = " " * len(number)
    return (f"SyntaxError(UnexpectedSyntax) at line {line}:{col}: {gutter}--> {line}:{col}\n"
            f"{gutter} |\n{number} | {source}\n{gutter} | {caret}^---\n{gutter} |\n"
            f"{gutter} = {sentence}")


def raised(db, text, params=None):
    with pytest.raises(_tessaryn.KestrumError) as err:
        if params is None:
            db.query(text)
        else:
            db.query(text, params)
    return type(err.value), str(err.value)


def parse_error(message):
    return (_tessaryn.ParseError, message)


def test_empty_query(db):
    assert raised(db, "") == parse_error(frame(1, 1, "", "", f"expected {STATEMENT}"))


@pytest.mark.parametrize("text, line, col, source, caret, sentence", [
    ("RETURN 1;;", 1, 10, "RETURN 1;;", " " * 9, "expected end of query"),
    ("\n" * 9 + "RETURN 1;;", 10, 10, "RETURN 1;;", " " * 9, "expected end of query"),
    ("\tRETURN 1;;", 1, 11, "\tRETURN 1;;", "\t" + " " * 9, "expected end of query"),
    ("RETURN 1 UNION", 1, 15, "RETURN 1 UNION", " " * 14, f"expected {STATEMENT}"),
    ("MATCH (n)\r\nRETURN n;;\r\n", 2, 10, "RETURN n;;", " " * 9, "expected end of query"),
    ("RETURN 'éé' +", 1, 14, "RETURN 'éé' +", " " * 13,
     "expected an expression (property, literal, or function call)"),
    # Every expected item in words, never a grammar rule's name.
    ("MATCH (n) RETURN n.", 1, 20, "MATCH (n) RETURN n.", " " * 19, "expected a property name"),
    ("MATCH (n) REMOVE", 1, 17, "MATCH (n) REMOVE", " " * 16,
     "expected a property or label to remove, like n.name or n:Label"),
    ("RETURN $", 1, 9, "RETURN $", " " * 8, "expected a parameter name"),
    ("RETURN 1 LIMIT 2 x", 1, 18, "RETURN 1 LIMIT 2 x", " " * 17,
     "expected end of query, UNION or UNION ALL, a string operator (STARTS WITH, ENDS WITH, "
     "CONTAINS, =~), IS, IN, OR, XOR, AND, a comparison operator (=, <>, <, >), an arithmetic "
     "operator (^), an arithmetic operator (+, -), an arithmetic operator (*, /, %), a property "
     "access like .name, or a subscript like [0]"),
])
def test_syntax_error_frames(db, text, line, col, source, caret, sentence):
    assert raised(db, text) == parse_error(frame(line, col, source, caret, sentence))


@pytest.mark.parametrize("text, kind, line, col", [
    ("RETURN 'abc", "single", 1, 8),
    ('RETURN "abc', "double", 1, 8),
    ("RETURN 'é' + 'x", "single", 1, 14),
    ("MATCH (n)\nRETURN n.name + 'x", "single", 2, 17),
    ("RETURN `it's` + 'x", "single", 1, 17),
])
def test_unclosed_strings(db, text, kind, line, col):
    quote = "'" if kind == "single" else '"'
    assert raised(db, text) == parse_error(
        f"SyntaxError(UnexpectedSyntax) at line {line}:{col}: unclosed {kind}-quoted string "
        f"literal \u2014 expected `{quote}` before end of input\n"
        f"  hint: add a closing `{quote}` to terminate the string")


def test_nesting_limits(db):
    assert raised(db, "RETURN " + "[" * 257 + "1" + "]" * 257) == (
        _tessaryn.KestrumError,
        "bracket nesting depth (257 bytes) exceeds maximum of 256 bytes\n"
        "  hint: simplify the query or split it into multiple statements")
    # 256 parentheses pass the bracket scan, but with the RETURN item they are 257 expressions.
    assert raised(db, "RETURN " + "(" * 256 + "1" + ")" * 256) == (_tessaryn.KestrumError, NESTING)
    assert raised(db, "RETURN " + "-" * 300_000 + "1") == (_tessaryn.KestrumError, NESTING)


def test_size_limit(db):
    over = "RETURN 1" + " " * (1_048_577 - 8)
    assert raised(db, over) == (
        _tessaryn.KestrumError,
        "Cypher query (1048577 bytes) exceeds maximum of 1048576 bytes\n"
        "  hint: split the query into smaller statements")
    # The limit counts bytes: 524,289 two-byte characters are over it.
    assert raised(db, "é" * 524_289)[1].startswith("Cypher query (1048578 bytes)")
    # A text of exactly the limit is parsed.
    assert_gets_past_parsing(db, "RETURN 1" + " " * (1_048_576 - 8))


@pytest.mark.parametrize("text, message", [
    ("RETURN 1 AS a UNION ALL RETURN 2 AS a UNION RETURN 3 AS a",
     "SyntaxError(InvalidClauseComposition) at parse: "
     "InvalidClauseComposition: cannot mix UNION and UNION ALL"),
    ("MATCH (n) WHERE EXISTS { MATCH (n)-->(m) SET m.x = 1 } RETURN n",
     "SyntaxError(InvalidClauseComposition) at parse: "
     "InvalidClauseComposition: EXISTS subquery cannot contain updating clauses"),
    ("RETURN 9223372036854775808",
     "SyntaxError(Other) at parse: invalid integer literal: number too large to fit in target type"),
    ("RETURN -9223372036854775809",
     "SyntaxError(Other) at parse: invalid integer literal: number too small to fit in target type"),
    ("RETURN 1.5e999", "SyntaxError(Other) at parse: floating point value overflow"),
    ("RETURN '\\u12'", "SyntaxError(InvalidUnicodeLiteral) at parse: InvalidUnicodeLiteral: \\u12"),
    ("RETURN '\\uD800'",
     "SyntaxError(InvalidUnicodeLiteral) at parse: "
     "InvalidUnicodeLiteral: invalid code point \\uD800"),
    ("MATCH (a)-[*1..4294967296]->(b) RETURN b",
     "ArithmeticError(NumberOutOfRange) at parse: "
     "var-length hop count `4294967296` is out of range (must fit in u32)"),
])
def test_builder_errors(db, text, message):
    assert raised(db, text) == parse_error(message)


def missing(name):
    return parse_error(f"ArgumentError(Other) at semantic analysis: missing parameter: ${name}")


@pytest.mark.parametrize("text, params, name", [
    ("RETURN $x", {}, "x"),
    ("RETURN $x", {"X": 1}, "x"),
    ("MATCH (n) WHERE n.a = $w RETURN $r", {}, "w"),
    ("RETURN 1 AS a UNION RETURN $b AS a", {"a": 1}, "b"),
    ("MATCH (n) RETURN n LIMIT $n", {}, "n"),
    ("MATCH (n) WITH n SKIP $s RETURN n", {}, "s"),
    ("UNWIND [1] AS x RETURN x UNION ALL UNWIND [2] AS x RETURN x LIMIT $lim", {"x": 1}, "lim"),
])
def test_missing_parameters(db, text, params, name):
    assert raised(db, text, params) == missing(name)


def assert_gets_past_parsing(db, text, params=None):
    try:
        db.query(text) if params is None else db.query(text, params)
    except _tessaryn.KestrumError as err:
        assert " at parse: " not in str(err) and "missing parameter" not in str(err), str(err)


@pytest.mark.parametrize("text, params", [
    ("RETURN 1 AS `it's`", None),
    ("RETURN 1 AS x UNION // all of them\nRETURN 2 AS x", None),
    ("MATCH (n) RETURN n.x LIMIT $n", {"n": 3}),
    ("RETURN $x", None),  # without a map nothing is checked before planning
])
def test_valid_queries_get_past_parsing(db, text, params):
    assert_gets_past_parsing(db, text, params)
