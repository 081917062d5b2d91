"""String, conversion and list functions through queries: what reaches Python, and the text of
each kind of failure."""
import pytest

import _tessaryn


@pytest.mark.parametrize("expr, want", [
    ("toUpper('straße')", "STRASSE"),
    ("toLower('ΟΔΟΣ')", "οδος"),
    ("trim('\u00a0 x \t')", "x"),
    ("left('héllo', 2)", "hé"),
    ("substring('héllo', 1, 3)", "éll"),
    ("reverse('añ')", "ña"),
    ("size('héllo')", 6),
    ("split('abc', '')", ["", "a", "b", "c", ""]),
    ("replace('abc', '', '-')", "-a-b-c-"),
    ("toString(1e20)", "100000000000000000000.0"),
    ("toInteger('9223372036854775808')", 9223372036854775807),
    ("toInteger(' 42')", None),
    ("toFloat('-1e3')", -1000.0),
    ("toBoolean('TRUE')", True),
    ("range(10, 0, -4)", [10, 6, 2]),
    ("tail([1, 2, 3])", [2, 3]),
    ("coalesce(null, 'a')", "a"),
    ("keys({b: 1, a: 2})", ["a", "b"]),
])
def test_results(db, expr, want):
    assert db.query(f"RETURN {expr} AS v", {}) == [{"v": want}]


@pytest.mark.parametrize("expr, message", [
    ("toString([1])", "TypeError(Other) at runtime: toString(): invalid argument type List"),
    ("range(0, 10000000)",
     "ArgumentError(NumberOutOfRange) at runtime: NumberOutOfRange: range(0, 10000000, 1) would "
     "produce 10000001 elements, exceeding the 10000000-element cap"),
    ("range(1, 5, 0)",
     "ArgumentError(Other) at runtime: NumberOutOfRange: step argument to range() cannot be zero"),
])
def test_failures(db, expr, message):
    with pytest.raises(_tessaryn.ParseError) as err:
        db.query(f"RETURN {expr} AS v")
    assert str(err.value) == message


def test_keys_of_a_missing_node_id_is_a_node_not_found_error(db):
    with pytest.raises(_tessaryn.NodeNotFoundError, match=r"node not found: NodeId\(5\)"):
        db.query("RETURN keys(5) AS v")
