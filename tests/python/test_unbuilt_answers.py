"""A statement whose answer cannot be built (memory runs out while its rows become Python
objects) is taken back: a call either returns the answer of a statement that took effect, or
raises and leaves nothing of it. The child process runs one write that returns many rows under
an address-space bound raised step by step from below what the statement needs until the answer
comes, so that some runs fail while the rows are made, some while the answer is built, and the
last not at all."""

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

rows = int(sys.argv[1])
db = _tessaryn.Database.open_memory()
# One node written, and rows whose Python form takes several times their size in the core.
statement = ("CREATE (:B) WITH 1 AS one UNWIND range(1, $rows) AS i "
             "RETURN i AS a, -i AS b, i + 1 AS c, [i] AS d")
expected = [{"a": i, "b": -i, "c": i + 1, "d": [i]} for i in range(1, rows + 1)]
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


runs = []
for way, call in (("execute", autocommit), ("transaction", in_transaction)):
    for megabytes in range(2, 400, 2):
        bound_address_space(megabytes << 20)
        try:
            outcome = "answer" if call() == expected else "wrong"
        except Exception as error:  # memory runs out in Python, in the core or in SQLite
            outcome = "error: " + type(error).__name__ + ": " + str(error)
        stored = db.query("MATCH (b:B) RETURN count(b) AS c")[0]["c"]
        db.execute("MATCH (b:B) DELETE b")
        runs.append([way, megabytes, outcome, stored])
        if outcome == "answer":
            break
print(json.dumps(runs))
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizers reserve address space a bound would refuse")
def test_a_failed_call_stored_nothing():
    done = subprocess.run([sys.executable, "-c", CHILD, str(ROWS)], capture_output=True, text=True,
                          env=measuring_env(), timeout=600)
    assert done.returncode == 0, done.stderr[-2000:]
    runs = json.loads(done.stdout)
    for way, megabytes, outcome, stored in runs:
        if outcome == "answer":
            assert stored == 1, (way, megabytes, outcome, stored)
        else:
            assert outcome.startswith("error"), (way, megabytes, outcome, stored)
            assert stored == 0, (way, megabytes, outcome, stored)
    # Each way met the answer, and before it a bound under which its answer could not be built.
    for way in ("execute", "transaction"):
        outcomes = [outcome for w, _, outcome, _ in runs if w == way]
        assert outcomes[-1] == "answer", runs
        assert any("answer could not be built" in outcome for outcome in outcomes), runs
