# Threads that each open their own Database on one file: a call that waits for SQLite's lock, or
# runs a statement, lets the other threads run meanwhile.
import multiprocessing
import os
import signal
import sys
import threading
import time

import _tessaryn

# What any stall behind a waiting thread costs: half the default busy timeout (5 s).
STALL = 2.5


def run_threads(*targets):
    """Runs each target on a thread of its own and returns once all have ended; an exception in
    a target is re-raised here."""
    failures = []

    def guarded(target):
        try:
            target()
        except BaseException as exc:  # noqa: BLE001 - handed to the test's thread
            failures.append(exc)

    threads = [threading.Thread(target=guarded, args=(t,)) for t in targets]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise failures[0]


def write_loop(path, tag, count, errors):
    db = _tessaryn.Database(path)
    for i in range(count):
        try:
            with db.begin_write() as tx:
                tx.execute("CREATE (:T {tag: $tag, i: $i})", {"tag": tag, "i": i})
        except _tessaryn.StorageError as exc:
            errors.append(str(exc))
    db.close()


def test_two_threads_writing_short_transactions_never_wait_out_the_busy_timeout(tmp_path):
    # A thread waiting in begin_write for the lock must not hold up the thread that has it.
    alone_path = str(tmp_path / "alone.db")
    shared_path = str(tmp_path / "shared.db")
    for path in (alone_path, shared_path):
        _tessaryn.Database(path).close()
    errors = []
    start = time.perf_counter()
    write_loop(alone_path, "a", 400, errors)
    alone = time.perf_counter() - start
    start = time.perf_counter()
    run_threads(lambda: write_loop(shared_path, "a", 200, errors),
                lambda: write_loop(shared_path, "b", 200, errors))
    shared = time.perf_counter() - start
    assert errors == []
    db = _tessaryn.Database(shared_path)
    rows = db.query("MATCH (n:T) RETURN n.tag AS tag, count(n) AS c ORDER BY tag")
    assert rows == [{"tag": "a", "c": 200}, {"tag": "b", "c": 200}]
    db.close()
    assert shared < 2 * alone + STALL, (shared, alone)


def test_holder_of_the_write_lock_goes_on_while_another_thread_waits_for_it(tmp_path):
    path = str(tmp_path / "graph.db")
    holder = _tessaryn.Database(path)
    waiter_ready = threading.Event()
    seen = []

    def waiter():
        db = _tessaryn.Database(path)
        waiter_ready.set()
        with db.begin_write() as tx:  # waits until the holder commits
            seen.append(tx.query("MATCH (n:First) RETURN count(n) AS c"))
            tx.execute("CREATE (:Second)")
        db.close()

    def hold():
        tx = holder.begin_write()
        tx.execute("CREATE (:First)")
        thread = threading.Thread(target=waiter)
        thread.start()
        waiter_ready.wait()
        time.sleep(0.1)  # let the waiter reach its BEGIN
        start = time.perf_counter()
        assert tx.query("MATCH (n:First) RETURN count(n) AS c") == [{"c": 1}]
        tx.commit()
        held = time.perf_counter() - start
        thread.join()
        return held

    start = time.perf_counter()
    held = hold()
    assert seen == [[{"c": 1}]]
    assert held < STALL and time.perf_counter() - start < STALL
    assert holder.query("MATCH (n) RETURN labels(n)[0] AS l ORDER BY l") == [
        {"l": "First"}, {"l": "Second"}]
    holder.close()


def test_reads_go_on_in_one_thread_while_a_statement_runs_in_another(tmp_path):
    # Every read of the reader that ends is stamped; some must end in the later half of the long
    # statement, which a reader shut out for the statement's whole length cannot do.
    path = str(tmp_path / "graph.db")
    setup = _tessaryn.Database(path)
    setup.execute("CREATE (:P {v: 1})")
    setup.close()
    window = []
    ended = []
    done = threading.Event()

    def long_statement():
        db = _tessaryn.Database(path)
        for begin, run in ((db.begin_write, "execute"), (db.begin_read, "query")):
            with begin() as tx:
                start = time.perf_counter()
                rows = getattr(tx, run)(
                    "UNWIND range(1, 200000) AS i WITH i WHERE i % 3 = 0 RETURN count(*) AS c")
                window.append((start, time.perf_counter()))
                assert rows == [{"c": 66666}]
        done.set()
        db.close()

    def reader():
        db = _tessaryn.Database(path)
        with db.begin_read() as tx:
            while not done.is_set():
                assert tx.query("MATCH (p:P) RETURN p.v AS v") == [{"v": 1}]
                ended.append(time.perf_counter())
        db.close()

    run_threads(long_statement, reader)
    for start, end in window:
        middle = (start + end) / 2
        assert any(middle < t < end for t in ended), (start, end)


def test_ctrl_c_during_a_transaction_statement_comes_after_the_statement(tmp_path):
    # The statement runs to its end with the interpreter lock released; the KeyboardInterrupt is
    # raised once the call has returned. A signal that came before the call started shows as
    # an interrupt with nothing written, and the attempt is made again.
    db = _tessaryn.Database(str(tmp_path / "graph.db"))
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    outcomes = []
    try:
        for _ in range(5):
            calling = threading.Event()

            def interrupt(calling=calling):
                calling.wait()
                time.sleep(0.05)
                os.kill(os.getpid(), signal.SIGINT)

            sender = threading.Thread(target=interrupt)
            tx = db.begin_write()
            sender.start()
            interrupted = False
            try:
                calling.set()
                tx.execute("UNWIND range(1, 200000) AS i WITH i WHERE i % 3 = 0 "
                           "WITH count(*) AS c CREATE (:Done {c: c})")
                time.sleep(5)  # the interrupt comes here, if the call was quicker than it
            except KeyboardInterrupt:
                interrupted = True
            sender.join()
            stored = tx.query("MATCH (d:Done) RETURN d.c AS c")
            tx.rollback()
            outcomes.append((interrupted, stored))
            if stored:
                break
    finally:
        signal.signal(signal.SIGINT, previous)
    assert outcomes[-1] == (True, [{"c": 66666}]), outcomes
    assert db.query("MATCH (d:Done) RETURN count(d) AS c") == [{"c": 0}]
    db.close()


# SQLite answers a switch to WAL that meets another connection's lock at once, without waiting:
# connections opening a new file together met it, and about 1 open in 30 failed with "database is
# locked" after a millisecond. The open now waits for it as for any other lock.
def open_new_files(folder, rounds, barrier):
    """Opens `rounds` new files in `folder`, each when every opener has reached the barrier;
    returns the failures."""
    failures = []
    for n in range(rounds):
        barrier.wait()
        try:
            _tessaryn.Database(os.path.join(folder, f"{n}.db")).close()
        except _tessaryn.StorageError as exc:
            failures.append(str(exc))
    return failures


def test_threads_opening_new_files_at_once_all_open(tmp_path):
    barrier = threading.Barrier(4)
    failures = []
    run_threads(*[lambda: failures.extend(open_new_files(str(tmp_path), 100, barrier))] * 4)
    assert failures == []


def open_new_files_in_process(folder, rounds, barrier):
    sys.exit(len(open_new_files(folder, rounds, barrier)))


def test_processes_opening_new_files_at_once_all_open(tmp_path):
    spawn = multiprocessing.get_context("spawn")
    barrier = spawn.Barrier(4)
    openers = [spawn.Process(target=open_new_files_in_process, args=(str(tmp_path), 40, barrier))
               for _ in range(4)]
    for opener in openers:
        opener.start()
    for opener in openers:
        opener.join()
    assert [opener.exitcode for opener in openers] == [0] * 4
