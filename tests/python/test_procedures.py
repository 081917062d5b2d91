"""The built-in procedures through CALL from Python, on graphs made with CREATE, DELETE and the
index methods: db.counts, db.indexes and fts.search, their rows and their errors."""

import sqlite3
import struct

import pytest

import _tessaryn

COUNTS = "CALL db.counts() YIELD kind, name, count RETURN kind, name, count"
INDEXES = "CALL db.indexes() YIELD label, property, kind RETURN label, property, kind"


def rows_of(db, query, params=None):
    return [tuple(row.values()) for row in db.query(query, params)]


def test_counts(db):
    assert rows_of(db, COUNTS) == []
    db.execute("CREATE (:b), (:B), (:B)-[:T]->(:a)")
    assert rows_of(db, COUNTS) == [
        ("label", "B", 2), ("label", "a", 1), ("label", "b", 1), ("edge_type", "T", 1)]
    # A count that falls to zero goes with its counter.
    db.execute("MATCH (n:b) DELETE n")
    db.execute("MATCH ()-[r:T]->() DELETE r")
    assert rows_of(db, COUNTS) == [("label", "B", 2), ("label", "a", 1)]


def test_indexes(db):
    assert rows_of(db, INDEXES) == []
    with db.begin_write() as tx:
        tx.create_composite_index("Person", ["name", "age"])
        tx.create_fulltext_index_word_multi("Post", ["title", "body"])
    assert rows_of(db, INDEXES) == [
        ("Person", "name", "btree"), ("Person", "age", "btree"),
        ("Post", "title", "fulltext_word"), ("Post", "body", "fulltext_word")]


SEARCH = ("CALL fts.search($label, $property, $query) YIELD node, score "
          "RETURN node.body AS body, score")


@pytest.fixture
def docs(tmp_path):
    """A file with Doc nodes under a case-insensitive full-text index on body, Post nodes under
    a word index over title and body, and Note nodes under a word index on text."""
    path = str(tmp_path / "docs.db")
    db = _tessaryn.Database(path)
    with db.begin_write() as tx:
        tx.create_fulltext_index_ci("Doc", "body")
        tx.create_fulltext_index_word_multi("Post", ["title", "body"])
        tx.create_fulltext_index_word("Note", "text")
        tx.execute("CREATE (:Doc {body: 'Say Hello'}), (:Doc {body: 'goodbye'}), "
                   "(:Post {title: 'graph', body: 'tables'}), "
                   "(:Post {title: 'tables', body: 'graph'})")
    yield db, path
    db.close()


def test_search(docs):
    db, path = docs
    for prop in ["body", "*"]:
        found = db.query(SEARCH, {"label": "Doc", "property": prop, "query": "hello"})
        assert [row["body"] for row in found] == ["Say Hello"]
        assert found[0]["score"] > 0
    # The whole node comes back as a dict.
    (row,) = db.query("CALL fts.search('Doc', 'body', 'goodbye') YIELD node RETURN node")
    assert row["node"]["__labels"] == ["Doc"] and row["node"]["body"] == "goodbye"

    # A node row removed behind the index's back is passed over.
    (hello_id,) = [r["id"] for r in db.query(
        "MATCH (d:Doc) WHERE d.body = 'Say Hello' RETURN id(d) AS id")]
    conn = sqlite3.connect(path)
    conn.execute("DELETE FROM nodes WHERE key = ?", (struct.pack(">Q", hello_id),))
    conn.commit()
    conn.close()
    assert db.query(SEARCH, {"label": "Doc", "property": "body", "query": "hello"}) == []


def test_search_stays_in_its_column(docs):
    db, _ = docs
    try:
        found = db.query(SEARCH, {"label": "Post", "property": "body",
                                  "query": "x) OR title:(graph"})
    except _tessaryn.ParseError as err:  # refused as FTS5 syntax: nothing searched
        assert "fts.search: error iterating fulltext rows: " in str(err)
        return
    assert all(row["body"] == "graph" for row in found)


@pytest.mark.parametrize("query, error, message", [
    ("CALL fts.search(null, 'body', 'x')", _tessaryn.ParseError,
     "TypeError(Other) at runtime: fts.search: label must be a string"),
    ("CALL fts.search('Doc', null, 'x')", _tessaryn.ParseError,
     "TypeError(Other) at runtime: fts.search: property must be a string"),
    ("CALL fts.search('Doc', 'body', null)", _tessaryn.ParseError,
     "TypeError(Other) at runtime: fts.search: query must be a string"),
    ("CALL fts.search('Pair', '*', 'x')", _tessaryn.ParseError,
     "ProcedureError(Other) at runtime: fts.search('*'): label `Pair` has multiple FTS indexes; "
     "specify a property to disambiguate"),
    ("CALL fts.search('Nix', '*', 'x')", _tessaryn.KestrumError,
     "index not found: :Nix(*)\n  hint: no fulltext index on label `Nix`"),
    ("CALL fts.search('Doc', 'title', 'x')", _tessaryn.KestrumError,
     "index not found: :Doc(title)\n  hint: no fulltext index covers this (label, property)"),
])
def test_search_errors(docs, query, error, message):
    db, _ = docs
    with db.begin_write() as tx:
        tx.create_fulltext_index("Pair", "a")
        tx.create_fulltext_index("Pair", "b")
    with pytest.raises(error) as raised:
        db.query(query)
    assert type(raised.value) is error and str(raised.value) == message


def test_malformed_search_query(docs):
    db, _ = docs
    with pytest.raises(_tessaryn.ParseError) as raised:
        db.query(SEARCH, {"label": "Note", "property": "text", "query": "AND ("})
    text = str(raised.value)
    assert text.startswith(
        "ProcedureError(Other) at runtime: fts.search: error iterating fulltext rows: ")
    assert text.endswith("\n  hint: query was: AND (")
