"""EXPLAIN of text predicates over full-text indexes: which become lookups, and which keep their
Filter."""

import pytest

LOOKUP = [
    "Project (est. 10 rows)",
    "  FullTextLookup :Doc.{} AS d (est. 10 rows)",
]
FILTER = [
    "Project (est. 300 rows)",
    "  Filter (est. 300 rows)",
    "    Scan :{} AS d (est. 1000 rows)",
]
UNION = [
    "Project (est. 20 rows)",
    "  UNION (2 branches) (est. 20 rows)",
    "    FullTextLookup :Doc.title AS d (est. 10 rows)",
    "    FullTextLookup :Doc.title AS d (est. 10 rows)",
]


def lookup(prop):
    return [line.format(prop) for line in LOOKUP]


def filtered(label="Doc"):
    return [line.format(label) for line in FILTER]


# title: case-sensitive trigrams; summary: case-insensitive trigrams; body: word tokens.
PLANS = [
    ("MATCH (d:Doc) WHERE d.title CONTAINS 'graph' RETURN d", lookup("title")),
    ("MATCH (d:Doc) WHERE d.title STARTS WITH $p AND d.year > 2000 RETURN d", lookup("title")),
    ("MATCH (d:Doc) WHERE d.title CONTAINS 'a' OR d.title ENDS WITH 'z' RETURN d", UNION),
    ("MATCH (d:Doc) WHERE toLower(d.title) CONTAINS toLower($q) RETURN d", filtered()),
    ("MATCH (d:Doc) WHERE toLower(d.summary) CONTAINS toLower($q) RETURN d", lookup("summary")),
    ("MATCH (d:Doc) WHERE d.summary ENDS WITH 'x' RETURN d", lookup("summary")),
    ("MATCH (d:Doc) WHERE d.title CONTAINS 'a' OR d.year = 1 RETURN d", filtered()),
    # Only the first text conjunct is tried.
    ("MATCH (d:Doc) WHERE d.abstract CONTAINS 'x' AND d.title CONTAINS 'y' RETURN d", filtered()),
    ("MATCH (d:Doc) WHERE d.body CONTAINS 'graph' RETURN d", filtered()),
    ("MATCH (d) WHERE d.title CONTAINS 'graph' RETURN d", filtered("")),
    # A search text that reads the scanned node is only known row by row.
    ("MATCH (d:Doc) WHERE d.title CONTAINS d.subtitle RETURN d", filtered()),
    ("MATCH (d:Doc) WHERE d.title CONTAINS 'a' OR d.title CONTAINS d.subtitle RETURN d",
     filtered()),
]


@pytest.fixture
def docs(db):
    with db.begin_write() as tx:
        tx.create_fulltext_index("Doc", "title")
        tx.create_fulltext_index_ci("Doc", "summary")
        tx.create_fulltext_index_word("Doc", "body")
        tx.commit()
    return db


@pytest.mark.parametrize("query, lines", PLANS, ids=[q for q, _ in PLANS])
def test_fulltext_plans(docs, query, lines):
    assert docs.query("EXPLAIN " + query)[0]["plan"].split("\n") == lines
