"""Storage errors inside transactions (a file-size limit, a full disk) and locks held by another
process: a transaction that SQLite rolled back stays whole, and the handle goes on; an open waits
for a lock as long as its busy timeout says, and no longer."""
import contextlib
import gc
import os
import resource
import shutil
import signal
import subprocess
import sys
import threading
import time

import pytest

import _tessaryn

LOST = "^storage error: the transaction was rolled back by an earlier error: "
# Enough writes to pass a file-size limit two megabytes above the file mid-statement.
BIG = "UNWIND range(1, 60000) AS i CREATE (:F {pad: $p})"
PAD = {"p": "x" * 1000}


@contextlib.contextmanager
def file_size_limit(path, headroom):
    """Files of this process may not grow past `headroom` bytes above the size of `path`."""
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (os.path.getsize(path) + headroom, hard))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
        signal.signal(signal.SIGXFSZ, handler)


def labels(path):
    with _tessaryn.Database(path) as db:
        return sorted(r["l"] for r in db.query("MATCH (n) RETURN DISTINCT labels(n)[0] AS l"))


def fail_mid_transaction(tx, path):
    """A statement meets the limit; SQLite rolls the transaction back, and everything after it
    names that failure instead of running on its own."""
    tx.execute("CREATE (:A)")
    with file_size_limit(path, 2 * 1024 * 1024):
        with pytest.raises(_tessaryn.StorageError) as first:
            tx.execute(BIG, PAD)
    reason = str(first.value).removeprefix("storage error: ")
    for call in (lambda: tx.execute("CREATE (:C)"), lambda: tx.query("RETURN 1"),
                 lambda: tx.create_index("C", "p"), lambda: tx.batch_create_nodes("C", [{}]),
                 tx.commit):
        with pytest.raises(_tessaryn.StorageError, match=LOST) as later:
            call()
        assert str(later.value).endswith(reason)


def end_by_rollback(db, path):
    tx = db.begin_write()
    fail_mid_transaction(tx, path)
    assert tx.rollback() is None


def end_by_exit_with_the_error(db, path):
    with pytest.raises(_tessaryn.StorageError):
        with db.begin_write() as tx:
            tx.execute("CREATE (:A)")
            with file_size_limit(path, 2 * 1024 * 1024):
                tx.execute(BIG, PAD)


def end_by_exit_after_catching(db, path):
    # The exit's commit cannot keep anything: it raises, and gives the handle back all the same.
    with pytest.raises(_tessaryn.StorageError, match=LOST):
        with db.begin_write() as tx:
            fail_mid_transaction(tx, path)


def end_by_drop(db, path):
    tx = db.begin_write()
    fail_mid_transaction(tx, path)
    del tx
    gc.collect()  # the caught exceptions' frames may still hold it


@pytest.mark.parametrize("end", [end_by_rollback, end_by_exit_with_the_error,
                                 end_by_exit_after_catching, end_by_drop])
def test_transaction_rolled_back_by_a_storage_error_stays_whole(tmp_path, end):
    path = str(tmp_path / "limit.db")
    db = _tessaryn.Database(path)
    db.execute("CREATE (:Seed)")
    end(db, path)
    assert repr(db) != "Database(<closed>)"
    db.execute("CREATE (:D)")
    with db.begin_write() as tx:
        tx.execute("CREATE (:E)")
    db.close()
    assert labels(path) == ["D", "E", "Seed"]


@pytest.fixture
def small_disk(tmp_path):
    """A 4 MiB file system of its own, where the machine lets us mount one."""
    mount = tmp_path / "disk"
    mount.mkdir()
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", str(mount)],
                          capture_output=True)
    if done.returncode != 0:
        pytest.skip("cannot mount a small tmpfs here")
    try:
        yield mount
    finally:
        subprocess.run(["umount", "--lazy", str(mount)], check=True)


def test_full_disk_fails_the_transaction_and_the_handle_goes_on(small_disk):
    path = str(small_disk / "full.db")
    db = _tessaryn.Database(path)
    db.execute("CREATE (:Seed)")
    ballast = small_disk / "ballast"
    free = shutil.disk_usage(small_disk).free
    ballast.write_bytes(b"\0" * (free - 512 * 1024))
    tx = db.begin_write()
    tx.execute("CREATE (:A)")
    try:
        tx.execute("UNWIND range(1, 2000) AS i CREATE (:F {pad: $p})", PAD)
        tx.commit()
    except _tessaryn.StorageError:
        pass
    else:
        pytest.fail("a megabyte and more fitted into half a megabyte")
    # Whether SQLite ended the transaction or kept it, nothing runs outside it, and rollback
    # gives the handle back.
    with contextlib.suppress(_tessaryn.StorageError):
        tx.execute("CREATE (:C)")
    tx.rollback()
    ballast.unlink()
    db.execute("CREATE (:D)")
    db.close()
    assert labels(path) == ["D", "Seed"]


WRITER = """
import sys, _tessaryn
db = _tessaryn.Database(sys.argv[1])
tx = db.begin_write()
tx.execute("CREATE (:Uncommitted)")
print("holding", flush=True)
sys.stdin.readline()
tx.commit()
"""


def test_open_while_another_process_writes(tmp_path):
    path = str(tmp_path / "shared.db")
    with _tessaryn.Database(path) as db:
        db.execute("CREATE (:Seed)")
    writer = subprocess.Popen([sys.executable, "-c", WRITER, path], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        assert writer.stdout.readline() == "holding\n"
        db = _tessaryn.Database(path, busy_timeout_ms=50)
        assert db.query("MATCH (n) RETURN labels(n)[0] AS l") == [{"l": "Seed"}]
        with pytest.raises(_tessaryn.StorageError, match="database is locked"):
            db.begin_write()
        writer.stdin.write("\n")
        writer.stdin.flush()
        assert writer.wait(timeout=30) == 0
    finally:
        writer.kill()
    with db.begin_write() as tx:
        tx.execute("CREATE (:Mine)")
    db.close()
    assert labels(path) == ["Mine", "Seed", "Uncommitted"]



# Another process holds a lock that an open must wait for: an exclusive lock of an existing WAL
# file (in WAL mode only a connection in exclusive locking mode keeps readers out) or of a new
# file it is creating, or a read of a file in rollback-journal mode, which the switch to WAL must
# wait out. Held through SQLite itself (Python's sqlite3) until a line comes in.
HOLDER = """
import sqlite3, sys
path, kind = sys.argv[1], sys.argv[2]
conn = sqlite3.connect(path, isolation_level=None)
if kind == "rollback-journal file":
    conn.execute("BEGIN")
    conn.execute("SELECT count(*) FROM t").fetchall()
else:
    if kind == "WAL file":
        conn.execute("PRAGMA locking_mode=EXCLUSIVE")
    conn.execute("BEGIN EXCLUSIVE")
    conn.execute("CREATE TABLE IF NOT EXISTS held (x)")
print("holding", flush=True)
sys.stdin.readline()
conn.execute("COMMIT")
"""
# Longer than the 5 s that every open used to wait whatever its busy timeout.
HOLD = 6.5


def file_to_hold(path, kind):
    if kind == "WAL file":
        with _tessaryn.Database(path) as db:
            db.execute("CREATE (:Seed)")
    elif kind == "rollback-journal file":
        subprocess.run([sys.executable, "-c", "import sqlite3, sys\n"
                        "conn = sqlite3.connect(sys.argv[1])\n"
                        "conn.execute('CREATE TABLE t (x)'); conn.commit()", path], check=True)


def test_an_open_waits_its_own_busy_timeout(tmp_path):
    # Every case at once, each on a file of its own: (kind of file, busy timeout).
    cases = [(kind, timeout) for kind in ("WAL file", "new file", "rollback-journal file")
             for timeout in (300, 20_000)]
    outcomes = {}

    def open_it(path, case):
        start = time.monotonic()
        try:
            _tessaryn.Database(path, busy_timeout_ms=case[1]).close()
            outcomes[case] = ("opened", time.monotonic() - start)
        except _tessaryn.StorageError as exc:
            outcomes[case] = (str(exc), time.monotonic() - start)

    holders, openers = [], []
    try:
        for n, (kind, _) in enumerate(cases):
            path = str(tmp_path / f"{n}.db")
            file_to_hold(path, kind)
            holders.append(subprocess.Popen([sys.executable, "-c", HOLDER, path, kind],
                                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            text=True))
        for holder in holders:
            assert holder.stdout.readline() == "holding\n"
        for n, case in enumerate(cases):
            openers.append(threading.Thread(target=open_it, args=(str(tmp_path / f"{n}.db"), case)))
            openers[-1].start()
        time.sleep(HOLD)
        for holder in holders:
            holder.stdin.write("\n")
            holder.stdin.flush()
        for opener in openers:
            opener.join(30)
        assert [holder.wait(timeout=30) for holder in holders] == [0] * len(cases)
    finally:
        for holder in holders:
            holder.kill()
    for case in cases:
        outcome, seconds = outcomes[case]
        if case[1] == 300:
            assert (outcome, seconds < 1) == ("storage error: database is locked", True), (
                case, seconds)
        else:
            # It waited until the lock was let go.
            assert (outcome, seconds > HOLD - 0.5) == ("opened", True), (case, seconds)
