"""Property names kept for the engine's hidden row columns: the batch methods refuse them before
writing anything, and a file that holds one from before still opens, reads and takes writes."""

import sqlite3

import msgpack
import pytest

import _tessaryn

RESERVED = ["__id", "__labels", "__label", "__src", "__dst", "__type", "__edge_seq", "__deleted",
            "__fts_score"]


def dump(path):
    conn = sqlite3.connect(path)
    try:
        names = [n for (n,) in conn.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
        return {name: conn.execute(f'SELECT * FROM "{name}" ORDER BY 1').fetchall()
                for name in names}
    finally:
        conn.close()


@pytest.mark.parametrize("name", RESERVED)
def test_batch_methods_refuse_reserved_names(tmp_path, name):
    path = str(tmp_path / "graph.db")
    db = _tessaryn.Database(path)
    try:
        with db.begin_write() as tx:
            tx.batch_create_nodes("P", [{"k": 1}, {"k": 2}])
        before = dump(path)
        message = f"^invalid name '{name}': reserved for the engine's own use"
        with db.begin_write() as tx:
            with pytest.raises(_tessaryn.KestrumError, match=message):
                tx.batch_create_nodes("P", [{"k": 3}, {"k": 4, name: 1}])
            with pytest.raises(_tessaryn.KestrumError, match=message):
                tx.batch_create_edges("T", [(1, 2, {}), (2, 1, {name: None})])
            assert tx.batch_create_nodes("P", [{"__" + name.strip("_") + "_x": 1}]) == [3]
            tx.rollback()
        assert dump(path) == before
    finally:
        db.close()


def rename_key(path):
    conn = sqlite3.connect(path)
    conn.execute("UPDATE nodes SET value = CAST(replace(CAST(value AS TEXT), '__xd', '__id') "
                 "AS BLOB)")
    conn.commit()
    conn.close()


def tables_keys(path):
    """The property keys of every stored node, read from the file."""
    conn = sqlite3.connect(path)
    try:
        return [sorted(msgpack.unpackb(value)[1]) for (value,) in
                conn.execute("SELECT value FROM nodes ORDER BY key")]
    finally:
        conn.close()


# A node stored with a reserved name before they were refused: its record is made here by hand,
# renaming a key of the same length in the stored bytes.
def test_file_written_before_still_reads_and_takes_writes(tmp_path):
    path = str(tmp_path / "graph.db")
    db = _tessaryn.Database(path)
    db.execute("CREATE (:A {__xd: 'mine', k: 1})")
    db.close()
    rename_key(path)

    db = _tessaryn.Database(path)
    try:
        assert db.query("MATCH (n:A) RETURN n.k AS k, n.__id = id(n) AS own") == [
            {"k": 1, "own": True}]
        # Writes rewrite the record with the old key in it; its name stays the hidden column's.
        assert db.execute("MATCH (n:A) SET n.k = 2, n += {j: 3} RETURN n.__id = id(n) AS own, "
                          "properties(n) AS p") == [{"own": True, "p": {"k": 2, "j": 3}}]
        assert db.execute("MATCH (n:A) SET n = {k: 4} RETURN n.__id = id(n) AS own") == [
            {"own": True}]
        assert tables_keys(path) == [["k"]]
        db.execute("CREATE (:A {__xd: 'mine'})")
        db.close()
        rename_key(path)
        db = _tessaryn.Database(path)
        db.execute("MATCH (n:A) REMOVE n.__id SET n.k = 5")
        assert tables_keys(path) == [["k"], ["k"]]
    finally:
        db.close()
