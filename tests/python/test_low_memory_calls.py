"""Calls made while memory runs short: each answers, or raises with nothing of it stored, and the
process goes on. A statement or a batch that fails inside a write transaction leaves the
transaction open with the call wholly taken back, or lost, after which every later call on it and
the commit raise, naming the first failure; a later statement is never committed on its own. A
batch of nodes builds its list of ids while the nodes can still be taken back. A MemoryError
that the caller's own code meets while a batch converts its values reaches the caller as raised.

Each bound runs in a fresh child process on a file database, so that every run meets its first
C++ exception under the bound (the runtime once made a thread's exception state at that moment,
and the C library ended the process when it could not). A first child measures how much address
space the statement takes; the bounds step from a few megabytes to just above that, so that runs
fail in every phase of the statement: parsing, planning, the writes, SQLite, the answer."""

import json
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import SANITIZED, measuring_env

ROWS = 50_000
BOUNDS = 16

CHILD = r"""
import json, resource, sys
import _tessaryn
from memory_child import bound_address_space, status_kb

way, path, rows, extra = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
_, hard = resource.getrlimit(resource.RLIMIT_AS)
db = _tessaryn.Database(path)
out = {}

WRITE = ("UNWIND range(1, $rows) AS i CREATE (w:W {i: i, s: toString(i) + '-pad'}) "
         "RETURN w.i AS i")
SET = "UNWIND range(1, $rows) AS i MATCH (b:B) SET b.n = i RETURN b.n AS n"
READ = "UNWIND range(1, $rows) AS i RETURN i, toString(i) + '-pad-pad-pad' AS s"
JOIN = "MATCH (a:L), (b:R) WHERE b.d = a.d RETURN count(*) AS c"


def bounded(call, answered):
    # The bound holds for the call alone; extra < 0 measures the call's growth unbound instead.
    before = status_kb("VmSize")
    if extra >= 0:
        bound_address_space(extra << 10)
    try:
        answer = call()
        outcome = None
    except Exception as error:
        answer, outcome = None, error
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
    out["grown_mb"] = (status_kb("VmPeak") - before) / 1024
    if outcome is None:
        return "answer" if answered(answer) else "wrong answer"
    return type(outcome).__name__ + ": " + str(outcome)


class Kept:
    # An int whose conversion runs Python code that keeps what it makes.
    made = []

    def __init__(self, i):
        self.i = i

    def __index__(self):
        Kept.made.append(str(self.i) * 4)
        return self.i


def attempt(call):
    try:
        call()
        return "ok"
    except Exception as error:
        return type(error).__name__ + ": " + str(error)


if way == "autocommit":
    out["first"] = bounded(lambda: db.execute(WRITE, {"rows": rows}),
                           lambda answer: answer == [{"i": i} for i in range(1, rows + 1)])
elif way in ("transaction", "batch", "converted batch", "sequence"):
    db.execute("CREATE (:B)")
    nodes = [{"i": Kept(i) if way == "converted batch" else i} for i in range(rows)]
    if way == "sequence":
        class Nodes:
            # Each node a fresh dict, made by Python code as the call asks for it.
            def __len__(self):
                return rows
            def __getitem__(self, i):
                if i >= rows:
                    raise IndexError(i)
                return {"i": i}
        nodes = Nodes()
    tx = db.begin_write()
    tx.execute("CREATE (:M {s: 1})")
    if way == "transaction":
        # Each row reads the node as the statement left it.
        out["first"] = bounded(lambda: tx.execute(SET, {"rows": rows}),
                               lambda answer: answer == [{"n": rows}] * rows)
    else:
        out["first"] = bounded(lambda: tx.batch_create_nodes("W", nodes),
                               lambda answer: len(set(answer)) == rows)
    out["later"] = attempt(lambda: tx.execute("CREATE (:M {s: 2})"))
    out["commit"] = attempt(tx.commit)
    if out["commit"] != "ok":
        out["rollback"] = attempt(tx.rollback)
    out["m"] = [r["s"] for r in db.query("MATCH (m:M) RETURN m.s AS s ORDER BY s")]
    out["b"] = db.query("MATCH (b:B) RETURN b.n AS n")[0]["n"]
elif way == "join":
    # A comma join under a key the probe cannot group holds its right side; the file is made
    # by the test before the child starts, so the child's heap holds none of its making.
    out["first"] = bounded(lambda: db.query(JOIN),
                           lambda answer: answer == [{"c": (rows // 25) ** 2 // 1000}])
else:
    out["first"] = bounded(lambda: db.query(READ, {"rows": rows}),
                           lambda answer: answer == [{"i": i, "s": str(i) + "-pad-pad-pad"}
                                                     for i in range(1, rows + 1)])
out["w"] = db.query("MATCH (w:W) RETURN count(w) AS c")[0]["c"]
# The handle goes on working.
db.execute("CREATE (:After)")
out["after"] = db.query("MATCH (a:After) RETURN count(a) AS c")[0]["c"]
db.close()
print(json.dumps(out))
"""


def joined_graph(path):
    """Nodes of :L and :R keyed by 1,000 dates, made once in the test's own process."""
    if not path.exists():
        import _tessaryn
        db = _tessaryn.Database(str(path))
        with db.begin_write() as tx:
            for label in ("L", "R"):
                tx.batch_create_nodes(label, [{"i": i} for i in range(ROWS // 25)])
            tx.execute("MATCH (n) SET n.d = date('2020-01-01') + duration({days: n.i % 1000})")
        db.close()
    return path


def run_child(tmp_path, way, extra_kb):
    """The child's exit status, output and error output; `extra_kb` bounds what the child may
    map beyond what it maps before the call (-1: no bound, the call's growth measured)."""
    path = tmp_path / f"{way}-{extra_kb}.db"
    if way == "join":
        shutil.copyfile(joined_graph(tmp_path / "joined.db"), path)
    done = subprocess.run([sys.executable, "-c", CHILD, way, str(path), str(ROWS), str(extra_kb)],
                          capture_output=True, text=True, env=measuring_env(), timeout=300)
    return done.returncode, done.stdout, done.stderr[-2000:]


def check(way, extra_kb, found):
    first = found["first"]
    failed = first != "answer"
    where = (way, extra_kb, found)
    assert first != "wrong answer", where
    if failed:
        # What failed says what: a MemoryError has a message too, unless the caller's own code
        # (a value's `__index__`, a Sequence's `__getitem__`) met it, which reaches the caller as
        # raised. Nothing else can fail a conversion here.
        callers = way in ("converted batch", "sequence")
        assert first.split(": ", 1)[1:] != [""] or (callers and first == "MemoryError: "), where
        assert first.startswith("MemoryError: ") or way != "converted batch", where
    assert found["after"] == 1, where
    if way == "autocommit":
        assert found["w"] == (0 if failed else ROWS), where
    elif way not in ("read", "join"):
        # A batch or a statement in a transaction, followed by a statement and the commit.
        created = ROWS if way in ("batch", "converted batch", "sequence") and not failed else 0
        assert found["w"] == created, where
        if not failed:
            assert found["later"] == found["commit"] == "ok", where
            set_b = ROWS if way == "transaction" else None
            assert (found["m"], found["b"]) == ([1, 2], set_b), where
        elif found["later"] == "ok":
            # Open, with the failed statement wholly taken back.
            assert found["commit"] == "ok", where
            assert (found["m"], found["b"]) == ([1, 2], None), where
        else:
            # Lost: the later statement and the commit both raise and name the first failure;
            # nothing of the transaction is stored.
            assert found["commit"] != "ok" and found["rollback"] == "ok", where
            for later in (found["later"], found["commit"]):
                assert "earlier error" in later, where
            assert (found["m"], found["b"]) == ([], None), where


@pytest.mark.skipif(SANITIZED, reason="the sanitizers reserve address space a bound would refuse")
@pytest.mark.parametrize("way", ["autocommit", "transaction", "batch", "converted batch",
                                 "sequence", "read", "join"])
def test_calls_under_a_falling_memory_bound(tmp_path, way):
    code, stdout, stderr = run_child(tmp_path, way, -1)
    assert code == 0, stderr
    measured = json.loads(stdout)
    check(way, -1, measured)
    need = int(measured["grown_mb"] * 1024)
    # From a megabyte (or half of a call that takes less) to a little above what the call takes,
    # in even steps. Above by a tenth, and by two megabytes at least: when the heap cannot grow,
    # the allocator asks for a megabyte at once, so a call that grew by less than a megabyte
    # unbound may need one more under a bound.
    low = min(1024, need // 2)
    high = need + max(need // 10, 2048)
    bounds = sorted({low + (high - low) * k // (BOUNDS - 1) for k in range(BOUNDS)})
    assert len(bounds) >= 16, bounds
    with ThreadPoolExecutor(max_workers=2) as pool:
        runs = list(pool.map(lambda extra: (extra, run_child(tmp_path, way, extra)), bounds))
    outcomes = []
    for extra, (code, stdout, stderr) in runs:
        # The process never ends by itself, whatever ran out.
        assert code == 0, (way, extra, code, stderr)
        found = json.loads(stdout)
        check(way, extra, found)
        outcomes.append(found["first"])
    # The bounds reach below what the call needs and up to where it answers.
    assert outcomes[0] != "answer" and "answer" in outcomes[-3:], (way, bounds, outcomes)
