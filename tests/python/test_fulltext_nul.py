"""Search texts that hold a NUL. FTS5 reads a query only up to its first NUL, so such a text never
reaches it: a text test that a full-text index serves answers as it does without the index, and
fts.search refuses the query with a clear error."""

import pytest

import _tessaryn

KINDS = ["create_fulltext_index", "create_fulltext_index_ci", "create_fulltext_index_word"]
TEXTS = {1: "aw1\x00b", 2: "xw1 b", 3: "w1\x00", 4: "AW1\x00B", 5: "w1", 6: "aw1\x00bcd"}

# (test of n, its search text, the ids whose text passes it). The search text is written into
# the query as it is, NUL and all, and is passed as $q.
TESTS = [
    ("n.t CONTAINS {}", "w1\x00", [1, 3, 6]),
    ("n.t CONTAINS {}", "\x00bcd", [6]),
    ("n.t STARTS WITH {}", "aw1\x00", [1, 6]),
    ("n.t ENDS WITH {}", "1\x00b", [1]),
    ("n.t CONTAINS {} AND n.id > 1", "w1\x00", [3, 6]),
    ("n.t CONTAINS {} OR n.t ENDS WITH 'w1'", "w1\x00", [1, 3, 5, 6]),
    ("toLower(n.t) CONTAINS toLower({})", "W1\x00", [1, 3, 4, 6]),
    ("toLower(n.t) STARTS WITH toLower({})", "aW1\x00b", [1, 4, 6]),
]


def answer(db, label, test, search, as_parameter):
    if as_parameter:
        where, params = test.format("$q"), {"q": search}
    else:
        where, params = test.format("'" + search + "'"), None
    query = f"MATCH (n:{label}) WHERE {where} RETURN n.id AS id ORDER BY id"
    return [row["id"] for row in db.query(query, params)], db.query("EXPLAIN " + query, params)


@pytest.fixture(params=KINDS)
def indexed(request, db):
    """:S with a full-text index of each kind on t, and :Plain without, holding the same texts."""
    with db.begin_write() as tx:
        getattr(tx, request.param)("S", "t")
        for label in ("S", "Plain"):
            tx.execute(f"UNWIND $rows AS r CREATE (:{label} {{id: r[0], t: r[1]}})",
                       {"rows": [[i, t] for i, t in TEXTS.items()]})
    return db


@pytest.mark.parametrize("as_parameter", [False, True], ids=["literal", "parameter"])
@pytest.mark.parametrize("test, search, ids", TESTS, ids=[t[0] for t in TESTS])
def test_a_lookup_answers_as_the_filter(indexed, test, search, ids, as_parameter):
    plain, _ = answer(indexed, "Plain", test, search, as_parameter)
    looked_up, _ = answer(indexed, "S", test, search, as_parameter)
    assert plain == ids
    assert looked_up == ids
    # Bound per row, beside a node read before it.
    rows = indexed.query("MATCH (m:Plain {id: 5}) UNWIND [$q] AS q MATCH (n:S) "
                         "WHERE n.t CONTAINS q RETURN n.id AS id ORDER BY id", {"q": search})
    assert [row["id"] for row in rows] == [i for i, t in TEXTS.items() if search in t]


def test_each_served_form_is_looked_up(db):
    # The table above goes through the lookups it means to test.
    with db.begin_write() as tx:
        tx.create_fulltext_index_ci("S", "t")
    for test, search, _ in TESTS:
        _, plan = answer(db, "S", test, search, True)
        assert "FullTextLookup" in plan[0]["plan"], test


@pytest.mark.parametrize("as_parameter", [False, True], ids=["literal", "parameter"])
def test_equality_answers_as_the_filter(indexed, as_parameter):
    # No index serves =, so a NUL in its text compares as stored whatever index the label has.
    for search, ids in [("w1\x00", [3]), ("aw1\x00b", [1]), ("w1", [5])]:
        for label in ("Plain", "S"):
            found, _ = answer(indexed, label, "n.t = {}", search, as_parameter)
            assert found == ids, (label, search)

@pytest.mark.parametrize("kind", KINDS)
def test_fts_search_refuses_a_query_holding_a_nul(db, kind):
    with db.begin_write() as tx:
        getattr(tx, kind)("S", "t")
        tx.execute("UNWIND $texts AS t CREATE (:S {t: t})", {"texts": list(TEXTS.values())})
    search = "CALL fts.search('S', 't', $q) YIELD node RETURN node.t AS t"
    for query, at in [("w1\x00", 2), ('"w1\x00"', 3), ("abc\x00 OR xyz", 3), ("\x00", 0)]:
        with pytest.raises(_tessaryn.ParseError) as refused:
            db.query(search, {"q": query})
        assert str(refused.value) == (
            "ProcedureError(Other) at runtime: fts.search: invalid fulltext query syntax (fts5): "
            f"a NUL character at byte {at} would end the query there\n  hint: query was: {query}")
    assert {"t": "aw1\x00b"} in db.query(search, {"q": "aw1"})
