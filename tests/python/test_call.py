"""Standalone CALL through the module: the refusals of its planning, exact, and the columns a
call yields."""

import re
import sqlite3
import struct

import pytest

import _tessaryn

SYNTAX = "SyntaxError({}) at parse: {}"
MISSING = SYNTAX.format(
    "MissingParameter",
    "implicit argument passing requires all procedure parameters to be provided",
)


def type_error(given):
    return SYNTAX.format("Other", f"InvalidArgumentType: expected STRING? but got {given}")


REFUSALS = [
    ("CALL DB.COUNTS()", None,
     "ProcedureError(ProcedureNotFound) at semantic analysis: unknown procedure `DB.COUNTS`"),
    ("CALL db.counts() YIELD * RETURN *", None,
     SYNTAX.format("UnexpectedSyntax", "YIELD * is not allowed in an in-query CALL")),
    ("CALL db.counts YIELD kind", None,
     SYNTAX.format("InvalidArgumentPassingMode",
                   "implicit argument passing is not allowed with YIELD")),
    ("CALL fts.search", {"label": "Doc", "property": "title"}, MISSING),
    ("CALL fts.search", None, MISSING),
    ("CALL fts.search('Doc', 'body')", None,
     SYNTAX.format("InvalidNumberOfArguments", "expected 3 argument(s) but got 2")),
    # The argument count is checked before aggregates.
    ("CALL db.counts(count(*))", None,
     SYNTAX.format("InvalidNumberOfArguments", "expected 0 argument(s) but got 1")),
    ("CALL fts.search('a', 'b', count(*))", None,
     SYNTAX.format("InvalidAggregation",
                   "aggregation functions are not allowed in CALL arguments")),
    ("CALL fts.search('Doc', 'body', 42)", None, type_error("INTEGER")),
    ("CALL fts.search('Doc', true, 'x')", None, type_error("BOOLEAN")),
    ("CALL db.counts() YIELD kind, name AS kind", None,
     SYNTAX.format("VariableAlreadyBound", "variable `kind` already declared")),
    ("CALL db.counts() RETURN kind", None,
     SYNTAX.format("UndefinedVariable", "variable `kind` not defined")),
    ("CALL db.counts() YIELD kind AS k RETURN k, size(kind)", None,
     SYNTAX.format("UndefinedVariable", "variable `kind` not defined")),
    ("CALL db.counts() YIELD kind, name RETURN kind AS x, name AS x", None,
     SYNTAX.format("Other",
                   "Multiple result columns with the same name are not supported: 'x'")),
]


@pytest.mark.parametrize("query, params, message", REFUSALS,
                         ids=[f"{i}: {q}" for i, (q, _, _) in enumerate(REFUSALS)])
def test_call_refusals(db, query, params, message):
    with pytest.raises(_tessaryn.KestrumError) as raised:
        db.query(query, params)
    assert str(raised.value) == message


# A parameter that no literal can hold is refused, never passed on as null.
@pytest.mark.parametrize(
    "value, given",
    [
        ([1], "LIST"),
        ([], "LIST"),
        ({"a": 1}, "MAP"),
    ],
)
def test_implicit_arguments_of_other_kinds(db, value, given):
    params = {"label": "Doc", "property": "title", "query": value}
    with pytest.raises(_tessaryn.KestrumError) as raised:
        db.query("CALL fts.search", params)
    assert str(raised.value) == type_error(given)


def test_call_yields(db):
    with db.begin_write() as tx:
        tx.create_index("Person", "name")
        tx.create_fulltext_index("Doc", "title")
        tx.commit()
    indexes = [
        {"label": "Person", "property": "name", "kind": "btree"},
        {"label": "Doc", "property": "title", "kind": "fulltext"},
    ]
    assert db.query("CALL db.indexes") == indexes
    assert db.query("CALL db.indexes() YIELD *") == indexes
    # Backticks quote a yielded name and its alias.
    assert db.query("CALL db.indexes() YIELD `label` AS `l`, kind RETURN l, kind") == [
        {"l": "Person", "kind": "btree"},
        {"l": "Doc", "kind": "fulltext"},
    ]
    assert db.query(
        "CALL db.indexes() YIELD label, kind RETURN * ORDER BY label SKIP 1 LIMIT 1"
    ) == [{"label": "Person", "kind": "btree"}]
    assert db.query("CALL db.counts() RETURN *") == []
    # Implicit arguments come from the parameters of the declared names.
    assert db.query("CALL fts.search", {"label": "Doc", "property": "title", "query": "x"}) == []


def test_call_return_aggregates(tmp_path):
    path = str(tmp_path / "counts.db")
    _tessaryn.Database(path).close()
    conn = sqlite3.connect(path)
    for key, count in [("label_count:Person", 4), ("label_count:Doc", 3),
                       ("edge_type_count:KNOWS", 5)]:
        conn.execute("INSERT INTO metadata (key, value) VALUES (?, ?)",
                     ("stats:" + key, struct.pack(">Q", count)))
    conn.commit()
    conn.close()
    db = _tessaryn.Database(path)
    # One row per group, not one per record.
    assert db.query("CALL db.counts() YIELD count RETURN sum(count) AS total") == [{"total": 12}]
    assert db.query(
        "CALL db.counts() YIELD kind, count RETURN kind, sum(count) AS total ORDER BY kind"
    ) == [{"kind": "edge_type", "total": 5}, {"kind": "label", "total": 7}]
    db.close()


def test_a_sort_key_on_a_yielded_name_not_returned_is_told_how_to_keep_it(db):
    with db.begin_write() as tx:
        tx.create_fulltext_index("Doc", "title")
        tx.commit()
    db.execute("CREATE (:Doc {key: 1, title: 'red fox'}), (:Doc {key: 2, title: 'red red fox'})")
    query = "CALL fts.search('Doc', 'title', 'red') YIELD node, score RETURN node.key AS k"
    with pytest.raises(_tessaryn.ParseError) as refused:
        db.query(query + " ORDER BY score")
    assert str(refused.value).endswith(
        ": score\n  hint: ORDER BY after RETURN sees only the returned items; write "
        "`WITH node, score` before RETURN to keep the yielded names for ORDER BY")
    kept = query.replace(" RETURN", " WITH node, score RETURN")
    assert db.query(kept + " ORDER BY score DESC") == db.query(query)
    # A name neither yielded nor returned gets no such hint.
    with pytest.raises(_tessaryn.ParseError) as refused:
        db.query(query + " ORDER BY nope")
    assert "hint" not in str(refused.value)


# (yield, return tail): a sort key that reads a yielded name the RETURN drops. Where keeping the
# yielded names by a WITH before the RETURN makes the statement answer, the refusal says so,
# spelling each name as a query must; a RETURN DISTINCT or an aggregating RETURN would be refused
# again, so there it says nothing of it.
HINTED = [
    ("YIELD node, score", "RETURN node.key AS k ORDER BY score DESC", "WITH node, score"),
    ("YIELD node, score AS `s.x`", "RETURN node.key AS k ORDER BY `s.x`", "WITH node, `s.x`"),
    ("YIELD node, score AS `order`", "RETURN node.key AS k ORDER BY `order`",
     "WITH node, `order`"),
    ("YIELD node AS _n, score AS `1 s`", "RETURN _n.key AS k ORDER BY [`1 s`][0], k",
     "WITH _n, `1 s`"),
    ("YIELD node, score", "RETURN DISTINCT node.key AS k ORDER BY score", None),
    ("YIELD node, score", "RETURN node.key AS k, count(*) AS c ORDER BY score", None),
    ("YIELD node, score", "RETURN node.key AS k ORDER BY score + nope", None),
    ("YIELD node, score", "RETURN node.key AS k ORDER BY score, max(score)", None),
]


@pytest.mark.parametrize("yields, tail, kept", HINTED)
def test_the_hint_to_keep_yielded_names_is_given_where_following_it_answers(db, yields, tail,
                                                                            kept):
    with db.begin_write() as tx:
        tx.create_fulltext_index("Doc", "title")
        tx.commit()
    db.execute("CREATE (:Doc {key: 1, title: 'red fox'}), (:Doc {key: 2, title: 'red red fox'})")
    query = f"CALL fts.search('Doc', 'title', 'red') {yields} {tail}"
    with pytest.raises(_tessaryn.ParseError) as refused:
        db.query(query)
    hint = re.search(r"write `(.*)` before RETURN", str(refused.value))
    assert (hint and hint.group(1)) == kept, str(refused.value)
    if kept:
        # The advised statement answers, sorted by the score ('red red fox' scores higher).
        descending = "DESC" in tail
        assert [row["k"] for row in db.query(query.replace(" RETURN", f" {kept} RETURN"))] == \
            ([2, 1] if descending else [1, 2])
