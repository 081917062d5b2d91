"""Errors of the parse phase as Python sees them: exception class and exact message."""
import pytest

import _tessaryn

STATEMENT = "a Cypher statement (MATCH, CREATE, DELETE, MERGE, EXPLAIN ...)"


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


def test_empty_query(db):
    assert raised(db, "") == (_tessaryn.ParseError, frame(1, 1, "", "", f"expected {STATEMENT}"))


@pytest.mark.parametrize("text, kind, col", [
    ("RETURN 'abc", "single", 8),
    ('RETURN "abc', "double", 8),
    ("RETURN 'é' + 'x", "single", 14),
    ("MATCH (n)\nRETURN n.name + 'x", "single", 17),
])
def test_unclosed_strings(db, text, kind, col):
    quote = "'" if kind == "single" else '"'
    line = text.count("\n") + 1
    assert raised(db, text) == (
        _tessaryn.ParseError,
        f"SyntaxError(UnexpectedSyntax) at line {line}:{col}: unclosed {kind}-quoted string "
        f"literal \u2014 expected `{quote}` before end of input\n"
        f"  hint: add a closing `{quote}` to terminate the string")


def test_257_nested_brackets(db):
    assert raised(db, "RETURN " + "[" * 257 + "1" + "]" * 257) == (
        _tessaryn.KestrumError,
        "bracket nesting depth (257 bytes) exceeds maximum of 256 bytes\n"
        "  hint: simplify the query or split it into multiple statements")


def test_size_limit(db):
    over = "RETURN 1" + " " * (1_048_577 - 8)
    assert raised(db, over) == (
        _tessaryn.KestrumError,
        "Cypher query (1048577 bytes) exceeds maximum of 1048576 bytes\n"
        "  hint: split the query into smaller statements")
    # The limit counts bytes: 524,289 two-byte characters are over it.
    assert raised(db, "é" * 524_289)[1].startswith("Cypher query (1048578 bytes)")
    exact_type, exact_message = raised(db, "é" * 524_288)
    assert not exact_message.startswith("Cypher query")
