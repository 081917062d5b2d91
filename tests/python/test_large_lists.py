"""Long lists over a large label, where work that grows with the product of two sizes shows.
UNWIND of a list held in a variable: an element's row does not carry a copy of the whole list
when nothing after the UNWIND reads it, so the work and memory grow with the list, not with its
square (200,000 elements made 4 * 10^10 copies: hours, or tens of gigabytes). A filter
`x IN $list`: each row looks x up instead of copying and passing over the list (200,000 rows
against 100,000 elements: minutes). Each statement runs in a child process under a memory bound
and a time bound far above what it needs, so that a regression fails instead of stalling the
suite."""

import json
import subprocess
import sys

import pytest

from conftest import measuring_env
from memory_child import HUB_CHILD

LENGTH = 200_000
HALF = LENGTH // 2

CHILD = """
import json, sys
import _tessaryn
from memory_child import bound_address_space
db = _tessaryn.Database.open_memory()
with db.begin_write() as tx:
    tx.batch_create_nodes("P", [{"i": i} for i in range(int(sys.argv[2]))])
# A gigabyte above what the loaded database holds.
bound_address_space()
print(repr([dict(row) for row in db.query(sys.argv[1], json.load(sys.stdin))]))
"""

# Both pipelines: the first statement runs on the slot pipeline, those that read the element as
# a bare variable on the row executor; the filters sit between the UNWIND and what reads it.
CASES = [
    ("MATCH (n:P) WITH collect(n.i) AS xs UNWIND xs AS x RETURN count(*) AS c",
     [{"c": LENGTH}]),
    ("MATCH (n:P) WITH collect(n.i) AS xs UNWIND xs AS x RETURN count(*) AS c, sum(x) AS s",
     [{"c": LENGTH, "s": LENGTH * (LENGTH - 1) // 2}]),
    ("MATCH (n:P) WITH collect(n.i) AS xs, count(*) AS k UNWIND xs AS x "
     "WITH x, k WHERE x % 2 = 0 RETURN k, count(*) AS c, max(x) AS m",
     [{"k": LENGTH, "c": HALF, "m": LENGTH - 2}]),
    # The alias of an outer UNWIND, which the row executor unwinds.
    ("UNWIND [range(1, $n)] AS xs UNWIND xs AS x RETURN count(*) AS c",
     [{"c": LENGTH}]),
    # The second filter runs on the row executor, which `WITH n` asks for.
    ("MATCH (n:P) WHERE n.i IN $evens RETURN count(*) AS c", [{"c": HALF}]),
    ("MATCH (n:P) WITH n WHERE n.i + 1 IN $evens RETURN count(*) AS c", [{"c": HALF - 1}]),
]
PARAMS = {"n": LENGTH, "evens": list(range(0, LENGTH, 2))}


@pytest.mark.parametrize("text,expected", CASES, ids=[text for text, _ in CASES])
def test_long_lists_cost_what_they_hold(text, expected):
    done = subprocess.run([sys.executable, "-c", CHILD, text, str(LENGTH)],
                          input=json.dumps(PARAMS), capture_output=True, text=True,
                          env=measuring_env(), timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.strip() == repr(expected)


NODES = 200
IDS = 100_000


def test_a_value_bound_before_a_match_is_held_as_rows_are_pulled():
    # A large list, map or text bound by WITH goes into the row of every node the MATCH after it
    # finds. Those rows were all made before the first was pulled, each with a copy of the value:
    # 100 nodes by 100,000 ids took 856 MB, 1,000 nodes 8.6 GB (the same filter over `$ids`,
    # 14 MB). Now each row
    # is made as it is pulled, through a scan, OPTIONAL MATCH and a hop alike.
    statements = {
        "list": "WITH $ids AS l MATCH (s:S) WHERE s.i IN l RETURN count(s) AS c",
        "map": "WITH {ids: $ids} AS m MATCH (s:S) WHERE s.i IN m.ids RETURN count(s) AS c",
        "text": "WITH $text AS t MATCH (s:S) WHERE size(t) > s.i RETURN count(s) AS c",
        "optional": "WITH $ids AS l OPTIONAL MATCH (s:S) WHERE s.i IN l RETURN count(s) AS c",
        "hop": "WITH $ids AS l MATCH (:H)-[:R]->(s) WHERE s.i IN l RETURN count(s) AS c",
        "parameter": "MATCH (s:S) WHERE s.i IN $ids RETURN count(s) AS c",
    }
    params = {"ids": list(range(IDS)), "text": "x" * (IDS * 64)}
    done = subprocess.run([sys.executable, "-c", HUB_CHILD, str(NODES)],
                          input=json.dumps([statements, params]), capture_output=True, text=True,
                          env=measuring_env(), timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    got = json.loads(done.stdout)
    for name, found in got.items():
        assert found["rows"] == [{"c": NODES}], (name, got)
        assert found["grown_mb"] < 64, (name, got)
