"""Grouping and the aggregate functions end to end over unwound lists: groups, empty inputs,
DISTINCT, every function's edge cases, and the exact failure texts. Rows are compared by repr so
that 1 and 1.0 stay apart."""

import math

import pytest

import _tessaryn

NAN = float("nan")

ROWS = [
    # No keys: one row, also over nothing; with keys over nothing: no row.
    ("UNWIND [] AS x RETURN count(*)", None, [{"count(*)": 0}]),
    ("UNWIND [] AS x RETURN x, count(*)", None, []),
    (
        "UNWIND [] AS x RETURN sum(x) AS s, avg(x) AS a, collect(x) AS c, min(x) AS m, "
        "stDev(x) AS sd, stDevP(x) AS sp, percentileCont(x, 0.5) AS p",
        None,
        [{"s": 0, "a": None, "c": [], "m": None, "sd": 0.0, "sp": 0.0, "p": None}],
    ),
    # Keys group by structural equality in first-seen order: 1 and 1.0 apart, nulls together.
    (
        "UNWIND [1, 1.0, null, null, 1] AS x RETURN x, count(*) AS c",
        None,
        [{"x": 1, "c": 2}, {"x": 1.0, "c": 1}, {"x": None, "c": 2}],
    ),
    (
        "UNWIND [1, 2, 3, 4] AS x WITH x % 2 AS k, collect(x) AS xs RETURN k, xs ORDER BY k",
        None,
        [{"k": 0, "xs": [2, 4]}, {"k": 1, "xs": [1, 3]}],
    ),
    # count(*) counts rows, count(x) the non-null values; a failing argument still counts.
    (
        "UNWIND [null, null, null] AS x RETURN count(*) AS rows, count(x) AS values",
        None,
        [{"rows": 3, "values": 0}],
    ),
    ("UNWIND [1, 'a'] AS x RETURN count(x * 2) AS c", None, [{"c": 2}]),
    # DISTINCT keeps 1 and 1.0 apart and drops null.
    (
        "UNWIND [1, 1.0, 1, null] AS x RETURN count(DISTINCT x) AS c, collect(DISTINCT x) AS xs",
        None,
        [{"c": 2, "xs": [1, 1.0]}],
    ),
    (
        "UNWIND [1, 2, 3] AS x RETURN count(DISTINCT x) + 1 AS c, sum(x) * 2 AS s",
        None,
        [{"c": 4, "s": 12}],
    ),
    ("UNWIND [null, 'a', [1]] AS x RETURN sum(x) AS s", None, [{"s": 0}]),
    ("UNWIND [1, 2.5] AS x RETURN sum(x) AS s", None, [{"s": 3.5}]),
    ("UNWIND [1, 2] AS x RETURN sum(x) AS s, avg(x) AS a", None, [{"s": 3, "a": 1.5}]),
    ("UNWIND ['a', null] AS x RETURN avg(x) AS a", None, [{"a": None}]),
    # The integer total may leave the 64-bit range once a float makes the float total the
    # result.
    (
        "UNWIND [9223372036854775807, 1, 0.5] AS x RETURN sum(x) AS s",
        None,
        [{"s": 9.223372036854776e18}],
    ),
    # min and max across kinds by the ORDER BY ranks: texts before numbers.
    ("UNWIND [3, 'a', null] AS x RETURN min(x) AS lo, max(x) AS hi", None,
     [{"lo": "a", "hi": 3}]),
    ("UNWIND [2, 2.0, 1.0, 1] AS x RETURN min(x) AS lo, max(x) AS hi", None,
     [{"lo": 1.0, "hi": 2}]),
    ("UNWIND [null, null] AS x RETURN collect(x) AS xs", None, [{"xs": []}]),
    (
        "UNWIND [1, 2, 3, 4] AS x RETURN percentileDisc(x, 0.5) AS d, percentileCont(x, 0.5) AS c",
        None,
        [{"d": 3.0, "c": 2.5}],
    ),
    ("UNWIND [20, 10] AS x RETURN percentileCont(x, 0.25) AS c", None, [{"c": 12.5}]),
    ("UNWIND [2, 'a', 1] AS x RETURN percentileCont(x, 1) AS c", None, [{"c": 2.0}]),
    ("UNWIND ['a'] AS x RETURN percentileDisc(x, 0.5) AS d", None, [{"d": None}]),
    # NaN sorts after every number.
    (
        "UNWIND $xs AS x RETURN percentileDisc(x, 0) AS lo, percentileDisc(x, 0.5) AS mid",
        {"xs": [NAN, 3, 1.0]},
        [{"lo": 1.0, "mid": 3.0}],
    ),
    ("UNWIND [7] AS x RETURN stDev(x) AS s, stDevP(x) AS p", None, [{"s": 0.0, "p": 0.0}]),
    (
        "UNWIND [2, 4, 4, 4, 5, 5, 7, 9] AS x RETURN stDev(x) AS s, stDevP(x) AS p",
        None,
        [{"s": math.sqrt(32 / 7), "p": 2.0}],
    ),
]


@pytest.mark.parametrize("query, params, rows", ROWS,
                         ids=[f"{i}: {q}" for i, (q, _, _) in enumerate(ROWS)])
def test_rows(db, query, params, rows):
    assert repr(db.query(query, params)) == repr(rows)


def test_percentile_of_nan_is_last(db):
    [row] = db.query("UNWIND $xs AS x RETURN percentileDisc(x, 1) AS hi", {"xs": [NAN, 3, 1.0]})
    assert math.isnan(row["hi"])


PERCENTILE = "ArgumentError(NumberOutOfRange) at runtime: "
ERRORS = [
    ("UNWIND [1, 2] AS x RETURN percentileDisc(x, 1.5)",
     PERCENTILE + "percentile must be between 0.0 and 1.0, got 1.5"),
    ("UNWIND [1, 2] AS x RETURN percentileCont(x, -2.0)",
     PERCENTILE + "percentile must be between 0.0 and 1.0, got -2"),
    ("UNWIND [1, 2] AS x RETURN percentileDisc(x, null)",
     PERCENTILE + "expected number but got Null"),
    ("UNWIND [1, 2] AS x RETURN percentileDisc(x, 'a')",
     PERCENTILE + 'expected number but got String("a")'),
    # The statement is refused when it is planned, before anything runs.
    ("UNWIND [] AS x RETURN percentileDisc(x)",
     "ArgumentError(NumberOutOfRange) at semantic analysis: "
     "percentile function requires a second argument"),
    ("UNWIND [1, 'a'] AS x RETURN sum(x * 2)",
     "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `*` to String and "
     "Integer"),
    # count swallows its argument's errors, but not in the DISTINCT pass.
    ("UNWIND [1, 'a'] AS x RETURN count(DISTINCT x * 2)",
     "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `*` to String and "
     "Integer"),
    # A grouping key that fails to evaluate fails the query with its own error.
    ("UNWIND [1, 'a', 2, 'b'] AS x RETURN x * 2 AS k, count(*) AS c",
     "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `*` to String and "
     "Integer"),
    # Only the second group fails; no row comes back.
    ("UNWIND [1, 2] AS x RETURN x, percentileDisc(x, x - 1.5)",
     PERCENTILE + "percentile must be between 0.0 and 1.0, got -0.5"),
    # An integer sum that leaves the 64-bit range, with the total before the addition.
    ("UNWIND [9223372036854775800, 7, 1, 2] AS x RETURN sum(x)",
     "ArithmeticError(NumberOutOfRange) at runtime: integer overflow: 9223372036854775807 + 1"),
    ("UNWIND [-9223372036854775807, -1, -1] AS x RETURN sum(x)",
     "ArithmeticError(NumberOutOfRange) at runtime: integer overflow: -9223372036854775808 + -1"),
]


@pytest.mark.parametrize("query, message", ERRORS, ids=[q for q, _ in ERRORS])
def test_errors(db, query, message):
    with pytest.raises(_tessaryn.ParseError) as raised:
        db.query(query)
    assert str(raised.value) == message
