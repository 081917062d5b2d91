"""Operators, regular expressions, comprehensions and numeric functions through queries: what
reaches Python, and the text of each kind of failure."""
import math

import pytest

import _tessaryn


@pytest.mark.parametrize("expr, want", [
    ("7 / 2", 3),
    ("7 / 0", None),
    ("7.0 / 0.0", math.inf),
    ("2 ^ 3", 8.0),
    ("null + [1]", [None, 1]),
    ("true OR null", True),
    ("'abc' STARTS WITH ''", True),
    ("3 IN [1, null]", None),
    ("'a' =~ 'a|b'", True),
    ("'ab' =~ 'a|b'", False),
    ("'é٣' =~ '\\\\w\\\\d'", True),
    ("[x IN [1, 2, 3] WHERE x > 1 | x * 10]", [20, 30]),
    ("single(x IN [3, null] WHERE x > 2)", None),
    ("round(2.675, 2)", 2.68),
    ("round(1234.5, -2)", 1200.0),
    ("sign(0.0 * -1.0)", -1),
    ("ceil(3)", 3.0),
])
def test_results(db, expr, want):
    assert db.query(f"RETURN {expr} AS v") == [{"v": want}]


def test_a_pattern_matches_every_row_of_a_filter(db):
    rows = db.query("UNWIND ['Anna', 'Bob', 'Åsa', 'Ann3'] AS s WITH s WHERE s =~ 'A\\\\w+' "
                    "RETURN s")
    assert rows == [{"s": "Anna"}, {"s": "Ann3"}]


@pytest.mark.parametrize("expr, message", [
    ("9223372036854775807 + 1",
     "ArithmeticError(NumberOutOfRange) at runtime: integer overflow: 9223372036854775807 + 1"),
    ("'a' + 1",
     "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `+` to String and "
     "Integer"),
    ("false AND 'x'",
     "SyntaxError(Other) at runtime: Type mismatch: expected Boolean but was String"),
    ("'abc' =~ 'a)|(b'",
     "SemanticError(InvalidArgumentValue) at runtime: invalid regex pattern `a)|(b`: "
     "unexpected ): a)|(b"),
    ("[x IN 'abc' | x]",
     "SemanticError(Other) at semantic analysis: list comprehension requires a list input"),
    ("sqrt('abc')", "TypeError(Other) at runtime: sqrt(): invalid argument type String"),
])
def test_failures(db, expr, message):
    with pytest.raises(_tessaryn.ParseError) as err:
        db.query(f"RETURN {expr} AS v")
    assert str(err.value) == message
