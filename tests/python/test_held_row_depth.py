"""Rows held ahead of their reader are weighed whatever depth their values nest to. The search for
the cut holds at most 4,096 rows and about 4 MB of them, and a write holds its input rows as they
are up to a budget and compactly past it, both by an estimate of each row's memory; the estimate
stopped at lists nested 8 deep and counted deeper values as nothing, so 3,000 starts holding a 64
KB text inside 9 lists grew a walk's count of them by 64 MB over the same count under a written
bound, and a write over rows of 2,000 numbers inside 9 lists by 280 MB over the same rows
unnested. Each case runs in a child process on seeded values nested 1 to 64 deep; memory is the
growth of the child's peak."""

import json
import random
import subprocess
import sys

import pytest
from conftest import measuring_env

ROWS = 2000

CHILD = """
import ctypes, json, sys
import _tessaryn
from memory_child import bound_address_space, reset_peak, status_kb

kind, shapes, statements = sys.argv[1], json.loads(sys.argv[2]), json.load(sys.stdin)


def nested(shape):
    # Innermost first: 0 wraps the value alone, 1 puts a number before it, 2 a text after it.
    value = "d" * 65536 if kind == "text" else list(range(2000))
    for level in shape:
        value = [[value], [level, value], [value, "t" * 8]][level]
    return value


out = []
for shape in shapes:
    db = _tessaryn.Database.open_memory()
    with db.begin_write() as tx:
        if kind == "text":
            # 16 starts first, each leading into one chain of 12 diamonds (about 16,000 paths):
            # their walks' work lets the search for the cut hold every later start at once.
            joins = tx.batch_create_nodes("M", [{} for _ in range(13)])
            mids = tx.batch_create_nodes("M", [{} for _ in range(24)])
            starts = tx.batch_create_nodes("N", [{"s": "x"} for _ in range(16)])
            edges = [(start, joins[0], {}) for start in starts]
            for i in range(12):
                for mid in mids[2 * i:2 * i + 2]:
                    edges += [(joins[i], mid, {}), (mid, joins[i + 1], {})]
            tx.batch_create_edges("R", edges)
        tx.batch_create_nodes("N", [{"s": nested(shape)}] * %d)
        tx.commit()
    bound_address_space(3 << 30)
    found = []
    for text in statements:
        growth = float("inf")
        for _ in range(2):
            ctypes.CDLL(None).malloc_trim(0)
            before = reset_peak()
            rows = db.execute(text)
            growth = min(growth, status_kb("VmHWM") - before)
        found.append({"rows": rows, "growth_mb": growth / 1024})
    out.append(found)
    db.close()
print(json.dumps(out))
""" % ROWS


def run_child(kind, shapes, statements):
    done = subprocess.run([sys.executable, "-c", CHILD, kind, json.dumps(shapes)],
                          input=json.dumps(statements), capture_output=True, text=True,
                          env=measuring_env(), timeout=600)
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout)


def seeded_shapes(seed, count):
    """The nine lists of the first report, then `count` shapes 1 to 64 levels deep."""
    rng = random.Random(seed)
    shapes = [[0] * 9]
    for _ in range(count):
        shapes.append([rng.choice([0, 0, 1, 2]) for _ in range(rng.randint(1, 64))])
    return shapes


@pytest.mark.parametrize("seed", [1])
def test_the_search_for_the_cut_weighs_every_held_row(seed):
    """The count under the filled-in bound, whose search for the cut holds rows ahead of the
    walks, grows the peak within 10 MB of the count under a written bound, which holds none."""
    statements = ["MATCH (a:N)-[:R*0..]->(b) RETURN count(a.s) AS c",
                  "MATCH (a:N)-[:R*0..30]->(b) RETURN count(a.s) AS c"]
    shapes = seeded_shapes(seed, 3)
    for shape, (open_bound, written) in zip(shapes, run_child("text", shapes, statements)):
        assert open_bound["rows"] == written["rows"], shape
        assert open_bound["growth_mb"] < written["growth_mb"] + 10, (len(shape), open_bound,
                                                                    written)


@pytest.mark.parametrize("seed", [2])
def test_a_write_weighs_every_row_it_holds(seed):
    """A write over rows of nested lists of numbers holds them compactly past its budget, as it
    holds the same numbers in one list: within a tenth and 10 MB of that."""
    statements = ["MATCH (a:N) WITH a.s AS s CREATE (:Out {k: size(s)})"]
    shapes = [[]] + seeded_shapes(seed, 3)
    grown = [found[0]["growth_mb"] for found in run_child("numbers", shapes, statements)]
    for shape, growth in zip(shapes[1:], grown[1:]):
        assert growth < 1.1 * grown[0] + 10, (len(shape), growth, grown[0])
