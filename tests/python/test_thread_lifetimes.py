"""Objects that outlive their thread's use of them: calls of other threads while exit functions
run, a thread still inside a call when the interpreter exits, and a Database or transaction that
another thread frees."""
import gc
import os
import shutil
import sqlite3
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import _tessaryn

# A child process: a daemon thread makes its objects (`setup`), then makes one call (`method`
# with `args`), which releases the interpreter lock. The call is reached through C functions
# alone, so the thread looks for no request to hand the lock over on the way; the main thread,
# woken first, has asked for the lock meanwhile with a short switch interval, so it takes the
# lock as the call releases it, and keeps it (the interval is long by then): the call cannot take
# it back before the main thread has ended and the interpreter has begun to exit. An object freed
# then keeps the exit going for a while, without the lock, for the call to end in. With
# `blocked`, another connection holds that file's write lock for good, and the call waits for
# it until its busy timeout has passed, well after the interpreter has begun to exit.
CHILD = textwrap.dedent("""
    import functools, operator, sqlite3, sys, threading, time, types
    import _tessaryn

    path, blocked, setup, method, args = sys.argv[1:]

    class KeepsExitBusy:
        def __init__(self):
            self.sleep = time.sleep
        def __del__(self):
            self.sleep(1.5)

    # The main module's globals live as long as the thread's frame: the object goes in a
    # module of its own, freed while the interpreter exits.
    holder = types.ModuleType("keeps_exit_busy")
    holder.it = KeepsExitBusy()
    sys.modules["keeps_exit_busy"] = holder
    del holder

    if blocked:
        lock_holder = sqlite3.connect(blocked, isolation_level=None)
        lock_holder.execute("BEGIN IMMEDIATE")
    go = threading.Lock()
    go.acquire()
    returned = []

    def work():
        names = {"_tessaryn": _tessaryn, "path": path}
        exec(setup, names)
        steps = [go.release, functools.partial(sum, range(3_000_000)),
                 functools.partial(sys.setswitchinterval, 100),
                 functools.partial(eval(method, names), *eval(args, names))]
        try:
            list(map(operator.methodcaller("__call__"), steps))
        except _tessaryn.StorageError:
            pass  # the lock wait's end, "database is locked"
        finally:
            returned.append(True)  # a refusal ends the call too

    sys.setswitchinterval(1e-6)
    threading.Thread(target=work, daemon=True).start()
    go.acquire()
    if returned:  # the call ended before the interpreter began to exit: nothing was tested
        sys.modules["keeps_exit_busy"].it.sleep = lambda seconds: None
        sys.exit(3)
""")

OPEN = "db = _tessaryn.Database(path)\n"
READ = OPEN + "tx = db.begin_read()\n"
WRITE = OPEN + "tx = db.begin_write()\n"
WAITS = "db = _tessaryn.Database(path, busy_timeout_ms=300)\n"
SLOW_INDEX = textwrap.dedent("""
    import time
    class Slow:
        def __index__(self):
            time.sleep(0.5)
            return 300
""")

# `fresh(make, items, then)`: a Sequence whose items are new objects, `make(item)` for each of
# `items`, then those of `then`; the call holds the only references to them. C code alone makes
# the first ones, so the thread hands the lock over at none of them; Python code runs first for
# an item of `then`, an item's `__index__`, or a `__del__` as an item is freed.
FRESH = SLOW_INDEX + textwrap.dedent("""
    import functools, itertools
    def fresh(make, items, then=()):
        class Fresh:
            __len__ = staticmethod(functools.partial(len, [*items, *then]))
            __getitem__ = staticmethod(functools.partial(next, itertools.chain(
                map(make, items), (item for item in then))))
        return Fresh()
    class Row(dict):
        def __del__(self):
            pass
""")
ROWS = "[{'i': i} for i in range(5)]"
# A transaction that another thread, ended since, left in a reference cycle, and an unraisable
# hook that waits as the collector reports the transaction's drop on a foreign thread.
FOREIGN = textwrap.dedent("""
    import gc, sys, threading, time
    gc.disable()
    def make_cycle():
        db = _tessaryn.Database(path)
        tx = db.begin_write()
        tx.execute("CREATE (:Gone)")
        cycle = [tx]
        cycle.append(cycle)
    maker = threading.Thread(target=make_cycle)
    maker.start()
    maker.join()
    sys.unraisablehook = lambda info: time.sleep(0.5)
""")

# (name, setup, method, its arguments, whether the call waits for the write lock)
CALLS = [
    ("open", "", "_tessaryn.Database", "(path,)", False),
    ("open waiting to stamp a file", "", "_tessaryn.Database", "(path + '-plain', 300)", True),
    ("begin_read", OPEN, "db.begin_read", "()", False),
    ("begin_write waiting", WAITS, "db.begin_write", "()", True),
    ("Database.query", OPEN, "db.query", "('MATCH (p:P) RETURN p.i AS i',)", False),
    ("Database.execute waiting", WAITS, "db.execute", "('CREATE (:Q)',)", True),
    ("Database.execute", OPEN, "db.execute", "('MATCH (p:P) SET p.j = p.i',)", False),
    ("ReadTransaction.query", READ, "tx.query", "('MATCH (p:P) RETURN p.i AS i',)", False),
    ("ReadTransaction.commit", READ + "tx.query('MATCH (p:P) RETURN p')\n", "tx.commit", "()",
     False),
    ("WriteTransaction.execute", WRITE, "tx.execute", "('MATCH (p:P) SET p.j = p.i',)", False),
    ("WriteTransaction.query", WRITE, "tx.query", "('MATCH (p:P) RETURN p.i AS i',)", False),
    ("WriteTransaction.commit", WRITE + "tx.execute('CREATE (:Q)')\n", "tx.commit", "()", False),
    ("WriteTransaction.rollback", WRITE + "tx.execute('CREATE (:Q)')\n", "tx.rollback", "()",
     False),
    ("create_index", WRITE, "tx.create_index", "('P', 'j')", False),
    ("drop_index", WRITE, "tx.drop_index", "('P', 'i')", False),
    ("create_composite_index", WRITE, "tx.create_composite_index", "('P', ['j', 'i'])", False),
    ("drop_composite_index", WRITE, "tx.drop_composite_index", "('P', ['i', 'name'])", False),
    ("create_fulltext_index", WRITE, "tx.create_fulltext_index", "('P', 'name')", False),
    ("create_fulltext_index_ci", WRITE, "tx.create_fulltext_index_ci", "('P', 'name')", False),
    ("create_fulltext_index_word", WRITE, "tx.create_fulltext_index_word", "('P', 'name')",
     False),
    ("create_fulltext_index_word_multi", WRITE, "tx.create_fulltext_index_word_multi",
     "('P', ['name', 'j'])", False),
    ("drop_fulltext_index", WRITE, "tx.drop_fulltext_index", "('P', 'text')", False),
    ("batch_create_nodes", WRITE, "tx.batch_create_nodes", "('Q', [{'i': i} for i in range(99)])",
     False),
    ("batch_create_edges", WRITE, "tx.batch_create_edges", "('K', [(1, i) for i in range(99)])",
     False),
    ("snapshot_to", OPEN, "db.snapshot_to", "(path + '-snapshot',)", False),
    ("close", OPEN + "db.execute('MATCH (p:P) SET p.j = p.i')\n", "db.close", "()", False),
    # Python code of an argument that lets other threads run: the interpreter ends the thread
    # there, inside the call's frames.
    ("open with an __index__ that waits", SLOW_INDEX, "_tessaryn.Database", "(path, Slow())",
     False),
    ("fresh nodes, then Python code for an item", WRITE + FRESH, "tx.batch_create_nodes",
     f"('W', fresh(dict, {ROWS}, [{{'i': 5}}]))", False),
    ("fresh nodes, a nested value's __index__ waits", WRITE + FRESH, "tx.batch_create_nodes",
     f"('W', fresh(dict, {ROWS} + [{{'l': [[Slow()]]}}]))", False),
    ("fresh nodes freed by a refused call, their __del__ runs", WRITE + FRESH,
     "tx.batch_create_nodes", f"('no label', fresh(Row, {ROWS}))", False),
    ("fresh edges, an end's __index__ waits", WRITE + FRESH, "tx.batch_create_edges",
     "('K', fresh(tuple, [[1, 2], [1, 3], [1, Slow()]]))", False),
    ("a parameter whose nested __index__ waits", OPEN + SLOW_INDEX, "db.query",
     "('RETURN $p AS p', {'p': {'m': [[Slow()]]}})", False),
    ("the collector freeing another thread's transaction", FOREIGN, "gc.collect", "()", False),
]


@pytest.fixture(scope="module")
def graph(tmp_path_factory):
    """A small graph with an index of each kind, copied for each child."""
    path = str(tmp_path_factory.mktemp("graph") / "graph.db")
    db = _tessaryn.Database(path)
    with db.begin_write() as tx:
        tx.batch_create_nodes("P", [{"i": i, "name": f"n{i}", "text": f"some text {i}"}
                                    for i in range(500)])
        tx.create_index("P", "i")
        tx.create_composite_index("P", ["i", "name"])
        tx.create_fulltext_index("P", "text")
    db.close()
    return path


# CHILD's status when its call ended (returned, or was refused) before the main thread took the
# lock over. The main thread asks for the lock only once it has run after `go.release`: on a busy
# machine a woken thread may wait for a processor longer than the calling thread's spin lasts,
# and then nothing was tested. Rare (a few children in a thousand with every core busy); such a
# call runs again in a fresh child, up to `ATTEMPTS` children in all.
NOTHING_TESTED = 3
ATTEMPTS = 5


def start_call_child(graph, folder, call):
    _, setup, method, args, waits = call
    path = str(folder / "graph.db")
    shutil.copy(graph, path)
    blocked = ""
    if waits:
        blocked = path
        if "plain" in args:
            blocked = path + "-plain"  # an SQLite file no program has marked, in WAL mode
            plain = sqlite3.connect(blocked)
            plain.execute("PRAGMA journal_mode=WAL")
            plain.execute("CREATE TABLE t(x)")
            plain.close()
    child = subprocess.Popen([sys.executable, "-c", CHILD, path, blocked, setup, method, args],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return path, child


def test_a_thread_inside_a_call_when_the_interpreter_exits_ends_quietly(graph, tmp_path):
    # Each call in a fresh child, all at once. Ending such a thread by unwinding it through the
    # call's frames aborted the process (status 134, "terminate called without an active
    # exception"). Any result but a quiet exit fails, and so does a call that ended before the
    # interpreter began to exit in every child that made it.
    ended = {}
    paths = {}
    for attempt in range(ATTEMPTS):
        children = []
        for n, call in enumerate(CALLS):
            if ended.get(call[0], (NOTHING_TESTED, ""))[0] == NOTHING_TESTED:
                folder = tmp_path / f"{n}-{attempt}"
                folder.mkdir()
                paths[call[0]], child = start_call_child(graph, folder, call)
                children.append((call[0], child))
        for name, child in children:
            output, _ = child.communicate(timeout=120)
            ended[name] = (child.returncode, output)
    assert {name: result for name, result in ended.items() if result != (0, "")} == {}
    # What was committed before is all there.
    for name, path in paths.items():
        db = _tessaryn.Database(path)
        assert db.query("MATCH (p:P) RETURN count(p) AS n") == [{"n": 500}], name
        db.close()


# A child process whose daemon threads loop over calls that build large answers, while another
# thread makes reference cycles whose `__del__` lets other threads run; the main thread ends, and
# an object freed as the interpreter exits keeps the exit going. The cyclic collector runs inside
# the calls, as they allocate: a `__del__` there lets the main thread end, and the interpreter
# ends the calling thread as it takes the lock back, with the call's Python objects in hand.
# Each transaction of the writer stores one node :W and 100 nodes :B, then prints its number.
COLLECTED_CHILD = textwrap.dedent("""
    import itertools, os, sys, threading, time, types
    import _tessaryn

    path = sys.argv[1]
    ROWS = "UNWIND range(1, 3000) AS i RETURN i, [i, i] AS l"

    class Cycle:
        def __init__(self):
            self.cycle = self
        def __del__(self):
            time.sleep(0.001)

    class KeepsExitBusy:
        def __init__(self):
            self.sleep = time.sleep
        def __del__(self):
            self.sleep(0.3)

    holder = types.ModuleType("keeps_exit_busy")
    holder.it = KeepsExitBusy()
    sys.modules["keeps_exit_busy"] = holder
    del holder

    def read():
        db = _tessaryn.Database(path)
        while True:
            db.query(ROWS)

    def write():
        db = _tessaryn.Database(path)
        for n in itertools.count():
            with db.begin_write() as tx:
                tx.query(ROWS)
                tx.batch_create_nodes("B", [{"n": n}] * 100)
                tx.execute("CREATE (:W {n: $n})", {"n": n})
            os.write(1, b"%d\\n" % n)

    def litter():
        while True:
            Cycle()
            time.sleep(0.0002)

    for target in (read, write, litter):
        threading.Thread(target=target, daemon=True).start()
    time.sleep(0.2)
""")


def test_a_thread_ended_by_a_collection_inside_a_call_ends_quietly(tmp_path):
    # Releasing the call's references as the interpreter unwound the thread, without its state,
    # aborted the process ("Fatal Python error: PyThreadState_Get") in most runs on Python 3.11.
    children = []
    for n in range(12):
        path = str(tmp_path / f"{n}.db")
        children.append((path, subprocess.Popen([sys.executable, "-c", COLLECTED_CHILD, path],
                                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                                text=True)))
    failed = []
    for path, child in children:
        out, err = child.communicate(timeout=120)
        acknowledged = len(out.split())
        db = _tessaryn.Database(path)
        written, batched = (db.query(f"MATCH (n:{label}) RETURN count(n) AS n")[0]["n"]
                            for label in ("W", "B"))
        db.close()
        # Every acknowledged transaction is stored, and each one whole.
        result = (child.returncode, err, written >= acknowledged, batched == 100 * written)
        if result != (0, "", True, True):
            failed.append(result)
    assert failed == []


# A child process whose exit functions call the module while other threads run: `prepare`
# registers them (or imports a module that does) before the import of the module or after it,
# `start` sets the threads going, and the main thread ends. Python runs exit functions last
# registered first, all before it ends a thread, so each call of every thread returns. Each
# write stores a node of its label with the moment it was written.
EXIT_CHILD = textwrap.dedent("""
    import atexit, queue, sys, threading, time
    path, when = sys.argv[1:]

    def write(db, label):
        db.execute("CREATE (:" + label + " {at: $at})", {"at": time.time()})

    {case}
    if when == "before":
        prepare()
    import _tessaryn
    if when == "after":
        prepare()
    start()
""")

# A daemon writer that the exit function flushes and joins.
FLUSHED = """
    work = queue.Queue()
    def run():
        db = _tessaryn.Database(path)
        while work.get() is not None:
            write(db, "Item")
        write(db, "Flushed")
    worker = threading.Thread(target=run, daemon=True)
    def flush():
        work.put(None)
        worker.join()
    def prepare():
        atexit.register(flush)
    def start():
        worker.start()
        work.put(1)
        work.put(1)
        time.sleep(0.3)
"""

# A thread that the exit function starts and joins, which opens the file and writes.
STARTED = """
    def late():
        db = _tessaryn.Database(path)
        write(db, "Late")
        db.close()
    def start_late():
        thread = threading.Thread(target=late, daemon={daemon})
        thread.start()
        thread.join()
    def prepare():
        atexit.register(start_late)
    def start():
        pass
"""

# An exit function that writes through its own Database while a daemon thread is inside a write
# transaction, writing: the exit function waits for the daemon's commit.
HELD = """
    inside = threading.Event()
    def hold():
        db = _tessaryn.Database(path)
        with db.begin_write() as tx:
            for _ in range(10):
                write(tx, "Held")
                inside.set()
                time.sleep(0.05)
    def write_at_exit():
        write(_tessaryn.Database(path), "Exit")
    def prepare():
        atexit.register(write_at_exit)
    def start():
        threading.Thread(target=hold, daemon=True).start()
        inside.wait()
"""

# A logging handler that stores records through a QueueListener, whose daemon thread writes them;
# the handler's close(), called by the exit function that logging registers when imported,
# stops the listener, which writes the records still queued first.
LOGGED = """
    def prepare():
        global logging
        import logging.handlers
    def start():
        class Store(logging.Handler):
            db = None
            def emit(self, record):
                if self.db is None:
                    self.db = _tessaryn.Database(path)
                time.sleep(0.02)
                write(self.db, "Record")
        class Queued(logging.handlers.QueueHandler):
            def __init__(self):
                super().__init__(queue.Queue())
                self.listener = logging.handlers.QueueListener(self.queue, Store())
                self.listener.start()
            def close(self):
                self.listener.stop()
                super().close()
        logging.getLogger().addHandler(Queued())
        for i in range(10):
            logging.warning("record %d", i)
"""

# Python 3.12 refuses to start a thread once its exit functions run.
STARTS_AT_EXIT = sys.version_info[:2] != (3, 12)

# (name, the child's case, the nodes it stores by label)
EXIT_CASES = [
    ("a daemon writer flushed and joined", FLUSHED, {"Item": 2, "Flushed": 1}),
    *([("a daemon thread started and joined", STARTED.replace("{daemon}", "True"), {"Late": 1}),
       ("a thread started and joined", STARTED.replace("{daemon}", "False"), {"Late": 1})]
      if STARTS_AT_EXIT else []),
    ("a write while a daemon holds a write transaction", HELD, {"Held": 10, "Exit": 1}),
    ("a logging QueueListener stopped in close()", LOGGED, {"Record": 10}),
]


# How long a child may take in all before it counts as hung, and is killed.
HUNG = 30


def test_calls_made_while_exit_functions_run_return(tmp_path):
    # Each case with its exit function registered before the module's import and after it, three
    # runs each, all at once. A gate shut by an exit function of the module's own left the calls
    # of every exit function registered before the import waiting for good: the writes were
    # lost, the joins never returned.
    children = []
    for name, case, stored in EXIT_CASES:
        for when in ("before", "after"):
            for run in range(3):
                path = str(tmp_path / f"{len(children)}.db")
                _tessaryn.Database(path).close()
                source = EXIT_CHILD.replace("{case}", textwrap.dedent(case))
                child = subprocess.Popen([sys.executable, "-c", source, path, when],
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                         text=True)
                children.append((f"{name}, registered {when} the import, run {run}", path,
                                 stored, child))
    ended = {}

    def wait(name, child):
        try:
            child.wait(timeout=HUNG)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
        ended[name] = time.time()

    waiters = [threading.Thread(target=wait, args=(name, child))
               for name, _, _, child in children]
    for waiter in waiters:
        waiter.start()
    for waiter in waiters:
        waiter.join()
    failed = {}
    for name, path, stored, child in children:
        output = child.stdout.read()
        child.stdout.close()
        db = _tessaryn.Database(path)
        rows = db.query("MATCH (n) RETURN labels(n)[0] AS label, count(*) AS n, max(n.at) AS last")
        db.close()
        found = {row["label"]: row["n"] for row in rows}
        last = max((row["last"] for row in rows), default=0.0)
        # The process exits soon after the last write, however busy the machine: the fault
        # kept it from exiting for good, so a fifth of the wait's bound tells the two apart.
        result = (child.returncode, output, found, ended[name] - last < HUNG / 5)
        if result != (0, "", stored, True):
            failed[name] = result
    assert failed == {}, failed


# A process forked while a thread of its parent waits to take the lock back: the child has no such
# thread, and its exit must not wait for one.
FORK_CHILD = textwrap.dedent("""
    import functools, operator, os, signal, sys, threading, time, warnings
    import _tessaryn

    # Python 3.12 on warns of every fork in a process with threads; here that is the case tested.
    warnings.filterwarnings("ignore", r"This process \\(pid=\\d+\\) is multi-threaded",
                            DeprecationWarning)

    go = threading.Lock()
    go.acquire()

    def work():
        db = _tessaryn.Database(sys.argv[1])
        steps = [go.release, functools.partial(sum, range(3_000_000)),
                 functools.partial(sys.setswitchinterval, 100),
                 functools.partial(db.query, "RETURN 1")]
        list(map(operator.methodcaller("__call__"), steps))

    sys.setswitchinterval(1e-6)
    threading.Thread(target=work, daemon=True).start()
    go.acquire()
    until = time.monotonic() + 0.2  # the call ends meanwhile and waits for the lock
    while time.monotonic() < until:
        pass
    pid = os.fork()
    if pid == 0:
        sys.exit(0)
    until = time.monotonic() + 20
    while time.monotonic() < until:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            sys.exit(os.waitstatus_to_exitcode(status))
        time.sleep(0.01)
    os.kill(pid, signal.SIGKILL)
    sys.exit("the forked child did not exit")
""")


def test_a_child_forked_while_a_thread_takes_the_lock_back_exits(tmp_path):
    path = str(tmp_path / "graph.db")
    _tessaryn.Database(path).close()
    child = subprocess.run([sys.executable, "-c", FORK_CHILD, path], capture_output=True,
                           text=True, timeout=120)
    assert (child.returncode, child.stderr) == (0, "")


def run_and_forget(make):
    """Runs `make` on a thread of its own, which ends; what `make` built lingers in a cycle until
    the cyclic collector frees it, on the thread that runs the collector."""
    thread = threading.Thread(target=make)
    thread.start()
    thread.join()


def open_files(path):
    fd_dir = "/proc/self/fd"
    return [name for name in os.listdir(fd_dir)
            if os.path.realpath(os.path.join(fd_dir, name)).startswith(os.path.realpath(path))]


WRITER = textwrap.dedent("""
    import sys
    import _tessaryn
    db = _tessaryn.Database(sys.argv[1], busy_timeout_ms=2000)
    db.execute("CREATE (:Other)")
    print(db.query("MATCH (n) RETURN labels(n)[0] AS l ORDER BY l"))
""")


@pytest.mark.parametrize("freed", ["transaction", "Database"])
def test_an_object_freed_on_another_thread_ends_what_it_holds(tmp_path, freed):
    path = str(tmp_path / "graph.db")
    _tessaryn.Database(path).close()

    def make():
        db = _tessaryn.Database(path)
        db.execute("CREATE (:Kept)")
        tx = db.begin_write()
        tx.execute("CREATE (:Gone)")
        if freed == "Database":
            tx.rollback()
            tx = None
        cycle = [tx or db]
        cycle.append(cycle)

    reported = []
    old_hook = sys.unraisablehook
    sys.unraisablehook = lambda info: reported.append(str(info.exc_value))
    gc.disable()
    try:
        run_and_forget(make)
        assert open_files(path) != []
        gc.collect()
    finally:
        gc.enable()
        sys.unraisablehook = old_hook
    # Each object freed there is reported, and destroyed all the same.
    internal = "_tessaryn::PyWriteTransaction" if freed == "transaction" else "_tessaryn::PyDatabase"
    assert f"{internal} is unsendable, but is being dropped on another thread" in reported
    assert all(text.endswith(" is unsendable, but is being dropped on another thread")
               for text in reported), reported
    # The connection is closed and the write lock free: another process writes at once, and
    # the freed transaction's node is not there.
    assert open_files(path) == []
    writer = subprocess.run([sys.executable, "-c", WRITER, path], capture_output=True, text=True,
                            timeout=60)
    assert (writer.returncode, writer.stdout) == (0, "[{'l': 'Kept'}, {'l': 'Other'}]\n"), (
        writer.stderr)
