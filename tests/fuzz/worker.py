"""A fuzz worker: a child process that runs inputs against a small graph and reports how each
ended. It reads requests from stdin and answers on stdout (length-prefixed pickles); anything
else it prints goes to stderr. A crash or a hang shows in the parent as a dead or silent pipe.

After every input the handle must still answer a trivial query outside any transaction. A
statement that fails must leave nothing behind: after a failed `execute`, and after the commit
that follows a failed statement in a write transaction, the file's tables must hold what they held
before. A statement that wrote is followed by a fresh copy of the graph, so every input starts
from the same file.
"""
import faulthandler
import hashlib
import os
import pickle
import resource
import shutil
import sqlite3
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import inputs  # noqa: E402

import _tessaryn  # noqa: E402

# The failures a caller may see: the module's own classes and the built-in errors its calling
# protocol and conversions raise (RecursionError for values nested too deep). MemoryError is what
# an answer larger than the worker's memory limit gives (a long list parameter multiplied by a
# comprehension); the pass lists each one, since a wrongly sized allocation would look the same.
ALLOWED = (_tessaryn.KestrumError, ValueError, TypeError, OverflowError, RecursionError,
           MemoryError)

GRAPH = """
CREATE (ann:Person {name: 'Ann', age: 31, bio: 'likes graphs and Tea', tags: ['a', 'b'],
                    born: date('1993-04-05'), score: 0.5}),
       (bob:Person:P {name: 'Bob', age: 42, bio: 'Bob builds', x: 1, i: 1}),
       (cy:Person {name: 'Cy', age: -1, score: 1e308}),
       (dee:Person {name: 'Dée', age: 9223372036854775807, bio: ''}),
       (ber:City {name: 'Berlin', x: -0.0}), (par:City {name: 'Paris'}),
       (d1:Doc {body: 'the quick brown fox', title: 'Fox', name: 'd1'}),
       (d2:Doc {body: 'lazy dogs sleep', title: 'Dogs', name: 'd2'}),
       (a:A {i: 0, w: 1}), (b:B {i: 1, w: 2}), (n:N {x: [1, [2, 3]], a: {k: 1}}),
       (l:L:X {x: 'x', name: 'l'}), (m:Movie {name: 'M', score: 7}), (empty),
       (ann)-[:KNOWS {w: 1}]->(bob), (bob)-[:KNOWS {w: 2}]->(cy), (cy)-[:KNOWS]->(dee),
       (ann)-[:KNOWS {w: 3}]->(bob), (dee)-[:KNOWS]->(ann), (ann)-[:FOLLOWS]->(ann),
       (ann)-[:LIVES_IN]->(ber), (bob)-[:LIVES_IN {since: 2001}]->(par),
       (a)-[:R {w: 1}]->(b), (b)-[:R]->(a), (a)-[:N]->(n), (n)-[:X]->(l), (l)-[:R]->(a),
       (bob)-[:LIKES {score: 5}]->(m), (d1)-[:R]->(d2)
"""


def build_graph(path):
    """Writes the small graph the inputs run on to a new file at `path`."""
    db = _tessaryn.Database(path)
    with db.begin_write() as tx:
        tx.create_index("Person", "name")
        tx.create_index("Person", "age")
        tx.create_composite_index("Person", ["name", "age"])
        tx.create_fulltext_index("Doc", "body")
        tx.create_fulltext_index_ci("Person", "bio")
        tx.create_fulltext_index_word("Doc", "title")
        tx.execute(GRAPH)
    db.close()


def tables_digest(path):
    """A digest of every stored table of the file (full-text shadow tables included)."""
    digest = hashlib.sha256()
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as conn:
        names = [r[0] for r in conn.execute(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL%'"
            " ORDER BY name")]
        for name in names:
            digest.update(name.encode())
            for row in conn.execute(f'SELECT * FROM "{name}"'):
                digest.update(repr(row).encode())
    conn.close()
    return digest.hexdigest()


def run_one(db, mode, text, params):
    """Runs one input; returns its rows or raises its failure. A failed statement in a write
    transaction is followed by a commit, which must write nothing."""
    if mode == "query":
        return db.query(text, params)
    if mode == "execute":
        return db.execute(text, params)
    if mode == "write_tx":
        tx = db.begin_write()
        try:
            rows = tx.execute(text, params)
        except BaseException:  # noqa: B036
            tx.commit()
            raise
        tx.rollback()
        return rows
    tx = db.begin_read()
    try:
        return tx.query(text, params)
    finally:
        tx.commit()


def describe_exception(exc):
    cls = type(exc)
    return f"{cls.__module__}.{cls.__qualname__}", str(exc)[:600]


def handle_one(state, request):
    index, mode, text, recipe = request
    outcome = {"index": index, "status": "ok"}
    start = time.process_time()
    wrote = False
    try:
        params = inputs.build_params(recipe)
        rows = run_one(state["db"], mode, text, params)
        outcome["cpu"] = time.process_time() - start
        wrote = mode == "execute"
        if not isinstance(rows, list) or not all(isinstance(r, dict) for r in rows):
            outcome.update(status="bad result", detail=repr(rows)[:600])
        else:
            outcome["rows"] = len(rows)
    except BaseException as exc:  # noqa: B036 - the fatal-error class derives from BaseException
        outcome["cpu"] = time.process_time() - start
        name, message = describe_exception(exc)
        outcome.update(status="error" if isinstance(exc, ALLOWED) else "bad error",
                       error=name, detail=message)
        if mode in ("execute", "write_tx") and tables_digest(state["path"]) != state["digest"]:
            outcome.update(status="failure wrote", detail=f"{name}: {message}")
            wrote = True
    # The handle must be usable again, outside any transaction.
    try:
        answer = state["db"].query("RETURN 1 AS one")
        if answer != [{"one": 1}]:
            raise AssertionError(f"RETURN 1 answered {answer!r}")
    except BaseException as exc:  # noqa: B036
        name, message = describe_exception(exc)
        outcome.update(status="handle broken", error=name, detail=message)
        wrote = True
    if wrote:
        fresh_copy(state)
    return outcome


def fresh_copy(state):
    if state.get("db") is not None:
        try:
            state["db"].close()
        except BaseException:  # noqa: B036 - a broken handle is replaced either way
            pass
    for suffix in ("", "-wal", "-shm"):
        try:
            os.remove(state["path"] + suffix)
        except FileNotFoundError:
            pass
    shutil.copyfile(state["template"], state["path"])
    state["db"] = _tessaryn.Database(state["path"])


def read_message(stream):
    header = stream.read(4)
    if len(header) < 4:
        return None
    (size,) = struct.unpack("<I", header)
    return pickle.loads(stream.read(size))


def write_message(stream, message):
    data = pickle.dumps(message)
    stream.write(struct.pack("<I", len(data)) + data)
    stream.flush()


def main():
    template, path, memory_limit = sys.argv[1], sys.argv[2], int(sys.argv[3])
    faulthandler.enable()  # a crash leaves the Python stack in the worker's log
    if memory_limit:
        resource.setrlimit(resource.RLIMIT_AS, (memory_limit, memory_limit))
    requests, answers = sys.stdin.buffer, sys.stdout.buffer
    sys.stdout = sys.stderr
    state = {"template": template, "path": path, "db": None, "digest": tables_digest(template)}
    fresh_copy(state)
    write_message(answers, "ready")
    while (request := read_message(requests)) is not None:
        write_message(answers, handle_one(state, request))


if __name__ == "__main__":
    main()
