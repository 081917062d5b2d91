"""A comma MATCH after WITH or UNWIND, run once per incoming row, streams its cross product and
tests each condition of its WHERE on the side whose variables it reads, so that an index (or the
label read once) serves each side as it serves the same conditions written in the patterns'
property maps: 10 rows over 2,000 nodes built the whole product for each row before (1.36 GB on
900 nodes, MemoryError from 2,000; 16 s on 600). Memory is the growth of a child process's peak,
under an address-space bound that a regression runs into instead of stalling the suite; work is
what the statements have SQLite do (costs.py), compared with the property-map form."""

import json
import random
import subprocess
import sys

import pytest

import _tessaryn

from conftest import measuring_env
from costs import Work

NODES = 2_000

CHILD = """
import json, sys
from costs import WorkCounter
from memory_child import bound_address_space, reset_peak, status_kb

counter = WorkCounter()
db = counter.db
with db.begin_write() as tx:
    tx.batch_create_nodes("P", [{"k": i} for i in range(int(sys.argv[1]))])
    tx.create_index("P", "k")
spec = json.load(sys.stdin)
# A gigabyte above what the loaded database holds.
bound_address_space()


def run(text):
    with db.begin_write() as tx:
        rows = [dict(row) for row in tx.execute(text, spec["params"])]
        tx.rollback()
    return rows


out = []
for text in spec["texts"]:
    before = reset_peak()
    rows, work = counter.work(lambda: run(text))
    out.append({"rows": rows, "work": [work.statements, work.steps],
                "growth_kb": status_kb("VmHWM") - before})
print(json.dumps(out))
"""


def run_child(texts, params):
    done = subprocess.run([sys.executable, "-c", CHILD, str(NODES)],
                          input=json.dumps({"texts": texts, "params": params}),
                          capture_output=True, text=True, env=measuring_env(), timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout)


def test_a_comma_match_after_unwind_tests_each_side_where_it_is_bound():
    draw = random.Random(65)
    rows = [{"a": draw.randrange(NODES), "b": draw.randrange(NODES)} for _ in range(10)]
    head = "UNWIND $rows AS r WITH r MATCH "
    inline = head + "(a:P {k: r.a}), (b:P {k: r.b})"
    where = head + "(a:P), (b:P) WHERE a.k = r.a AND b.k = r.b"
    tails = [" RETURN count(*) AS c", " CREATE (a)-[:F]->(b) RETURN count(*) AS c"]
    texts = []
    for tail in tails:
        texts += [inline + tail, where + tail, where + " AND 1 = 1" + tail]
    found = run_child(texts, {"rows": rows})
    for i in range(0, len(texts), 3):
        reference = found[i]
        assert reference["rows"] == [{"c": 10}], reference
        for got, text in zip(found[i + 1:i + 3], texts[i + 1:i + 3]):
            assert got["rows"] == reference["rows"], text
            assert got["growth_kb"] < 64 * 1024, (text, got)
            assert Work(*got["work"]).within(Work(*reference["work"]), 2), (text, got, reference)


CHAINED = [
    # (the comma form, the same MATCH written as one clause per part, the parts probed)
    ("MATCH (a:S) WHERE a.i < 20 WITH a MATCH (b:S), (c:D) WHERE b.i = a.i + 3 AND c.i = b.i % 100",
     "MATCH (a:S) WHERE a.i < 20 WITH a MATCH (b:S) WHERE b.i = a.i + 3 "
     "MATCH (c:D) WHERE c.i = b.i % 100", 2),
    # Written against the order the tests allow.
    ("MATCH (a:S) WHERE a.i < 20 WITH a MATCH (c:D), (b:S) WHERE c.i = b.i % 100 AND b.i = a.i + 3",
     "MATCH (a:S) WHERE a.i < 20 WITH a MATCH (b:S) WHERE b.i = a.i + 3 "
     "MATCH (c:D) WHERE c.i = b.i % 100", 2),
    ("MATCH (a:S) WHERE a.i < 20 WITH a.i AS k MATCH (b:S), (c:D), (e:S) "
     "WHERE e.i = c.i + 1 AND b.i = k + 3 AND c.i = b.i % 100",
     "MATCH (a:S) WHERE a.i < 20 WITH a.i AS k MATCH (b:S) WHERE b.i = k + 3 "
     "MATCH (c:D) WHERE c.i = b.i % 100 MATCH (e:S) WHERE e.i = c.i + 1", 3),
]


@pytest.mark.parametrize("comma, clauses, probed", CHAINED, ids=[c for c, _, _ in CHAINED])
@pytest.mark.parametrize("tail", [" RETURN count(*) AS n", " SET c.seen = true RETURN count(*) AS n"])
def test_a_chained_comma_match_after_with_joins_each_part_by_its_own_key(counted, comma, clauses,
                                                                         probed, tail):
    """Each part of the comma MATCH is joined in the order its WHERE ties them and probed by its
    own key, as the two-clause form is: no part is crossed with another for every row (before:
    a cross product per row, 160,049 statement runs against 129 at 2,000 nodes)."""
    db = counted.db
    with db.begin_write() as tx:
        tx.batch_create_nodes("S", [{"i": i} for i in range(1_000)])
        tx.batch_create_nodes("D", [{"i": i} for i in range(1_000)])
        tx.create_index("S", "i")
        tx.create_index("D", "i")

    def run(text):
        with db.begin_write() as tx:
            rows = tx.execute(text)
            tx.rollback()
        return rows

    plan = db.query("EXPLAIN " + comma + tail)[0]["plan"]
    assert "CrossProduct" not in plan, plan
    assert plan.count("probed per left row by index") == probed, plan
    rows, work = counted.work(lambda: run(comma + tail))
    reference, reference_work = counted.work(lambda: run(clauses + tail))
    assert rows == reference and rows[0]["n"] == 20
    assert work.within(reference_work, 2), (work, reference_work)


def test_a_chained_comma_match_keeps_the_rows_and_errors_of_its_whole_where():
    """Seeded, over values of every kind: the chained comma MATCH gives the rows of the same
    WHERE tested over whole rows (written after `WITH a, b, c`), and fails only where that fails.
    It may fail less: a conjunct is tested on the rows a key finds, so one that fails on a row no
    key finds does not fail the statement. A key whose value fails on a row of the parts before
    it fails the statement only where the parts after it complete that row, as over whole rows:
    never where a later part finds no node (an empty label, or a map no node matches)."""
    draw = random.Random(77)
    values = [0, 1, 2, 3, "a", 1.5, None, True, [1]]
    keys_b = ["b.i = a.i + 1", "b.i = a.i", "a.i = b.j", "b.i = a.j % 2"]
    keys_c = ["c.i = b.i % 2", "c.i = b.j", "c.j = b.i + 1", "b.i = c.i"]
    others = ["c.j = 1", "b.j IS NULL", "a.i < 3", "c.i + 1 > 0", "b.i > a.i", "c.i > b.j"]
    # Later parts over a label that is often empty, or with a map that no node matches.
    heads = ["MATCH (a:S) WITH a MATCH (b:S), (c:D) ", "MATCH (a:S) WITH a MATCH (b:S), (c:E) ",
             "MATCH (a:S) WITH a MATCH (b:S), (c:D {j: 9}) ",
             "MATCH (a:S) WITH a MATCH (c:E), (b:D) "]
    compared = 0
    for _ in range(20):
        db = _tessaryn.Database.open_memory()
        with db.begin_write() as tx:
            for label, most in [("S", 6), ("D", 6), ("E", 2)]:
                tx.batch_create_nodes(label, [
                    {k: v for k in ["i", "j"] if (v := draw.choice(values)) is not None}
                    for _ in range(draw.randrange(0, most))])
            for label in ["S", "D", "E"]:
                if draw.random() < 0.5:
                    tx.create_index(label, "i")
        for _ in range(20):
            conjuncts = [draw.choice(keys_b), draw.choice(keys_c)]
            conjuncts += draw.sample(others, draw.randrange(0, 3))
            draw.shuffle(conjuncts)
            where = " AND ".join(conjuncts)
            head = draw.choice(heads)
            tail = " RETURN a.i AS ai, b.i AS bi, c.i AS ci, b.j AS bj, c.j AS cj"
            comma, whole = (answer(db, head + "WHERE " + where + tail),
                            answer(db, head + "WITH a, b, c WHERE " + where + tail))
            if isinstance(comma, str):
                assert isinstance(whole, str), (head, where, comma)
            elif not isinstance(whole, str):
                assert comma == whole, (head, where)
                compared += 1
        db.close()
    assert compared > 200


def answer(db, text):
    """The rows as a sorted list of their texts, or the kind of the error."""
    try:
        return sorted(repr(sorted(row.items())) for row in db.query(text))
    except _tessaryn.ParseError as err:
        return str(err).split(":")[0]
