"""The Database class: opening, argument errors, closing, snapshots."""
import json
import os
import pathlib
import shutil
import sqlite3
import subprocess
import sys
import tempfile

import pytest

import _tessaryn


def test_new_file_in_current_directory_shows_absolute_path(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    db = _tessaryn.Database("graph.db")
    assert repr(db) == f"Database('{os.path.realpath(tmp_path / 'graph.db')}')"
    assert (tmp_path / "graph.db").exists()
    other = _tessaryn.Database("./sub/../graph.db") if (tmp_path / "sub").mkdir() is None else None
    assert repr(other) == repr(db)
    other.close()
    db.close()


def test_memory_name_is_a_file_in_the_current_directory(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    db = _tessaryn.Database(":memory:")
    assert repr(db) == f"Database('{os.path.realpath(tmp_path / ':memory:')}')"
    db.execute("CREATE (:Kept)")
    db.close()
    again = _tessaryn.Database(":memory:")  # the same file
    assert again.query("MATCH (k:Kept) RETURN count(k) AS c") == [{"c": 1}]
    again.close()


def test_file_header_after_open(tmp_path):
    path = tmp_path / "graph.db"
    _tessaryn.Database(str(path)).close()
    conn = sqlite3.connect(path)
    assert conn.execute("PRAGMA application_id").fetchone()[0] == 0x5453524E
    assert conn.execute("PRAGMA user_version").fetchone()[0] == 1
    assert conn.execute("PRAGMA journal_mode").fetchone()[0] == "wal"
    conn.close()


def test_foreign_file_is_refused(tmp_path):
    path = tmp_path / "foreign.db"
    conn = sqlite3.connect(path)
    conn.execute("PRAGMA application_id = 305419896")
    conn.close()
    with pytest.raises(_tessaryn.StorageError) as err:
        _tessaryn.Database(str(path))
    assert str(err.value).startswith(
        "storage error: file is not a tessaryn database (application_id=0x12345678, "
        "expected 0x5453524e 'TSRN')\n  hint: ")


def test_path_without_file_name():
    with pytest.raises(ValueError) as err:
        _tessaryn.Database("")
    assert str(err.value) == "invalid path '': no filename"


def test_path_in_missing_directory(tmp_path):
    path = str(tmp_path / "missing" / "graph.db")
    with pytest.raises(ValueError) as err:
        _tessaryn.Database(path)
    assert str(err.value).startswith(f"invalid path '{path}': ")


@pytest.mark.parametrize("call, exc, message", [
    (lambda D: D(pathlib.Path("x.db")), TypeError,
     "argument 'path': 'PosixPath' object is not an instance of 'str'"),
    (lambda D: D(), TypeError, "Database.__new__() missing 1 required positional argument: 'path'"),
    (lambda D: D("x.db", 1, 2), TypeError,
     "Database.__new__() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda D: D("x.db", busy_timeout_ms=None), TypeError, "argument 'busy_timeout_ms': "),
    (lambda D: D("x.db", timeout=1), TypeError,
     "Database.__new__() got an unexpected keyword argument 'timeout'"),
    (lambda D: D("x.db", 2**32), OverflowError, "out of range integral type conversion attempted"),
    (lambda D: D("x.db", -1), OverflowError, ""),
])
def test_constructor_argument_errors(tmp_path, monkeypatch, call, exc, message):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(exc) as err:
        call(_tessaryn.Database)
    assert str(err.value).startswith(message)
    if exc is OverflowError:
        assert not str(err.value).startswith("argument")
    assert not (tmp_path / "x.db").exists()


def test_busy_timeout_accepts_bool(tmp_path):
    _tessaryn.Database(str(tmp_path / "x.db"), True).close()


@pytest.mark.parametrize("method", ["query", "execute"])
@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, "Database.{}() missing 1 required positional argument: 'cypher'"),
    ((1,), {}, "argument 'cypher': 'int' object is not an instance of 'str'"),
    (("RETURN 1", []), {}, "argument 'params': 'list' object is not an instance of 'dict'"),
    (("RETURN 1", None, 3), {},
     "Database.{}() takes from 1 to 2 positional arguments but 3 were given"),
    (("RETURN 1",), {"cypher": "x"}, "Database.{}() got multiple values for argument 'cypher'"),
    ((None,), {}, "argument 'cypher': 'None' is not an instance of 'str'"),
])
def test_query_argument_errors(db, method, args, kwargs, message):
    with pytest.raises(TypeError) as err:
        getattr(db, method)(*args, **kwargs)
    assert str(err.value) == message.format(method)


def test_closed_database(db):
    assert db.close() is None
    assert repr(db) == "Database(<closed>)"
    for call in (lambda: db.query("RETURN 1"), lambda: db.execute("RETURN 1"),
                 lambda: db.snapshot_to("/tmp/never")):
        with pytest.raises(RuntimeError, match="^database is closed$"):
            call()
    for call in (db.begin_read, db.begin_write):
        with pytest.raises(RuntimeError, match="^database is closed or already in a transaction$"):
            call()
    assert db.close() is None


def test_argument_errors_win_over_closed(db):
    db.close()
    with pytest.raises(TypeError):
        db.query(1)


def test_context_manager_closes_also_on_error(db):
    with pytest.raises(KeyError):
        with db as same:
            assert same is db
            raise KeyError("boom")
    assert repr(db) == "Database(<closed>)"
    assert db.__exit__(1, 2, 3) is False


def test_memory_databases(db):
    other = _tessaryn.Database.open_memory()
    assert repr(db) == repr(other) == "Database(':memory:')"
    other.close()


def test_snapshot(file_db, tmp_path):
    target = tmp_path / "snap.db"
    assert file_db.snapshot_to(str(target)) is None
    conn = sqlite3.connect(target)
    assert conn.execute("PRAGMA application_id").fetchone()[0] == 0x5453524E
    conn.close()
    _tessaryn.Database(str(target)).close()
    with pytest.raises(_tessaryn.StorageError) as err:
        file_db.snapshot_to(str(target))
    assert str(err.value) == (
        f"storage error: snapshot target already exists: {target}\n"
        "  hint: VACUUM INTO requires the destination path to not exist; pick a fresh path or "
        "delete it first")
    with pytest.raises(TypeError, match="^argument 'path': 'PosixPath' object is not"):
        file_db.snapshot_to(target)
    with pytest.raises(TypeError) as err:
        file_db.snapshot_to("a", "b")
    assert str(err.value) == "Database.snapshot_to() takes 1 positional arguments but 2 were given"


def test_snapshot_to_an_empty_path_is_refused(file_db):
    # SQLite would take "" for a temporary file and report success with no snapshot anywhere.
    with pytest.raises(_tessaryn.StorageError) as err:
        file_db.snapshot_to("")
    assert str(err.value) == "storage error: snapshot target path is empty"


def overwrite_later_pages(path):
    """Gives the database at `path` a table whose pages are then overwritten: the file still
    opens, but reading the whole of it fails."""
    conn = sqlite3.connect(path)
    conn.execute("CREATE TABLE filler(x)")
    conn.executemany("INSERT INTO filler VALUES (?)", [(bytes(500),)] * 200)
    conn.commit()
    conn.close()
    size = path.stat().st_size
    with open(path, "r+b") as f:
        f.seek(size // 2)
        f.write(b"\xff" * (size - size // 2))


def test_failed_snapshot_leaves_no_target_behind(file_db, tmp_path):
    source = tmp_path / "damaged.db"
    _tessaryn.Database(str(source)).close()
    overwrite_later_pages(source)
    target = tmp_path / "snap.db"
    damaged = _tessaryn.Database(str(source))
    with pytest.raises(_tessaryn.StorageError,
                       match="^storage error: database disk image is malformed$"):
        damaged.snapshot_to(str(target))
    damaged.close()
    assert list(tmp_path.glob("snap.db*")) == []
    # The path is free for the next snapshot, which opens as the healthy database's copy.
    assert file_db.snapshot_to(str(target)) is None
    conn = sqlite3.connect(target)
    assert conn.execute("PRAGMA application_id").fetchone()[0] == 0x5453524E
    tables = {name for (name,) in conn.execute("SELECT name FROM sqlite_master")}
    assert "nodes" in tables and "filler" not in tables
    conn.close()


# Opens the file of argv[1] as nobody where it starts as root (who writes to any file), runs the
# reads of argv[2] and then a write, and prints what each answered.
READ_AS_ANOTHER_USER = """
import json, os, sys, _tessaryn
if os.geteuid() == 0:
    os.setgid(65534)
    os.setuid(65534)
db = _tessaryn.Database(sys.argv[1])
answers = [db.query(text) for text in json.loads(sys.argv[2])]
try:
    db.execute("CREATE (:Written)")
    answers.append("written")
except _tessaryn.StorageError as error:
    answers.append(str(error))
print(json.dumps(answers))
"""

# A keyed read, a text test and a full-text search, with their answers on the snapshot.
SHARED_READS = [
    ("MATCH (p:P {i: 7}) RETURN p.t AS t", [{"t": "line 7 of the text"}]),
    ("MATCH (p:P) WHERE p.t CONTAINS 'line 1' RETURN p.i AS i ORDER BY i",
     [{"i": 1}, *({"i": i} for i in range(10, 20))]),
    ("CALL fts.search('P', 't', 'line') YIELD node RETURN count(node) AS n", [{"n": 40}]),
]


def test_a_snapshot_on_a_read_only_share_opens_for_reading(file_db):
    # The copy is in rollback mode: switching it to WAL at the open was refused as a write, so a
    # user who may not write the file could not open it at all.
    with file_db.begin_write() as tx:
        tx.batch_create_nodes("P", [{"i": i, "t": f"line {i} of the text"} for i in range(40)])
        tx.create_index("P", "i")
        tx.create_fulltext_index("P", "t")
    folder = tempfile.mkdtemp()  # in /tmp, which every user may pass through
    share = os.path.join(folder, "share")
    try:
        os.mkdir(share)
        snapshot = os.path.join(share, "graph.db")
        file_db.snapshot_to(snapshot)
        os.chmod(snapshot, 0o444)
        os.chmod(share, 0o555)
        os.chmod(folder, 0o755)
        child = subprocess.run(
            [sys.executable, "-c", READ_AS_ANOTHER_USER, snapshot,
             json.dumps([text for text, _ in SHARED_READS])],
            capture_output=True, text=True, timeout=60)
        assert (child.returncode, child.stderr) == (0, "")
        assert json.loads(child.stdout) == [
            *(rows for _, rows in SHARED_READS),
            "storage error: attempt to write a readonly database"]
        assert os.listdir(share) == ["graph.db"]
    finally:
        os.chmod(share, 0o755)
        shutil.rmtree(folder)


def test_path_with_nul_is_refused(tmp_path):
    with pytest.raises(_tessaryn.StorageError):
        _tessaryn.Database(str(tmp_path / "a\0b.db"))
    with pytest.raises(ValueError, match="NUL"):
        _tessaryn.Database(str(tmp_path / "a\0b" / "c.db"))
    db = _tessaryn.Database.open_memory()
    with pytest.raises(_tessaryn.StorageError, match="contains a NUL character$"):
        db.snapshot_to(str(tmp_path / "snap\0.db"))
    assert not (tmp_path / "snap").exists()
    db.close()
