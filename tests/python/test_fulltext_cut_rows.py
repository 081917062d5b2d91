"""A file whose trigram rows an earlier build cut at a NUL, while it is not yet whole (the write
lock held by another process, the re-index at open part done, temporary storage scarce): each
served text form costs what it costs on the file made whole, fts.search ranks as the whole file
ranks, and the re-index at open holds the write lock only a moment at a time."""

import json
import os
import random
import shutil
import sqlite3
import subprocess
import sys

import pytest

import _tessaryn
from costs import WorkCounter
from test_fulltext_nul import CUT_ROWS, HOLDER, unwritable, whole_key
from test_storage_errors import small_disk  # noqa: F401 (a fixture)

# Makes whole, as the re-index at open does, the cut rows of argv[1] whose id argv[2] divides:
# a file that an open left part done.
PART_MENDED = """
import sqlite3, sys
conn = sqlite3.connect(sys.argv[1])
for (table,) in conn.execute("SELECT name FROM sqlite_master WHERE name LIKE 'node_fts$%' "
                             "AND sql LIKE 'CREATE VIRTUAL TABLE%'").fetchall():
    rows = conn.execute(f'SELECT rowid, CAST(content AS BLOB) FROM "{table}" '
                        "WHERE instr(CAST(content AS BLOB), x'00') > 0").fetchall()
    for rowid, text in rows:
        if rowid % int(sys.argv[2]) == 0:
            conn.execute(f'DELETE FROM "{table}" WHERE rowid = ?', (rowid,))
            conn.execute(f'INSERT INTO "{table}" (rowid, content) VALUES (?, CAST(? AS TEXT))',
                         (rowid, text.replace(b"\\0", bytes.fromhex("f4908080"))))
conn.commit()
"""


def older_and_whole(folder, kind, texts):
    """An older file holding `texts` under :L(t), cut where they hold a NUL, and its twin made
    whole by an open."""
    older, whole = os.path.join(folder, "older.db"), os.path.join(folder, "whole.db")
    with _tessaryn.Database(older) as db:
        with db.begin_write() as tx:
            getattr(tx, kind)("L", "t")
            tx.batch_create_nodes("L", [{"i": i, "t": t} for i, t in enumerate(texts)])
    subprocess.run([sys.executable, "-c", CUT_ROWS, older], check=True)
    shutil.copy(older, whole)
    # Each open re-indexes for a bounded time and leaves the rest to later opens (a slow build
    # may need several).
    for _ in range(100):
        _tessaryn.Database(whole).close()
        if whole_key(whole):
            break
    assert whole_key(whole) and not whole_key(older)
    return older, whole


def counted(path, first):
    """A connection whose work is counted, every connection it opens included: its first
    statement runs inside the count's set-up, as that statement reads the cut rows once."""
    def opened():
        db = _tessaryn.Database(path)
        db.query(first)
        return db
    return WorkCounter(opened)


WORDS = ["alpha", "beta", "gamma", "delta", "omega", "sigma", "kappa", "theta"]


@pytest.mark.parametrize("size", [2000, 20000])
def test_each_served_form_costs_what_it_finds(tmp_path, size):
    rng = random.Random(size)
    texts = []
    for i in range(size):
        text = " ".join(rng.choice(WORDS) for _ in range(rng.randint(2, 10))) + f" u{i}x"
        texts.append(text[:5] + "\x00" + text[5:] if i % 50 == 0 else text)
    older, whole = older_and_whole(str(tmp_path), "create_fulltext_index", texts)
    one = f"u{size // 2}x"
    forms = [
        ("MATCH (n:L) WHERE n.t CONTAINS $q RETURN n.i AS i", {"q": one}),
        ("MATCH (n:L) WHERE n.t CONTAINS $q RETURN n.i AS i", {"q": f"u{size // 2 + 50}x"}),
        ("MATCH (n:L) WHERE n.t STARTS WITH $q RETURN n.i AS i ORDER BY i",
         {"q": texts[size // 2 + 50][:12]}),
        ("MATCH (n:L) WHERE n.t = $q RETURN n.i AS i", {"q": texts[size // 2 + 50]}),
        ("CALL fts.search('L', 't', $q) YIELD node, score RETURN node.i AS i, score",
         {"q": f"u{size // 2 + 50}x OR u{size // 2}x"}),
    ]
    first = "MATCH (n:L) WHERE n.t CONTAINS 'u1x' RETURN n.i AS i"
    made_whole = counted(whole, first)
    with unwritable(older, "locked"):
        not_whole = counted(older, first)
        for statement, params in forms:
            due, work = made_whole.work(lambda: made_whole.db.query(statement, params))
            rows, cost = not_whole.work(lambda: not_whole.db.query(statement, params))
            assert rows == due, statement
            assert cost.within(work, 2), (statement, cost, work)
    # Another connection's commit, here an earlier build's that cuts one more text, is seen.
    seven = not_whole.db.query("MATCH (n:L {i: 7}) RETURN id(n) AS id")[0]["id"]
    with sqlite3.connect(older) as conn:
        conn.execute('UPDATE "node_fts$L$t" SET content = ? WHERE rowid = ?',
                     (texts[7][:3] + "\0" + texts[7][3:], seven))
    assert not_whole.db.query("MATCH (n:L) WHERE n.t CONTAINS 'u7x' RETURN n.i AS i") == [
        {"i": 7}]
    not_whole.db.close()
    made_whole.db.close()


def searches(rng, texts, count):
    """FTS5 queries of one or two phrases cut from the texts, in each way phrases combine."""
    pieces = [t.replace("\x00", "")[s:s + rng.randint(3, 6)]
              for t in texts for s in [rng.randrange(max(1, len(t) - 3))]]
    pieces = [p for p in pieces if len(p) >= 3]

    def phrase():
        return '"' + rng.choice(pieces).replace('"', '""') + '"'
    forms = ["{}", "{} OR {}", "{} AND {}", "{} NOT {}", "NEAR({} {}, 4)", "{} {}", "{} OR {} OR {}"]
    return [rng.choice(forms).format(phrase(), phrase(), phrase()) for _ in range(count)]


# Runs fts.search for each query of stdin (JSON) on the file of argv[1] and prints each answer.
SEARCHES = """
import json, sys, _tessaryn
db = _tessaryn.Database(sys.argv[1])
statement = "CALL fts.search('L', 't', $q) YIELD node, score RETURN node.i AS i, score"
print(json.dumps([db.query(statement, {"q": q}) for q in json.load(sys.stdin)]))
"""


def search_all(path, queries):
    done = subprocess.run([sys.executable, "-c", SEARCHES, path], check=True, text=True,
                          input=json.dumps(queries), capture_output=True)
    return json.loads(done.stdout)


@pytest.mark.parametrize("seed", [1, 2, 3])
@pytest.mark.parametrize("kind", ["create_fulltext_index", "create_fulltext_index_ci"])
def test_fts_search_ranks_as_the_whole_file(tmp_path, kind, seed):
    # Rows, scores and their order equal the whole file's, locked and part mended, over several
    # opens of each.
    rng = random.Random(seed)
    alphabet = "abcAB \x00" if seed % 2 else "ab c\x00d"
    texts = ["".join(rng.choice(alphabet) for _ in range(rng.randint(0, 40)))
             for _ in range(rng.randint(40, 400))]
    older, whole = older_and_whole(str(tmp_path), kind, texts)
    queries = searches(rng, texts, 150)
    due = search_all(whole, queries)
    assert sum(1 for rows in due if len(rows) > 3) > 20
    for opened in range(2):
        with unwritable(older, "locked"):
            for query, rows, found in zip(queries, due, search_all(older, queries)):
                assert found == rows, (opened, query)
    subprocess.run([sys.executable, "-c", PART_MENDED, older, "2"], check=True)
    with unwritable(older, "locked"):
        for query, rows, found in zip(queries, due, search_all(older, queries)):
            assert found == rows, ("part mended", query)


# Runs a CONTAINS and fts.search on the file of argv[1] with temporary storage limited as argv[2]
# says, and prints each answer or the error's text.
LIMITED = """
import json, os, resource, signal, sys, _tessaryn
if sys.argv[2] == "file-size limit":
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (256 * 1024, resource.RLIM_INFINITY))
db = _tessaryn.Database(sys.argv[1])
out = []
for statement in json.load(sys.stdin):
    try:
        out.append(db.query(statement))
    except _tessaryn.KestrumError as e:
        out.append(str(e))
print(json.dumps(out))
"""


def test_fts_search_where_temporary_storage_cannot_grow(tmp_path, small_disk):  # noqa: F811
    # 3,000 texts, 2,400 of 1 KB holding a NUL: their whole copy takes about 3 MB.
    texts = [f"t{i} " + ("x\x00" if i < 2400 else "") + f"word{i % 7} " * (130 if i < 2400 else 3)
             for i in range(3000)]
    older, whole = older_and_whole(str(tmp_path), "create_fulltext_index", texts)
    statements = ["MATCH (n:L) WHERE n.t CONTAINS 'word3' RETURN count(n) AS c",
                  "CALL fts.search('L', 't', 'word3') YIELD node, score "
                  "RETURN node.i AS i, score LIMIT 20"] * 2
    due = [_tessaryn.Database(whole).query(s) for s in statements]
    tmpdir = small_disk / "tmp"
    tmpdir.mkdir()
    ballast = small_disk / "ballast"
    ballast.write_bytes(b"\0" * (shutil.disk_usage(small_disk).free - 512 * 1024))
    for how, env in [("file-size limit", None), ("small SQLITE_TMPDIR",
                                                dict(os.environ, SQLITE_TMPDIR=str(tmpdir)))]:
        with unwritable(older, "locked"):
            done = subprocess.run([sys.executable, "-c", LIMITED, older, how], env=env,
                                  check=True, text=True, capture_output=True,
                                  input=json.dumps(statements))
        found = json.loads(done.stdout)
        for statement, rows, answer in zip(statements, due, found):
            if statement.startswith("CALL") and isinstance(answer, str):
                # The copy was refused: the error says so and what makes the file whole.
                assert "temporary copy, which could not be made" in answer, how
                assert "an open that can write the file indexes these rows again" in answer
            else:
                assert answer == rows, (how, statement)


# Cuts again, as an earlier build wrote them, the rows of argv[1] whose text holds a NUL.
CUT_AGAIN = """
import sqlite3, sys
conn = sqlite3.connect(sys.argv[1])
table = "node_fts$L$t"
rows = conn.execute(f'SELECT rowid, CAST(content AS BLOB) FROM "{table}" '
                    "WHERE instr(CAST(content AS BLOB), x'f4908080') > 0").fetchall()
for rowid, text in rows:
    conn.execute(f'DELETE FROM "{table}" WHERE rowid = ?', (rowid,))
    conn.execute(f'INSERT INTO "{table}" (rowid, content) VALUES (?, ?)',
                 (rowid, text.replace(bytes.fromhex("f4908080"), b"\\0").decode()))
conn.execute("DELETE FROM metadata WHERE key = 'fts_texts_whole'")
conn.commit()
"""

# Another process's writes through SQLite with a busy timeout of 50 ms, one every 5 ms until
# stdin closes; prints how many were refused.
WRITER = """
import sqlite3, sys, threading, time
conn = sqlite3.connect(sys.argv[1], timeout=0.05, isolation_level=None)
conn.execute("CREATE TABLE IF NOT EXISTS w (x)")
done = threading.Event()
threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
print("writing", flush=True)
refused = 0
while not done.is_set():
    try:
        conn.execute("BEGIN IMMEDIATE")
        conn.execute("INSERT INTO w VALUES (1)")
        conn.execute("COMMIT")
    except sqlite3.OperationalError:
        refused += 1
    time.sleep(0.005)
print(refused)
"""


def test_the_reindex_holds_the_write_lock_a_moment_at_a_time(tmp_path):
    # 150,000 texts of 100 bytes, NULs in the last few only: an open reads every row to find
    # them, which takes far longer than the 50 ms the writer waits, but with the lock held only
    # while it writes them again.
    path = str(tmp_path / "older.db")
    count = 150_000
    texts = [f"{i:08d} " + "lorem ipsum dolor " * 5 for i in range(count)]
    for i in range(count - 5, count):
        texts[i] = texts[i][:20] + "\x00" + texts[i][20:]
    with _tessaryn.Database(path) as db:
        with db.begin_write() as tx:
            tx.create_fulltext_index("L", "t")
            tx.batch_create_nodes("L", [{"t": t} for t in texts])
    subprocess.run([sys.executable, "-c", CUT_AGAIN, path], check=True)
    assert not whole_key(path)
    writer = subprocess.Popen([sys.executable, "-c", WRITER, path], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        assert writer.stdout.readline() == "writing\n"
        # An open whose piece meets the writer's lock leaves the rest to a later open.
        for _ in range(100):
            _tessaryn.Database(path).close()
            if whole_key(path):
                break
        refused, _ = writer.communicate("", timeout=60)
    finally:
        writer.kill()
    assert whole_key(path)
    assert int(refused) == 0
    with _tessaryn.Database(path) as db:
        assert db.query("MATCH (n:L) WHERE n.t CONTAINS 'm dolor lorem' RETURN count(n) AS c"
                        ) == [{"c": count}]
