"""Expressions of literals through `RETURN <expr> AS v`: one-operand operators, CASE, list and
map literals, indexes and slices, and the text of each kind of failure, as the module returns
and raises them."""

import pytest

import _tessaryn

VALUES = [
    ("NOT true", False),
    ("NOT null", None),
    ("null IS NULL", True),
    ("1 IS NOT NULL", True),
    ("CASE 1 WHEN 1.0 THEN 'a' ELSE 'b' END", "a"),
    ("CASE null WHEN null THEN 'a' ELSE 'b' END", "b"),
    ("CASE WHEN 1 THEN 'a' WHEN true THEN 'b' END", "b"),
    ("CASE WHEN null THEN 'a' END", None),
    ("CASE 2 WHEN 1 THEN $missing ELSE 'e' END", "e"),  # the untaken THEN is not evaluated
    ("[1, null, 'a']", [1, None, "a"]),
    ("{a: 1, a: 2}", {"a": 2}),
    ("{b: 1, a: []}", {"a": [], "b": 1}),
    ("{a: 1, b: 2}.b", 2),
    ("null.x", None),
    ("[1, 2, 3][-1]", 3),
    ("[1, 2, 3][5]", None),
    ("null[0]", None),
    ("[1, 2, 3, 4][1..3]", [2, 3]),
    ("[1, 2, 3, 4][3..1]", []),
    ("[1, 2, 3, 4][..10]", [1, 2, 3, 4]),
    ("[1, 2, 3, 4][null..]", None),
    ("[1, 2, 3, 4]['a'..2]", [1, 2]),
    ("'abc'[1..2]", None),
]


@pytest.mark.parametrize("expr, want", VALUES, ids=[e for e, _ in VALUES])
def test_values(db, expr, want):
    assert repr(db.query(f"RETURN {expr} AS v")) == repr([{"v": want}])


ERRORS = [
    ("NOT 1", "SyntaxError(Other) at runtime: Type mismatch: expected Boolean but was Integer"),
    ("[1, 2]['a']",
     "TypeError(InvalidArgumentType) at runtime: list index must be an integer"),
    ("{a: 1}[0]", "TypeError(InvalidArgumentType) at runtime: cannot index a non-list value"),
    ("'abc'[0]", "TypeError(InvalidArgumentType) at runtime: cannot index a non-list value"),
    ("{a: 1}[true]",
     "TypeError(MapElementAccessByNonString) at runtime: map index must be a string"),
]


@pytest.mark.parametrize("expr, text", ERRORS, ids=[e for e, _ in ERRORS])
def test_errors(db, expr, text):
    with pytest.raises(_tessaryn.ParseError) as raised:
        db.query(f"RETURN {expr} AS v")
    assert str(raised.value) == text
