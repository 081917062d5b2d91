"""Temporal functions, arithmetic and components through queries: what each returns to Python,
and which exception each kind of failure raises."""
import pytest

import _tessaryn


@pytest.mark.parametrize("expr, want", [
    ("date('2024-05-17') + duration('P1D')", "2024-05-18"),
    ("date('2021-03-31') - duration({months: 1})", "2021-02-28"),
    ("datetime.truncate('day', localdatetime('2024-05-17T10:30'), {timezone: 'Europe/Berlin'})",
     "2024-05-17T00:00+02:00[Europe/Berlin]"),
    ("datetime.fromepochmillis(-1)", "1969-12-31T23:59:59.999Z"),
    ("date.realtime()", "0000-01-01"),
    ("date('2024-05-17').dayOfQuarter", 47),
    ("datetime('2024-03-10T12:00+02:00').epochSeconds", 1710064800),
    ("time('10:00+05:30').offset", "+05:30"),
    ("date('2024-05-17').Year", None),
    ("duration('PT3725S').minutesOfHour", 2),
])
def test_results(db, expr, want):
    assert db.query(f"RETURN {expr} AS v") == [{"v": want}]


@pytest.mark.parametrize("expr, exc, message", [
    # The temporal layer's own failures are not query errors.
    ("date('nope')", _tessaryn.KestrumError,
     "serialization error (): invalid digit found in string"),
    ("datetime.truncate('day', date('2024-05-17'), {timezone: 'Mars/Olympus'})",
     _tessaryn.ParseError,
     "SemanticError(Other) at semantic analysis: unknown timezone: Mars/Olympus"),
    ("date('2020-01-01') + duration({years: 300000})", _tessaryn.ParseError,
     "ArithmeticError(NumberOutOfRange) at runtime: temporal value out of range: "
     "2020-01-01 + P300000Y"),
    ("duration('PT10000000000S').nanoseconds", _tessaryn.ParseError,
     "ArithmeticError(NumberOutOfRange) at runtime: integer overflow: duration component "
     "`nanoseconds` of PT2777777H46M40S"),
    ("datetime.fromepochmillis(9223372036854775807)", _tessaryn.ParseError,
     "ArithmeticError(NumberOutOfRange) at runtime: datetime.fromepochmillis(9223372036854775807) "
     "is outside the supported date range"),
])
def test_failures(db, expr, exc, message):
    with pytest.raises(exc) as err:
        db.query(f"RETURN {expr} AS v")
    assert type(err.value) is exc
    assert str(err.value) == message
