"""Storage errors inside transactions (a file-size limit, a full disk) and the write lock held by
another process: a transaction that SQLite rolled back stays whole, and the handle goes on."""
import contextlib
import gc
import os
import resource
import shutil
import signal
import subprocess
import sys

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
