"""A case-insensitive full-text index finds what `toLower(n.t) CONTAINS toLower($q)` (and STARTS
WITH, ENDS WITH) finds without it, for letters that SQLite's folding maps otherwise than toLower():
U+0130, which lowers to "i" and a combining dot, and case pairs newer than SQLite's folding."""

import pytest

import _tessaryn

# (stored text, search text): each stored text lowers to a text that holds the lowered search
# text, which a case-insensitive index finds only by a search form of its own.
FOUND = [
    ("U+0130 cut by the end", "abİcd", "abi"),
    ("U+0130 cut by the start", "abİcd", "\u0307cd"),
    ("U+0130 whole, searched lowered", "abİcd", "bi\u0307c"),
    ("U+0130 whole, searched as stored", "abİcd", "bİc"),
    ("Cherokee", "ᏣᎳᎩ", "ꮳꮃꭹ"),
    ("Cherokee, small letters stored", "ꮳꮃꭹ", "ᏣᎳᎩ"),
    ("Georgian Mtavruli", "ᲡᲐᲥᲐᲠᲗᲕᲔᲚᲝ", "ქართ"),
    ("Osage", "\U000104B0\U000104B1\U000104B2", "\U000104D8\U000104D9\U000104DA"),
    ("Adlam", "\U0001E900\U0001E901\U0001E902", "\U0001E922\U0001E923\U0001E924"),
    # Too many forms of the search text to search for: the label is read.
    ("many Cherokee letters", "ᏣᎳᎩᏣᎳᎩᏣᎳᎩ", "ꮳꮃꭹꮳꮃꭹ"),
]
OPERATORS = ["CONTAINS", "STARTS WITH", "ENDS WITH"]


def lowered_answer(db, op, search):
    return db.query(f"MATCH (d:Doc) WHERE toLower(d.t) {op} toLower($q) RETURN d.t AS t "
                    "ORDER BY t", {"q": search})


def test_an_index_finds_what_the_lowered_test_finds(db):
    texts = sorted({stored for _, stored, _ in FOUND} | {"abicd", "xyz"})
    with db.begin_write() as tx:
        tx.execute("UNWIND $texts AS t CREATE (:Doc {t: t})", {"texts": texts})
    cases = [(name, op, stored, search) for name, stored, search in FOUND for op in OPERATORS]
    unindexed = [lowered_answer(db, op, search) for _, op, _, search in cases]
    with db.begin_write() as tx:
        tx.create_fulltext_index_ci("Doc", "t")
    assert "FullTextLookup" in str(db.query("EXPLAIN MATCH (d:Doc) WHERE toLower(d.t) CONTAINS "
                                            "toLower($q) RETURN d", {"q": "abi"}))
    for (name, op, stored, search), rows in zip(cases, unindexed):
        assert lowered_answer(db, op, search) == rows, (name, op)
        if op == "CONTAINS":
            assert {"t": stored} in rows, name


def test_every_letter_that_lowers_is_found_by_its_lower_case(db):
    # Every letter that toLower() changes, stored between two others: found by the text as
    # stored, and by the text lowered.
    letters = [chr(c) for c in range(0x80, 0x20000)
               if not 0xD800 <= c < 0xE000 and chr(c).lower() != chr(c)]
    with db.begin_write() as tx:
        tx.create_fulltext_index_ci("Doc", "t")
        tx.execute("UNWIND $letters AS c CREATE (:Doc {t: 'x' + c + 'y'})", {"letters": letters})
    searches = [row["q"] for row in db.query("UNWIND $letters AS c RETURN 'x' + c + 'y' AS q "
                                             "UNION ALL UNWIND $letters AS c "
                                             "RETURN toLower('x' + c + 'y') AS q",
                                             {"letters": letters})]
    missed = []
    for search in searches:
        rows = db.query("MATCH (d:Doc) WHERE toLower(d.t) CONTAINS toLower($q) RETURN d.t AS t",
                        {"q": search})
        if not rows:
            missed.append(search)
    assert missed == []
