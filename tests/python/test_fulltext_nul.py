"""Texts that hold a NUL, searched for and stored. FTS5 reads a query only up to its first NUL, so
such a search text never reaches it: a text test that a full-text index serves answers as it does
without the index, and fts.search refuses the query with a clear error. A stored text is indexed
whole, what follows a NUL too, so the tests answer as without the index and fts.search finds it."""

import contextlib
import json
import os
import random
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

import pytest

import _tessaryn
from conftest import measuring_env
from costs import WorkCounter
from test_storage_errors import HOLDER, small_disk  # noqa: F401 (a fixture)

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


# Stored texts that hold a NUL. FTS5's trigram tokenizer reads a text only up to its first NUL,
# so an index that was handed the text as stored knew nothing of what follows it.
ISSUE_TEXTS = ["abc\x00 w1 def", "plain w1 def", "\x00w1 def", "w1 def\x00"]


@pytest.mark.parametrize("kind", KINDS)
def test_what_follows_a_stored_nul_is_found(db, kind):
    with db.begin_write() as tx:
        getattr(tx, kind)("S", "text")
        tx.execute("UNWIND range(0, 3) AS i CREATE (:S {i: i, text: $texts[i]})",
                   {"texts": ISSUE_TEXTS})
    for test, due in [("s.text CONTAINS 'w1 def'", [0, 1, 2, 3]),
                      ("s.text ENDS WITH 'def'", [0, 1, 2]),
                      ("s.text STARTS WITH 'w1 d'", [3])]:
        found = db.query(f"MATCH (s:S) WHERE {test} RETURN s.i AS i ORDER BY i")
        assert [row["i"] for row in found] == due, test
    db.execute("MATCH (s:S) WHERE s.text ENDS WITH 'def' SET s.hit = true")
    assert db.query("MATCH (s:S) WHERE s.hit RETURN collect(s.i) AS c") == [{"c": [0, 1, 2]}]
    found = db.query("CALL fts.search('S', 'text', 'def') YIELD node RETURN node.i AS i")
    assert sorted(row["i"] for row in found) == [0, 1, 2, 3]


# The differential: texts over a small alphabet with NULs anywhere (at every position of a few
# words, and at random), each written to :S, which has an index of one kind, and to :Plain,
# which has none. The index is built over texts stored before it (the whole-label pass), kept
# for texts created after it (by batch_create_nodes and by CREATE), and for texts changed by SET.
ALPHABET = "aAb1 \x00"


def nul_texts(rng):
    texts = []
    for word in ["w1 def", "abc", "Ab1 ab"]:
        texts += [word[:at] + "\x00" + word[at:] for at in range(len(word) + 1)]
    texts += ["\x00", "\x00\x00", "a\x00\x00bAb1", "w1 def"]
    texts += ["".join(rng.choice(ALPHABET) for _ in range(rng.randrange(12))) for _ in range(60)]
    return texts


def search_texts(rng, texts):
    """Pieces of the stored texts (NULs and all, or cut short of them) and random ones."""
    out = []
    for _ in range(80):
        text = rng.choice(texts)
        start = rng.randrange(len(text) + 1)
        out.append(text[start:start + rng.randrange(1, 6)])
    out += [piece for text in texts[:20] for piece in text.split("\x00") if piece]
    out += ["".join(rng.choice(ALPHABET) for _ in range(rng.randrange(1, 5))) for _ in range(30)]
    return sorted(set(out))


def word_tokens(text):
    return re.findall(r"[a-z0-9]+", text.lower())


def fts_model(kind, texts, search):
    """The ids fts.search must find for `search`: a quoted phrase on a trigram index (matched in
    any case on the case-insensitive kind), one word on the word index, whose tokens are the
    runs of letters and digits."""
    if kind == "create_fulltext_index":
        return [i for i, t in enumerate(texts) if search in t]
    if kind == "create_fulltext_index_ci":
        return [i for i, t in enumerate(texts) if search.lower() in t.lower()]
    return [i for i, t in enumerate(texts) if search.lower() in word_tokens(t)]


@pytest.mark.parametrize("seed", [1, 2])
@pytest.mark.parametrize("kind", KINDS)
def test_nul_texts_differential(db, kind, seed):
    rng = random.Random(seed)
    texts = nul_texts(rng)
    before, after = len(texts) // 3, 2 * len(texts) // 3
    changed = [rng.choice(texts) for _ in texts[after:]]
    create = "UNWIND $rows AS r CREATE (:{} {{i: r[0], t: r[1]}})"
    rows = [[i, t] for i, t in enumerate(texts)]
    with db.begin_write() as tx:
        for label in ("S", "Plain"):
            tx.execute(create.format(label), {"rows": rows[:before]})
        getattr(tx, kind)("S", "t")
        middle = (before + after) // 2
        for label in ("S", "Plain"):
            tx.batch_create_nodes(label, [{"i": i, "t": texts[i]} for i in range(before, middle)])
            tx.execute(create.format(label), {"rows": rows[middle:]})
    # The last third is changed: the index drops each old text and takes the new one.
    db.execute("UNWIND $rows AS r MATCH (n {i: r[0]}) SET n.t = r[1]",
               {"rows": [[after + k, t] for k, t in enumerate(changed)]})
    texts[after:] = changed

    forms = ["n.t CONTAINS $q", "n.t STARTS WITH $q", "n.t ENDS WITH $q", "n.t = $q",
             "toLower(n.t) CONTAINS toLower($q)", "toLower(n.t) ENDS WITH toLower($q)"]
    for search in search_texts(rng, texts):
        for form in forms:
            query = f"MATCH (n:{{}}) WHERE {form} RETURN n.i AS i ORDER BY i"
            plain = [r["i"] for r in db.query(query.format("Plain"), {"q": search})]
            looked_up = [r["i"] for r in db.query(query.format("S"), {"q": search})]
            assert looked_up == plain, (form, search)
        if "\x00" in search or '"' in search or not re.search(r"[a-z0-9]", search.lower()):
            continue
        if kind == "create_fulltext_index_word":
            if not re.fullmatch(r"[a-zA-Z0-9]+", search):
                continue
            query = search
        elif len(search) < 3:
            continue
        else:
            query = '"' + search + '"'
        found = db.query("CALL fts.search('S', 't', $q) YIELD node RETURN node.i AS i",
                         {"q": query})
        assert sorted(r["i"] for r in found) == fts_model(kind, texts, search), (query, texts)
    # A write through a served match changes the nodes the filter names.
    db.execute("MATCH (n:S) WHERE n.t ENDS WITH 'b1' SET n.hit = true")
    hit = db.query("MATCH (n:S) WHERE n.hit RETURN n.i AS i ORDER BY i")
    assert [r["i"] for r in hit] == [i for i, t in enumerate(texts) if t.endswith("b1")]


# An earlier build handed FTS5 the stored text, NUL and all, so its trigram rows end at the
# first NUL. Such rows are written here through SQLite itself, as that build wrote them.
CUT_ROWS = """
import sqlite3, sys
conn = sqlite3.connect(sys.argv[1])
for (table,) in conn.execute("SELECT name FROM sqlite_master WHERE name LIKE 'node_fts$%' "
                             "AND sql LIKE 'CREATE VIRTUAL TABLE%'").fetchall():
    rows = conn.execute(f'SELECT rowid, CAST(content AS BLOB) FROM "{table}"').fetchall()
    for rowid, text in rows:
        conn.execute(f'DELETE FROM "{table}" WHERE rowid = ?', (rowid,))
        conn.execute(f'INSERT INTO "{table}" (rowid, content) VALUES (?, ?)',
                     (rowid, text.replace(bytes.fromhex("f4908080"), b"\\0").decode()))
conn.execute("DELETE FROM metadata WHERE key = 'fts_texts_whole'")
conn.commit()
"""


def test_rows_cut_at_a_nul_by_an_earlier_build_are_indexed_again(tmp_path):
    path = str(tmp_path / "earlier.db")
    with _tessaryn.Database(path) as db:
        with db.begin_write() as tx:
            tx.create_fulltext_index("S", "text")
            tx.create_fulltext_index_ci("S", "other")
            tx.create_fulltext_index_word("W", "text")
            tx.execute("UNWIND range(0, 3) AS i CREATE (:S {i: i, text: $texts[i], "
                       "other: $texts[i]})", {"texts": ISSUE_TEXTS})
    subprocess.run([sys.executable, "-c", CUT_ROWS, path], check=True)
    contains = "MATCH (s:S) WHERE s.{} CONTAINS 'w1 def' RETURN s.i AS i ORDER BY i"

    # While another connection holds the write lock the open does not wait for it: the rows
    # stay as they are, read as stored, and a later open indexes them again.
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, path, "new file"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "holding\n"
        start = time.monotonic()
        with _tessaryn.Database(path) as db:
            assert time.monotonic() - start < 1
            assert [r["i"] for r in db.query(contains.format("text"))] == [0, 1, 2, 3]
        holder.communicate("\n", timeout=30)
    finally:
        holder.kill()
    for _ in range(2):
        with _tessaryn.Database(path) as db:
            for prop in ("text", "other"):
                assert [r["i"] for r in db.query(contains.format(prop))] == [0, 1, 2, 3], prop
            found = db.query("CALL fts.search('S', 'text', 'def') YIELD node RETURN node.i AS i")
            assert sorted(r["i"] for r in found) == [0, 1, 2, 3]


def older_file(path, write):
    """A file as an earlier build left it: `write(db)` stores the graph, then its trigram rows
    are cut at the first NUL and the key that says they are whole is gone."""
    with _tessaryn.Database(path) as db:
        write(db)
    subprocess.run([sys.executable, "-c", CUT_ROWS, path], check=True)


def example(kind, nodes=((1, "abc\x00tail"), (2, "tail"))):
    def write(db):
        with db.begin_write() as tx:
            getattr(tx, kind)("L", "t")
            tx.batch_create_nodes("L", [{"id": i, "t": t} for i, t in nodes])
    return write


# Runs the statements of stdin ([text, params] as JSON) on the file of argv[1], each three times
# on one connection, and prints their rows. With argv[2] "read-only" it runs without write access
# to the file (as nobody, where it starts as root, who writes to any file); with "file-size limit"
# its files may not grow past 4 KB.
ANSWERS = """
import json, os, resource, signal, sys, _tessaryn
if sys.argv[2] == "read-only" and os.geteuid() == 0:
    os.setgid(65534)
    os.setuid(65534)
if sys.argv[2] == "file-size limit":
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.RLIM_INFINITY))
statements = json.load(sys.stdin)
db = _tessaryn.Database(sys.argv[1])
print(json.dumps([[db.query(text, params) for _ in range(3)] for text, params in statements]))
"""


@contextlib.contextmanager
def unwritable(path, how):
    """The file cannot be written meanwhile: made read-only, or its write lock held by another
    process."""
    if how not in ("read-only", "locked"):
        yield
        return
    if how == "read-only":
        os.chmod(path, 0o444)
        try:
            yield
        finally:
            os.chmod(path, 0o644)
        return
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, path, "new file"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "holding\n"
        yield
        holder.communicate("\n", timeout=30)
    finally:
        holder.kill()


def answers(path, how, statements):
    """The rows of each statement, read three times over on one connection that cannot write."""
    with unwritable(path, how):
        done = subprocess.run([sys.executable, "-c", ANSWERS, path, how], check=True, text=True,
                              input=json.dumps(statements), capture_output=True)
    return json.loads(done.stdout)


@pytest.fixture
def shared_dir():
    """A folder that another user may write, for a child that gives up root."""
    folder = tempfile.mkdtemp()
    os.chmod(folder, 0o777)
    yield folder
    shutil.rmtree(folder)


EXAMPLE = [
    ("MATCH (n:L) WHERE n.t CONTAINS 'tail' RETURN collect(n.id) AS ids", [1, 2]),
    ("MATCH (n:L) WHERE n.t ENDS WITH 'ail' RETURN collect(n.id) AS ids", [1, 2]),
    ("MATCH (n:L) WHERE n.t STARTS WITH 'abc' RETURN collect(n.id) AS ids", [1]),
    ("MATCH (n:L) WHERE n.t = $whole RETURN collect(n.id) AS ids", [1]),
    ("MATCH (n:L) WHERE n.t CONTAINS 'il' OR n.t ENDS WITH 'tail' RETURN collect(n.id) AS ids",
     [1, 2]),
    # Best first, as the file ranks them once whole: the shorter text first.
    ("CALL fts.search('L', 't', 'tail') YIELD node RETURN collect(node.id) AS ids", [2, 1]),
    ("CALL fts.search('L', 't', 'abc NOT tail') YIELD node RETURN collect(node.id) AS ids", []),
]
LOWERED = [
    ("MATCH (n:L) WHERE toLower(n.t) CONTAINS 'tail' RETURN collect(n.id) AS ids", [1, 2]),
    ("MATCH (n:L) WHERE toLower(n.t) ENDS WITH 'ail' RETURN collect(n.id) AS ids", [1, 2]),
    ("CALL fts.search('L', 't', 'TAIL') YIELD node RETURN collect(node.id) AS ids", [2, 1]),
]


@pytest.mark.parametrize("how", ["read-only", "locked"])
@pytest.mark.parametrize("kind", ["create_fulltext_index", "create_fulltext_index_ci"])
def test_rows_cut_by_an_earlier_build_are_read_whole_where_the_open_cannot_write(
        shared_dir, kind, how):
    path = os.path.join(shared_dir, "older.db")
    older_file(path, example(kind))
    cases = EXAMPLE + (LOWERED if kind == "create_fulltext_index_ci" else [])
    found = answers(path, how, [[text, {"whole": "abc\x00tail"}] for text, _ in cases])
    for (text, due), runs in zip(cases, found):
        assert runs == [[{"ids": due}]] * 3, text
    # A later open that can write indexes them again.
    with _tessaryn.Database(path) as db:
        assert db.query("MATCH (n:L) WHERE n.t CONTAINS 'tail' RETURN collect(n.id) AS ids") == [
            {"ids": [1, 2]}]
    assert whole_key(path)


def test_a_connection_notices_when_another_makes_the_file_whole(shared_dir):
    path = os.path.join(shared_dir, "older.db")
    older_file(path, example("create_fulltext_index"))
    query = EXAMPLE[0][0]
    with unwritable(path, "locked"):
        early = WorkCounter(lambda: _tessaryn.Database(path))
        assert early.db.query(query) == [{"ids": [1, 2]}]
    _tessaryn.Database(path).close()
    assert whole_key(path)
    # Once it has read that the file is whole, it trusts the index as a connection opened now.
    later = WorkCounter(lambda: _tessaryn.Database(path))
    for counter in (early, later):
        assert counter.db.query(query) == [{"ids": [1, 2]}]
    assert early.work(lambda: early.db.query(query)) == later.work(lambda: later.db.query(query))
    early.db.close()
    later.db.close()


def whole_key(path):
    with sqlite3.connect(path) as conn:
        return conn.execute("SELECT count(*) FROM metadata WHERE key = 'fts_texts_whole'"
                            ).fetchone()[0] == 1


@pytest.mark.parametrize("seed", [1, 2])
@pytest.mark.parametrize("kind", ["create_fulltext_index", "create_fulltext_index_ci"])
def test_cut_rows_differential(shared_dir, kind, seed):
    # The texts of the differential above, written by an earlier build to :S, which has the
    # index, and to :Plain, which has none; read while the file cannot be written.
    rng = random.Random(seed)
    texts = nul_texts(rng)
    path = os.path.join(shared_dir, "older.db")

    def write(db):
        with db.begin_write() as tx:
            getattr(tx, kind)("S", "t")
            for label in ("S", "Plain"):
                tx.batch_create_nodes(label, [{"i": i, "t": t} for i, t in enumerate(texts)])
    older_file(path, write)

    forms = ["n.t CONTAINS $q", "n.t STARTS WITH $q", "n.t ENDS WITH $q", "n.t = $q",
             "toLower(n.t) CONTAINS toLower($q)", "toLower(n.t) ENDS WITH toLower($q)"]
    statements, searches = [], []
    for search in search_texts(rng, texts):
        for form in forms:
            for label in ("S", "Plain"):
                statements.append([f"MATCH (n:{label}) WHERE {form} RETURN n.i AS i ORDER BY i",
                                   {"q": search}])
        if "\x00" not in search and '"' not in search and len(search) >= 3:
            searches.append(search)
    for search in searches:
        statements.append(["CALL fts.search('S', 't', $q) YIELD node RETURN node.i AS i",
                           {"q": '"' + search + '"'}])
    found = answers(path, ["read-only", "locked"][seed % 2], statements)
    filters = len(statements) - len(searches)
    for k in range(0, filters, 2):
        assert found[k] == found[k + 1], statements[k]
    for search, runs in zip(searches, found[filters:]):
        for rows in runs:
            assert sorted(r["i"] for r in rows) == fts_model(kind, texts, search), search


# 401 nodes, as in the report of the fault: the example and texts cut near their start.
PADDED = [(1, "abc\x00tail"), (2, "tail")] + [(i, f"{i}\x00" + "pad " * 60)
                                                 for i in range(3, 402)]


@pytest.mark.parametrize("case", ["full disk", "file-size limit", "damaged index"])
def test_an_open_that_cannot_index_again_opens_and_answers(request, shared_dir, case):
    path = os.path.join(shared_dir, "older.db")
    older_file(path, example("create_fulltext_index", PADDED))
    folder = shared_dir
    if case == "full disk":
        folder = request.getfixturevalue("small_disk")
        path = shutil.copy(path, folder)
    statements = [["MATCH (n:L) RETURN count(n) AS c", {}]]
    if case == "damaged index":
        with sqlite3.connect(path) as conn:
            conn.execute('UPDATE "node_fts$L$t_data" SET block = zeroblob(length(block))')
    else:
        statements.append([EXAMPLE[0][0], {}])
    # Another connection keeps the file open, so its side files stay.
    other = sqlite3.connect(path)
    other.execute("SELECT count(*) FROM nodes").fetchall()
    ballast = os.path.join(folder, "ballast")
    if case == "full disk":
        with open(ballast, "wb") as out:
            out.write(b"\0" * (shutil.disk_usage(folder).free - 40 * 1024))
    try:
        found = answers(path, case, statements)
    finally:
        other.close()
        if os.path.exists(ballast):
            os.unlink(ballast)
    assert found[0] == [[{"c": 401}]] * 3
    if case != "damaged index":
        assert found[1] == [[{"ids": [1, 2]}]] * 3
        assert not whole_key(path)
        with _tessaryn.Database(path) as db:
            assert db.query(EXAMPLE[0][0]) == [{"ids": [1, 2]}]
        assert whole_key(path)


# Another process's writes with a busy timeout of 5 s, one every 20 ms, until stdin closes; it fails on the first write that fails. Through SQLite, so that its own open does
# not index the rows again.
WRITER = """
import sqlite3, sys, threading, time
conn = sqlite3.connect(sys.argv[1], timeout=5, isolation_level=None)
conn.execute("CREATE TABLE IF NOT EXISTS w (x)")
done = threading.Event()
threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
print("writing", flush=True)
while not done.is_set():
    conn.execute("BEGIN IMMEDIATE")
    conn.execute("INSERT INTO w VALUES (1)")
    conn.execute("COMMIT")
    time.sleep(0.02)
"""

# Opens the file of argv[1] and prints the growth of the resident peak meanwhile, in megabytes.
OPEN_PEAK = """
import sys, _tessaryn
from memory_child import peak_growth
db, grown = peak_growth(lambda: _tessaryn.Database(sys.argv[1]))
print(grown)
"""


def test_an_open_indexes_many_cut_texts_again_in_pieces(shared_dir):
    # 1,500 texts of 4 KB, every one cut: 6 MB that an open that held them at once would hold.
    path = os.path.join(shared_dir, "older.db")
    older_file(path, example("create_fulltext_index_ci", [(1, "abc\x00tail"), (2, "tail")] + [
        (i, f"{i}\x00" + "ab" * 2048) for i in range(3, 1503)]))
    opens = 0
    while not whole_key(path):
        assert opens < 200, "the texts were never all indexed again"
        writer = subprocess.Popen([sys.executable, "-c", WRITER, path], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        try:
            assert writer.stdout.readline() == "writing\n"
            opened = subprocess.run([sys.executable, "-c", OPEN_PEAK, path], env=measuring_env(),
                                    check=True, capture_output=True, text=True)
            writer.stdin.close()
            assert writer.wait(timeout=60) == 0
        finally:
            writer.kill()
        # The same at each open, far below what an open that held every cut text grew (41 MB):
        # a piece and the open's own cache take about 5 MB, 8 under the sanitizers.
        assert float(opened.stdout) < 16, opens
        opens += 1
    with _tessaryn.Database(path) as db:
        for _ in range(2):
            assert db.query(LOWERED[0][0]) == [{"ids": [1, 2]}]
            assert db.query("MATCH (n:L) WHERE n.t ENDS WITH 'abab' RETURN count(n) AS c") == [
                {"c": 1500}]
