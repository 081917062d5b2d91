"""A statement whose answer cannot be built (memory runs out while its rows become Python
objects) is taken back: a call either returns the answer of a statement that took effect, or
raises and leaves nothing of it. The child process runs one write under a sweep of address-space
bounds, from below what the statement needs to above what its answer needs, so that some runs
fail while the rows are read, some while the answer is built and some not at all."""

import json
import subprocess
import sys

import pytest

from conftest import SANITIZED, measuring_env

ROWS = 100_000

CHILD = """
import json, resource, sys
import _tessaryn
from memory_child import bound_address_space

rows, path = int(sys.argv[1]), sys.argv[2]
db = _tessaryn.Database(path)
db.execute("CREATE (:B {n: 0})")
statement = "UNWIND range(1, $rows) AS i MATCH (b:B) SET b.n = i RETURN b.n AS n"
_, hard = resource.getrlimit(resource.RLIMIT_AS)


def unbound():
    resource.setrlimit(resource.RLIMIT_AS, (hard, hard))


def autocommit():
    try:
        return db.execute(statement, {"rows": rows})
    finally:
        unbound()


def in_transaction():
    tx = db.begin_write()
    try:
        return tx.execute(statement, {"rows": rows})
    finally:
        # What the transaction holds is committed, whatever the statement's call raised.
        unbound()
        tx.commit()


expected = [{"n": i} for i in range(1, rows + 1)]
runs = []
for way, call in (("execute", autocommit), ("transaction", in_transaction)):
    for megabytes in range(2, 80, 2):
        bound_address_space(megabytes << 20)
        try:
            outcome = "answer" if call() == expected else "wrong"
        except MemoryError as error:
            outcome = "error: " + str(error)
        stored = db.query("MATCH (b:B) RETURN b.n AS n")[0]["n"]
        db.execute("MATCH (b:B) SET b.n = 0")
        runs.append([way, megabytes, outcome, stored])
print(json.dumps(runs))
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizers reserve address space a bound would refuse")
def test_a_failed_call_stored_nothing(tmp_path):
    done = subprocess.run(
        [sys.executable, "-c", CHILD, str(ROWS), str(tmp_path / "answers.db")],
        capture_output=True, text=True, env=measuring_env(), timeout=600)
    assert done.returncode == 0, done.stderr[-2000:]
    runs = json.loads(done.stdout)
    for way, megabytes, outcome, stored in runs:
        if outcome == "answer":
            assert stored == ROWS, (way, megabytes, outcome, stored)
        else:
            assert outcome.startswith("error"), (way, megabytes, outcome, stored)
            assert stored == 0, (way, megabytes, outcome, stored)
    # The sweep met each way failing while its answer was built, and succeeding.
    for way in ("execute", "transaction"):
        outcomes = [outcome for w, _, outcome, _ in runs if w == way]
        assert "answer" in outcomes, runs
        assert any("answer could not be built" in outcome for outcome in outcomes), runs
