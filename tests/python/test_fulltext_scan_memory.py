"""A full-text lookup that its index cannot answer (a search text under three characters, or one
that is no text) tests the nodes of the label a part at a time, as the filter it stands for does,
and holds only the nodes it keeps: it held every node of the label (20 MB at 100,000 nodes, where
the filter holds none). Memory is the growth of a child process's peak."""

import json
import subprocess
import sys

from conftest import measuring_env

NODES = 100_000

CHILD = """
import ctypes, json, sys
import _tessaryn
from memory_child import reset_peak, status_kb

db = _tessaryn.Database.open_memory()
with db.begin_write() as tx:
    for label in ("D", "P"):
        tx.batch_create_nodes(label, [{"t": f"text number {i} of a node of the label"}
                                      for i in range(int(sys.argv[1]))])
    tx.create_fulltext_index("D", "t")
    tx.commit()
out = []
for text, params in json.load(sys.stdin):
    # The first run also fills the page cache and the statement caches, once for all statements
    # (megabytes under AddressSanitizer); what a run holds of the label shows in every run, once
    # the heap pages an earlier run freed are given back.
    growth = float("inf")
    for _ in range(2):
        ctypes.CDLL(None).malloc_trim(0)
        before = reset_peak()
        rows = [dict(row) for row in db.query(text, params)]
        growth = min(growth, status_kb("VmHWM") - before)
    out.append({"rows": rows, "growth_kb": growth})
print(json.dumps(out))
"""


def run_child(statements):
    done = subprocess.run([sys.executable, "-c", CHILD, str(NODES)], input=json.dumps(statements),
                          capture_output=True, text=True, env=measuring_env(), timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout)


def test_a_full_text_lookup_the_index_cannot_answer_holds_only_what_it_keeps():
    # Each statement over D (full-text index) and over P (none, a filtered scan).
    statements = []
    for test, search in [("CONTAINS", "q"), ("STARTS WITH", "x"), ("ENDS WITH", 1),
                         ("CONTAINS", 7)]:
        for label in ("D", "P"):
            statements.append([f"MATCH (n:{label}) WHERE n.t {test} $s RETURN count(*) AS c",
                               {"s": search}])
    found = run_child(statements)
    for i in range(0, len(found), 2):
        over_index, filtered = found[i], found[i + 1]
        assert over_index["rows"] == filtered["rows"] == [{"c": 0}], statements[i]
        assert over_index["growth_kb"] < filtered["growth_kb"] + 4 * 1024, (
            statements[i], over_index, filtered)
