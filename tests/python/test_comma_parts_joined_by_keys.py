"""The patterns of a statement's first MATCH that its WHERE ties by a key (an equality or `IN` test
of one pattern's first node against a value of the patterns before it) join as a MATCH written
after them does: each row of the patterns before probes the later one's scan, instead of the
WHERE being tested over their cross product (1.7 / 6.2 / 23 s at 1,000 / 2,000 / 4,000 nodes
before, the square of the rows). The rows, their order and the failures stay the cross
product's."""

import json
import random
import subprocess
import sys

import pytest

import _tessaryn

from conftest import SANITIZED, measuring_env, within
from costs import best_seconds

NODES = 2_000

# (the comma form, the same join written as a MATCH after a MATCH, in the order the comma form's
# patterns are planned: the fewer nodes first, of equal counts the first written)
PAIRS = [
    ("MATCH (a:C), (b:C) WHERE b.key = a.ref", "MATCH (a:C) MATCH (b:C) WHERE b.key = a.ref"),
    ("MATCH (b:C), (a:C) WHERE b.key = a.ref", "MATCH (b:C) MATCH (a:C) WHERE b.key = a.ref"),
    ("MATCH (a:C), (b:D) WHERE b.key = a.ref", "MATCH (b:D) MATCH (a:C) WHERE b.key = a.ref"),
    ("MATCH (b:D), (a:C) WHERE a.ref = b.key", "MATCH (b:D) MATCH (a:C) WHERE a.ref = b.key"),
    ("MATCH (a:C), (b:C) WHERE b.key = a.mro[1]",
     "MATCH (a:C) MATCH (b:C) WHERE b.key = a.mro[1]"),
    ("MATCH (a:C), (b:C) WHERE b.key = a.ref CREATE (a)-[:T]->(b)",
     "MATCH (a:C) MATCH (b:C) WHERE b.key = a.ref CREATE (a)-[:T]->(b)"),
]


@pytest.mark.parametrize("index", [False, True], ids=["scan", "index"])
@pytest.mark.parametrize("comma, later", PAIRS, ids=[comma for comma, _ in PAIRS])
def test_comma_parts_tied_by_a_key_cost_what_the_later_match_costs(db, index, comma, later):
    with db.begin_write() as tx:
        tx.batch_create_nodes("C", [{"key": i, "ref": (i * 7) % NODES, "mro": [i, (i * 3) % NODES]}
                                    for i in range(NODES)])
        tx.batch_create_nodes("D", [{"key": i} for i in range(NODES // 2)])
        if index:
            tx.create_index("C", "key")
            tx.create_index("D", "key")
    tail = " RETURN id(a) AS a, id(b) AS b"
    plan = db.query("EXPLAIN " + comma + tail)[0]["plan"]
    assert "CrossProduct" not in plan, plan
    assert "probed per left row" in plan, plan

    def run(text):
        with db.begin_write() as tx:
            rows = tx.execute(text + tail)
            tx.rollback()
        return rows

    rows, seconds = best_seconds(lambda: run(comma))
    expected, floor = best_seconds(lambda: run(later))
    assert rows == expected and len(rows) >= NODES // 2
    assert within(seconds, floor, 5), (seconds, floor)


def test_the_probed_part_says_so_on_its_scan_line(db):
    db.execute("CREATE INDEX ON :C(key)")
    plan = db.query("EXPLAIN MATCH (a:C), (b:C) WHERE b.key = a.ref AND a.x > 1 "
                    "RETURN a, b")[0]["plan"]
    lines = [line.strip() for line in plan.split("\n")]
    assert any(line.startswith("CorrelatedJoin (test moved into the right side") for line in lines)
    assert any(line.startswith("Scan :C AS b probed per left row by index (key)")
               for line in lines), plan
    assert any(line.startswith("Scan :C AS a (est.") for line in lines), plan
    # Keys that do not tie a pattern to those before it leave the cross product as it was.
    for where in ["b.key = a.ref OR a.x = 1", "b.key < a.ref", "b.key = b.ref",
                  "b.key = $k", "a.ref + b.key = 3"]:
        plan = db.query(f"EXPLAIN MATCH (a:C), (b:C) WHERE {where} RETURN a, b",
                        {"k": 1})[0]["plan"]
        assert "CrossProduct" in plan and "probed" not in plan, (where, plan)


VALUES = [0, 1, 2, 3, "a", 1.5, 2.0, None, True, [1], [1, 2], [2, "a"]]
KEYS = ["b.i = a.i", "a.j = b.i", "b.i = a.j + 1", "b.i = a.l[0]", "b.i IN a.l", "b.j = a.i * 2",
        "b.i = {k: a.i}.k", "b.l = {k: a.j}", "b.i = toInteger(a.j)", "b.i = $p"]
OTHERS = ["a.i < 3", "b.j IS NULL", "b.i > a.i", "a.j = 1", "b.i = 1", "(b.i = a.i OR a.j = 1)",
          "b.i <> a.j", "a.i + b.i > 1"]
# The third pattern is tied by its own key, to the second or the first, or crossed.
THIRD_KEYS = ["c.i = b.i", "c.j = b.i + 1", "c.i = a.i", "c.i = 1"]
HEADS = [["(a:S)", "(b:D)"], ["(b:D)", "(a:S)"], ["(a:S)", "(b:S)"], ["(a:S)-[:R]->(x)", "(b:D)"],
         ["(a:S)", "(b:D)-[:R]->(y)"], ["(a:S)", "(b:D)", "(c:S)"]]
PARAMS = [1, None, "a", {"k": 1}, [1]]


def outcome(db, text, params):
    """The rows in order, or the text of the error; what it writes is rolled back."""
    try:
        with db.begin_write() as tx:
            rows = [tuple(row.values()) for row in tx.execute(text, params)]
            tx.rollback()
        return rows
    except _tessaryn.ParseError as err:
        return "error: " + str(err)


def failures(db, head, where, params):
    """The failures the WHERE meets on the rows of the cross product, each tested alone."""
    rows = db.query(head + " RETURN count(*) AS n")[0]["n"]
    found = set()
    for k in range(rows):
        one = outcome(db, head + " WITH * SKIP $k LIMIT 1 WITH * WHERE " + where + " RETURN 1",
                      dict(params, k=k))
        if isinstance(one, str):
            found.add(one)
    return found


def planned_order(db, head, patterns, where, params):
    """The patterns in the order the plan of the MATCH joins them (as EXPLAIN prints their scans),
    and whether it joins them by a key."""
    plan = db.query("EXPLAIN " + head + " WHERE " + where + " RETURN *", params)[0]["plan"]
    return sorted(patterns, key=lambda p: plan.index(" AS " + p[1] + " ")), "probed" in plan


def test_comma_joins_answer_and_fail_as_the_cross_product():
    """Seeded, over values of every kind (Null keys, lists, maps, keys that fail): the comma form
    gives the rows of its WHERE tested over the cross product (hidden behind `WITH *`), in that
    order, and fails only where that fails, with a failure the WHERE meets on one of its rows; two
    patterns joined by a key give what the later-MATCH form written in their planned order gives,
    failures included. A row that a key rules out is not tested further, so a conjunct that fails
    on it does not fail the statement: where the WHERE over the cross product fails, the comma
    form may answer."""
    draw = random.Random(94)
    compared = failed = joins = 0
    for _ in range(16):
        db = _tessaryn.Database.open_memory()
        with db.begin_write() as tx:
            for label in ["S", "D"]:
                ids = tx.batch_create_nodes(label, [
                    {k: v for k in ["i", "j", "l"] if (v := draw.choice(VALUES)) is not None}
                    for _ in range(draw.randrange(0, 6))])
                if ids:
                    tx.batch_create_edges("R", [(draw.choice(ids), draw.choice(ids))
                                                for _ in range(len(ids))])
                if draw.random() < 0.5:
                    tx.create_index(label, "i")
        for _ in range(25):
            patterns = draw.choice(HEADS)
            conjuncts = [draw.choice(KEYS)] + draw.sample(OTHERS, draw.randrange(0, 3))
            if len(patterns) == 3:
                conjuncts.append(draw.choice(THIRD_KEYS))
            draw.shuffle(conjuncts)
            where = " AND ".join(conjuncts)
            names = sorted({p[1] for p in patterns}
                           | {n for n in "xy" if f"({n})" in str(patterns)})
            tail = draw.choice(["", " SET b.seen = true"]) + " RETURN " + ", ".join(
                f"id({n}) AS {n}" for n in names)
            params = {"p": draw.choice(PARAMS)}
            head = "MATCH " + ", ".join(patterns)
            text = head + " WHERE " + where + tail
            got = outcome(db, text, params)
            hidden = outcome(db, head + " WITH * WHERE " + where + tail, params)
            if isinstance(got, str):
                # Of the rows on which the WHERE fails, the first a probe finds may come after the
                # first of the cross product.
                assert isinstance(hidden, str), (text, params, got)
                assert got in failures(db, head, where, params), (text, params, got)
                failed += 1
            elif not isinstance(hidden, str):
                assert got == hidden, (text, params)
                compared += 1
            order, joined = planned_order(db, head, patterns, where, params)
            if len(patterns) == 2 and joined:
                later = "MATCH " + " MATCH ".join(order) + " WHERE " + where + tail
                assert got == outcome(db, later, params), (text, params)
                joins += 1
        db.close()
    assert compared > 250 and failed > 20 and joins > 150, (compared, failed, joins)


def test_a_with_before_the_comma_parts_answers_as_the_later_match():
    """Conjuncts that read the row of a WITH before: the comma MATCH after it answers as the same
    MATCH written as one clause per pattern."""
    db = _tessaryn.Database.open_memory()
    db.execute("UNWIND range(0, 9) AS i CREATE (:S {i: i, j: i % 3}), (:D {i: i * 2})")
    for where in ["b.i = a.i + w", "b.i = a.j * w AND a.i < w", "b.i IN [a.i, w]",
                  "b.i = a.i + w.k"]:
        for w in [1, 2, None, "x", {"k": 1}]:
            comma = f"WITH $w AS w MATCH (a:S), (b:D) WHERE {where} RETURN id(a) AS a, id(b) AS b"
            later = comma.replace("), (", ") MATCH (")
            assert outcome(db, comma, {"w": w}) == outcome(db, later, {"w": w}), (where, w)


# Keys of kinds the probe's table does not group, stored as `t` and `u` (a shifted copy), with
# integers and Null among them. Each `(value, where)`: the value stored under `t` for node `i`,
# and the test joining `b` to `a` by it.
UNGROUPED = [
    ("date('2000-01-01') + duration({days: i % 7})", "b.t = a.u"),
    ("datetime('2000-01-01T00:00+01:00') + duration({hours: i % 5})", "b.t = a.u"),
    ("duration({days: i % 4, hours: i % 3})", "b.t = a.u"),
    ("[date('2000-01-01') + duration({days: i % 3}), i % 2]", "b.t = a.u"),
    ("date('2000-01-01') + duration({days: i % 6})", "b.t IN [a.u, a]"),
    ("date('2000-01-01') + duration({days: i % 6})", "b.t = a"),
    ("CASE WHEN i % 3 = 0 THEN i % 4 WHEN i % 3 = 1 THEN null "
     "ELSE date('2000-01-01') + duration({days: i % 4}) END", "b.t = a.u"),
]
RIGHTS = ["(b:C)", "(b:C)-[:R]->(c)", "(b:C)-[:R*1..2]->(c)"]


def keyed_by(db, value, nodes):
    db.execute(f"UNWIND range(0, $n - 1) AS i CREATE (:C {{i: i, t: {value}}})", {"n": nodes})
    db.execute("MATCH (a:C) SET a.u = a.t")
    db.execute("MATCH (a:C) WHERE a.i % 7 = 0 CREATE (a)-[:R]->(:E)-[:R]->(:E)")


@pytest.mark.parametrize("value, where", UNGROUPED, ids=[w + " " + v for v, w in UNGROUPED])
def test_keys_the_probe_cannot_serve_read_the_right_side_once(counted, value, where):
    """Where the probe cannot serve a key's value (temporal values, nodes, lists of them) the right
    side is not read again for each left row: the statements run stay those of the cross product,
    not a scan of the label per left row. Under an equality, nor is it read again to be held, or
    its label read into a table the key cannot use: the steps stay about the cross product's."""
    db = counted.db
    keyed_by(db, value, 500)
    for right in RIGHTS:
        comma = f"MATCH (a:C), {right} WHERE {where} RETURN count(*) AS n"
        hidden = comma.replace(" WHERE", " WITH * WHERE")
        rows, work = counted.work(lambda: db.query(comma))
        expected, floor = counted.work(lambda: db.query(hidden))
        assert rows == expected, (comma, rows, expected)
        assert work.statements <= 2 * floor.statements, (comma, work, floor)
        if " IN " not in where and "*" not in right:
            assert work.steps <= floor.steps * 5 // 4 + 2000, (comma, work, floor)


def test_keys_the_probe_cannot_serve_answer_as_the_cross_product():
    """Seeded: keys of the kinds the probe does not group, alone and among grouped ones, over right
    sides that scan, hop and walk, give the rows of the WHERE over the cross product (hidden behind
    `WITH *`), in that order, with and without an index on the key, and with a write after."""
    draw = random.Random(9404)
    for value, where in UNGROUPED:
        db = _tessaryn.Database.open_memory()
        keyed_by(db, value, draw.randrange(5, 40))
        if draw.random() < 0.5:
            db.execute("CREATE INDEX ON :C(t)")
        for right in RIGHTS:
            for other in ["", " AND a.i < 20", " AND b.i % 2 = 0"]:
                write = draw.choice(["", " SET b.n = coalesce(b.n, 0) + 1"])
                text = (f"MATCH (a:C), {right} WHERE {where}{other}{write} "
                        "RETURN id(a) AS a, id(b) AS b, b.n AS n")
                hidden = text.replace(" WHERE", " WITH * WHERE")
                assert outcome(db, text, {}) == outcome(db, hidden, {}), text
        db.close()


def common_keys(db, nodes):
    """`nodes` :C nodes whose `t` and `u` take 7 values, one in seven with a hop to an :E node;
    :P nodes numbered by `id` with 3 values of `k`; :Page nodes of 20 packages and a :Package
    for each package."""
    db.execute("UNWIND range(0, $n - 1) AS i CREATE (:C {i: i, t: i % 7, u: i % 7, key: i, "
               "ref: (i * 7) % $n})", {"n": nodes})
    db.execute("MATCH (a:C) WHERE a.i % 7 = 0 CREATE (a)-[:R]->(:E)")
    db.execute("UNWIND range(0, $n - 1) AS i CREATE (:P {id: i, k: i % 3}), "
               "(:Page {n: i, pkg: 'p' + toString(i % 20)})", {"n": nodes})
    db.execute("UNWIND range(0, 19) AS i CREATE (:Package {name: 'p' + toString(i)})")


# Comma joins whose keys many right rows share, whose right part hops or has a test of its own,
# or that join three parts: (the comma form, a form it must cost no more than twice of, with the
# same rows in the same order). The plain cross product (`WITH * WHERE`) is the reference where it
# is cheap to run; three parts are measured against the later-MATCH form, whose cross product is
# the cube of the nodes.
COSTLY = [
    ("MATCH (a:C), (b:C)-[:R]->(c) WHERE b.t = a.u", "plain"),
    ("MATCH (a:C), (b:C) WHERE b.t = a.u", "plain"),
    ("MATCH (p:Page {pkg: 'p3'}), (k:Package) WHERE k.name = p.pkg", "plain"),
    ("MATCH (k:Package), (p:Page)-[:R]->(e) WHERE p.pkg = k.name", "plain"),
    ("MATCH (a:C), (c:P), (b:C) WHERE b.key = a.ref + c.k AND c.id < 20",
     "MATCH (a:C), (c:P) WHERE c.id < 20 MATCH (b:C) WHERE b.key = a.ref + c.k"),
]


@pytest.mark.parametrize("comma, reference", COSTLY, ids=[c for c, _ in COSTLY])
def test_comma_joins_cost_no_more_than_the_cheaper_form(counted, comma, reference):
    """At two sizes, 10x apart: the rows and their order of the reference, and at most twice its
    statements and steps (a few statements more for the one read of a label that a switch from
    probing to holding makes); at the larger size the work grows with the rows read, not with
    the pairs the keys make."""
    db = counted.db
    tail = " RETURN id(a) AS a, id(b) AS b" if "(a:C)" in comma else " RETURN id(p) AS p, id(k) AS k"
    reference = comma.replace(" WHERE", " WITH * WHERE") if reference == "plain" else reference
    works = []
    for nodes in [70, 700]:
        db.execute("MATCH (n) DETACH DELETE n")
        common_keys(db, nodes)
        rows, work = counted.work(lambda: db.query(comma + tail))
        if nodes == 70 or "WITH *" not in reference:
            expected, floor = counted.work(lambda: db.query(reference + tail))
            assert rows == expected, comma
            assert work.statements <= 2 * floor.statements + 10, (nodes, work, floor)
            assert work.steps <= 2 * floor.steps + 10_000, (nodes, work, floor)
        works.append(work)
    assert works[1].statements <= 12 * works[0].statements + 20, works


def test_a_held_right_side_answers_as_the_cross_product():
    """Seeded: once a join's probes have read past its right side's label, the right side is held
    and found again by its key; over keys of every kind (Null, numbers that compare equal, lists,
    dates, a key absent on some nodes), with a hop, an own test and a write after, the rows in
    order, the failures and the graph after are those of the plain cross product."""
    draw = random.Random(11)
    values = ["0", "1", "1.0", "2", "'a'", None, "[1]", "[1, null]", "date('2000-01-01')", "b.i"]
    for _ in range(6):
        db = _tessaryn.Database.open_memory()
        db.execute("UNWIND range(0, 29) AS i CREATE (:C {i: i})")
        for prop in ["t", "u"]:
            for i in range(30):
                value = draw.choice(values)
                if value is not None:
                    db.execute(f"MATCH (b:C {{i: {i}}}) SET b.{prop} = {value}")
        db.execute("MATCH (a:C) WHERE a.i % 3 = 0 CREATE (a)-[:R]->(:E {i: a.i})")
        if draw.random() < 0.5:
            db.execute("CREATE INDEX ON :C(t)")
        for right in ["(b:C)", "(b:C)-[:R]->(c)", "(b:C {i: 3})", "(b:C)<-[:R]-(c)"]:
            for other in ["", " AND a.i < 20", " AND b.i + a.u > 1", " AND b.t + 1 > a.i"]:
                write = draw.choice(["", " SET b.n = coalesce(b.n, 0) + 1"])
                text = (f"MATCH (a:C), {right} WHERE b.t = a.u{other}{write} "
                        "RETURN id(a) AS a, id(b) AS b, b.n AS n")
                hidden = text.replace(" WHERE", " WITH * WHERE")
                got, expected = outcome(db, text, {}), outcome(db, hidden, {})
                if isinstance(got, str) and got != expected:
                    # Of the rows on which the WHERE fails, the first the keys find may come
                    # after the first of the cross product.
                    assert isinstance(expected, str), (text, got)
                    head = f"MATCH (a:C), {right}"
                    assert got in failures(db, head, f"b.t = a.u{other}", {}), (text, got)
                elif not isinstance(expected, str):
                    # Where the WHERE over the cross product fails, the keyed form may answer by
                    # not reaching the row the failure is on.
                    assert got == expected, text
        db.close()


# What a held right side may take: a constant, and per right row its identifiers and the cells
# of the values it holds (the values themselves held once each). The plain form's cross product
# keeps its first rows whole (4 MB), and its nodes bound whole hold a cell per property; it
# notes the properties it reads absent (at most 65,536).
HELD_CONSTANT_MB, HELD_BYTES_PER_ROW = 1, 32
CROSS_CONSTANT_MB, CROSS_BYTES_PER_ROW = 10, 160
HELD_ROWS = 100_000


def test_a_right_side_the_probe_cannot_group_is_held_once():
    """A right side of 100,000 nodes keyed by dates or tested against a node, which the probe
    cannot group, is read and held once, its nodes tested through what they hold: a key property
    a node lacks is Null, not read from storage for each pair. What is held is a few cells per
    row, not the rows: the peak grows by a constant and a few bytes per right row. The plain
    form's cross product holds its right side compactly too."""
    done = subprocess.run([sys.executable, "-c", f"ROWS = {HELD_ROWS}\n" + HELD_CHILD],
                          capture_output=True, text=True, env=measuring_env(), timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    bound = HELD_CONSTANT_MB + HELD_BYTES_PER_ROW * HELD_ROWS / 2**20
    cross_bound = CROSS_CONSTANT_MB + CROSS_BYTES_PER_ROW * HELD_ROWS / 2**20
    for comma, plain in zip(*[iter(json.loads(done.stdout))] * 2):
        assert comma["rows"] == plain["rows"]
        assert comma["work"][0] <= plain["work"][0] + 100, (comma, plain)
        assert comma["work"][0] < 2_000, comma
        # The sanitizers' own allocations make a peak say nothing of the code.
        assert SANITIZED or comma["grown_mb"] < plain["grown_mb"], (comma, plain)
        assert SANITIZED or comma["grown_mb"] < bound, (comma, bound)
        assert SANITIZED or plain["grown_mb"] < cross_bound, (plain, cross_bound)


HELD_CHILD = """
import json
from costs import WorkCounter
from memory_child import bound_address_space, peak_growth

counter = WorkCounter()
db = counter.db
with db.begin_write() as tx:
    tx.batch_create_nodes("C", [{"i": i, "pad": "x" * 60, "q": list(range(8))}
                                for i in range(ROWS)])
db.execute("MATCH (b:C) WHERE b.i % 2 = 0 SET b.t = date('2000-01-01') + duration({days: b.i % 7})")
db.execute("UNWIND range(0, 9) AS i CREATE (:L {u: date('2000-01-01') + duration({days: i % 7})})")
bound_address_space()
out = []
for text in ["MATCH (a:L), (b:C) WHERE b.t = a.u RETURN count(*) AS n",
             "MATCH (a:L), (b:C) WITH * WHERE b.t = a.u RETURN count(*) AS n",
             "MATCH (a:L), (b:C) WHERE b.t = a RETURN count(*) AS n",
             "MATCH (a:L), (b:C) WITH * WHERE b.t = a RETURN count(*) AS n"]:
    (rows, work), grown = peak_growth(lambda: counter.work(lambda: db.query(text)))
    out.append({"rows": rows, "work": [work.statements, work.steps], "grown_mb": grown})
print(json.dumps(out))
"""


@pytest.mark.parametrize("nodes", [200, 2_000])
def test_a_property_read_absent_is_not_read_again(counted, nodes):
    """A node bound whole holds no column for a property it lacks; once read absent from storage,
    the property is known absent for the rest of the statement, as a present one is: the work
    does not grow with the pairs that read it. A write of the node within the statement forgets
    what was known."""
    db = counted.db
    db.execute("UNWIND range(0, $n - 1) AS i CREATE (:C {i: i})", {"n": nodes})
    db.execute("MATCH (c:C) WHERE c.i % 2 = 0 SET c.t = c.i")
    rows, work = counted.work(lambda: db.query(
        "MATCH (a:C), (b:C) WITH * WHERE b.t = a.i RETURN count(*) AS n"))
    assert rows == [{"n": nodes // 2}]
    assert work.statements <= nodes + 20, work
    # Absent, then written, then read again in one statement.
    rows = db.execute("MATCH (c:C {i: 1}) WITH c, c.t AS before SET c.t = 5 "
                      "WITH c, before MATCH (d:C) WHERE id(d) = id(c) WITH * "
                      "RETURN before, d.t AS after")
    assert rows == [{"before": None, "after": 5}]


# A later MATCH that reads no name of the rows before it, and the same MATCH made to read one
# without changing its rows, which runs it once per row as before; the names each returns.
LATER = [
    ("MATCH (a:C)-[r:R]->(e) MATCH (m:C) WHERE m.i < 2",
     "MATCH (a:C)-[r:R]->(e) MATCH (m:C) WHERE a IS NOT NULL AND m.i < 2", "a, e, m"),
    ("MATCH (a:C) MATCH (m:C)-[:R]->(e) WHERE m.t = 1",
     "MATCH (a:C) MATCH (m:C)-[:R]->(e) WHERE a IS NOT NULL AND m.t = 1", "a, e, m"),
    ("MATCH (a:C) WHERE a.i < 3 MATCH (m:C {t: 2}), (n:C) WHERE n.u = m.t",
     "MATCH (a:C) WHERE a.i < 3 MATCH (m:C {t: 2}), (n:C) WHERE a IS NOT NULL AND n.u = m.t",
     "a, m, n"),
    ("UNWIND [1, 2] AS x WITH x MATCH (m:C) WHERE m.i < 3",
     "UNWIND [1, 2] AS x WITH x MATCH (m:C) WHERE x IS NOT NULL AND m.i < 3", "m"),
    ("MATCH (a:C) WITH a LIMIT 3 MATCH (m:P) WHERE m.id - 'x' = 1",
     "MATCH (a:C) WITH a LIMIT 3 MATCH (m:P) WHERE a IS NOT NULL AND m.id - 'x' = 1", "a, m"),
]


@pytest.mark.parametrize("form, nested, names", LATER, ids=[f for f, _, _ in LATER])
def test_a_later_match_reading_no_name_before_it_is_read_once(counted, form, nested, names):
    """The rows in order and the errors of the form run per row, EXPLAIN showing the plan that
    runs (a CrossProduct, no join run per row), and work that grows with the rows read, not
    their product: at 10x the nodes, at most 12x the statements and steps."""
    db = counted.db
    tail = " RETURN " + ", ".join(f"id({n}) AS {n}" for n in names.split(", "))
    works = []
    for nodes in [100, 1_000]:
        db.execute("MATCH (n) DETACH DELETE n")
        common_keys(db, nodes)
        plan = db.query("EXPLAIN " + form + tail)[0]["plan"]
        joins = [line.split()[0] for line in plan.split("\n")
                 if line.split() and line.split()[0] in ("CrossProduct", "CorrelatedJoin")]
        assert joins[0] == "CrossProduct", plan
        got, work = counted.work(lambda: outcome(db, form + tail, {}))
        assert got == outcome(db, nested + tail, {}), form
        works.append(work)
    assert works[1].within(works[0], 12), works


def test_a_later_match_after_a_write_or_optional_still_runs_per_row():
    """After a write the later MATCH reads what the writes left, per row; a later OPTIONAL MATCH
    that reads no name before it still gives its Null rows."""
    db = _tessaryn.Database.open_memory()
    db.execute("CREATE (:M {i: 0})")
    plan = db.query("EXPLAIN UNWIND [1, 2] AS x CREATE (:M {i: x}) WITH x MATCH (m:M) "
                    "RETURN x, m.i AS i")[0]["plan"]
    assert "CorrelatedJoin" in plan, plan
    with db.begin_write() as tx:
        rows = tx.execute("UNWIND [1, 2] AS x CREATE (:M {i: x}) WITH x MATCH (m:M) "
                          "RETURN x, m.i AS i ORDER BY x, i")
        tx.rollback()
    assert rows == [{"x": 1, "i": i} for i in [0, 1, 2]] + [{"x": 2, "i": i} for i in [0, 1, 2]]
    rows = db.query("UNWIND [1, 2] AS x WITH x OPTIONAL MATCH (m:M) WHERE m.i > 5 RETURN x, m")
    assert rows == [{"x": 1, "m": None}, {"x": 2, "m": None}]
    rows = db.query("UNWIND [1, 2] AS x WITH x MATCH (m:M) WHERE m.i > 5 RETURN x, m")
    assert rows == []


@pytest.mark.parametrize("key, on_scans", [("b.key = a.ref + c.k", False),
                                           ("b.key = a.ref", True)])
def test_parts_crossed_before_a_keyed_join_keep_their_own_tests(counted, key, on_scans):
    """Of parts crossed without a key before a part joined by one, each part's own tests (that
    cannot fail) rule a pair out before the key's join probes for it: the pairs it probes for are
    those the tests keep, not the whole cross product (at 10x the nodes, about 10x the work, not
    100x). Where no conjunct can fail they are made on the parts' scans; where one may (`a.ref +
    c.k`), the join makes them, and works out the key on the pairs they rule out."""
    db = counted.db
    comma = (f"MATCH (a:C), (c:P), (b:C) WHERE {key} AND c.id < 20 AND a.i <> 3 "
             "RETURN count(*) AS n")
    later = ("MATCH (a:C), (c:P) WHERE c.id < 20 AND a.i <> 3 MATCH (b:C) "
             f"WHERE {key} RETURN count(*) AS n")
    plan = db.query("EXPLAIN " + comma)[0]["plan"].split("\n")
    for scan in ["Scan :P AS c", "Scan :C AS a"]:
        at = next(i for i, line in enumerate(plan) if line.strip().startswith(scan))
        assert plan[at - 1].strip().startswith("Filter") == on_scans, plan
    said = "it does not run where c.id < 20 or a.i <> 3 is False or Null"
    assert any(said in line for line in plan) != on_scans, plan
    works = []
    for nodes in [100, 1_000]:
        db.execute("MATCH (n) DETACH DELETE n")
        common_keys(db, nodes)
        rows, work = counted.work(lambda: db.query(comma))
        assert rows == db.query(later)
        later_work = counted.work(lambda: db.query(later))[1]
        assert cost(work) <= 2 * cost(later_work) + 100, (nodes, work, later_work)
        works.append(work)
    assert works[1].within(works[0], 15), works


def test_a_cross_product_past_its_whole_rows_gives_every_row_as_it_was():
    """A cross product's right side past the rows it keeps whole (a few megabytes) is held
    compactly: every right row comes back with its columns as read (texts, lists, Null for an
    absent property, parallel relationships each itself), in the order of the plain form that
    runs the right side again for each left row."""
    db = _tessaryn.Database.open_memory()
    with db.begin_write() as tx:
        tx.batch_create_nodes("X", [{"i": i} for i in range(2)])
        ys = tx.batch_create_nodes("Y", [
            {"i": i, "s": "t" * (300 + i % 3), "l": [i % 5, "x"]} if i % 4 else {"i": i}
            for i in range(12_000)])
        ends = tx.batch_create_nodes("E", [{"i": i} for i in range(3)])
        tx.batch_create_edges("R", [(y, ends[k % 3], {"w": k % 2}) for k, y in enumerate(ys)
                                    for _ in range(2)])
    tail = " RETURN a.i AS a, b AS b, r AS r, type(r) AS t, c.i AS c"
    got = db.query("MATCH (a:X), (b:Y)-[r:R]->(c)" + tail)
    expected = db.query("MATCH (a:X) MATCH (b:Y)-[r:R]->(c) WHERE a IS NOT NULL" + tail)
    assert len(got) == 2 * 2 * 12_000
    assert got == expected
    # Each of two parallel relationships is itself: deleting through the joined rows deletes both.
    with db.begin_write() as tx:
        tx.execute("MATCH (a:X {i: 0}), (b:Y)-[r:R]->(c) DELETE r")
        assert tx.execute("MATCH ()-[r:R]->() RETURN count(r) AS n") == [{"n": 0}]
        tx.rollback()
    db.close()


def cost(work):
    """Work as the differential weighs it: a statement run counts as 50 VM steps."""
    return work.steps + 50 * work.statements


# Comma joins whose right side is read whole at most once, against their plain cross product: a
# key that fails (`$s` a text) beside a right side that hops or is its scan alone, over a label
# with no node, and only on later left rows (`a.s` a text from the eleventh on) under a LIMIT the
# earlier rows meet; three parts whose last is probed from a table of its label.
READ_ONCE = [
    "MATCH (a:A), (b:P)-[:R]->(h) WHERE b.id = a.u AND a.id = 1 - $s RETURN count(*) AS c",
    "MATCH (a:A), (b:P) WHERE b.id = a.u AND a.id = 1 - $s RETURN count(*) AS c",
    "MATCH (a:A), (b:Nothing)-[:R]->(h) WHERE b.id = a.u AND a.id = 1 - $s RETURN count(*) AS c",
    "MATCH (a:A), (b:P)-[:R]->(h) WHERE b.id = a.u + 3 AND a.s - 1 < 99 "
    "RETURN id(a) AS a, id(h) AS h LIMIT 2",
    "MATCH (a:A), (b:P)-[:R]->(h) WHERE b.id = a.u + 3 AND a.s - 1 < 99 RETURN count(*) AS c",
    "MATCH (a:A), (c:S), (b:P) WHERE c.id < 3 AND c.id = b.u AND b.id = a.u + c.w "
    "RETURN count(*) AS c",
    "MATCH (b:P), (c:S), (a:A) WHERE b.id = a.u + c.w AND c.u = a.u AND c.id < 3 "
    "RETURN id(b) AS b, id(c) AS c, id(a) AS a",
    "MATCH (a:A), (c:S), (b:P) WHERE b.id = a.u + c.w AND c.w = a.w AND c.id < 3 "
    "RETURN id(a) AS a, id(c) AS c, id(b) AS b",
]


@pytest.mark.parametrize("comma", READ_ONCE)
def test_a_right_side_is_read_whole_at_most_once(counted, comma):
    """Each answers or fails as its plain cross product (`WITH * WHERE`), and costs at most a
    quarter more than it plus a constant: a failing key fails at the first row it is tested on,
    as the Filter over the cross product fails there, without reading the right side whole or
    again for each left row; a right side that is its scan alone is held in place of its probe's
    read of the label into a table, not read once for each."""
    db = counted.db
    db.execute("UNWIND range(0, 999) AS i CREATE (:P {id: i, u: i + 1, k: 'k' + toString(i % 7), "
               "w: i % 5, t: 'w' + right('00000' + toString(i), 6) + 'x'})")
    db.execute("MATCH (p:P) WHERE p.id % 7 = 3 CREATE (p)-[:R]->(:E)")
    db.execute("UNWIND range(0, 19) AS i CREATE (:A {id: i, u: i * 7, w: i % 2, "
               "s: CASE WHEN i < 10 THEN i ELSE 'x' END})")
    db.execute("UNWIND range(0, 9) AS i CREATE (:S {id: i, u: i * 3, w: i % 2})")
    db.execute("CREATE INDEX ON :P(k)")
    db.execute("CREATE INDEX ON :A(id)")
    plain = comma.replace(" WHERE", " WITH * WHERE")
    params = {"s": "x"}
    outcome(db, comma, params)  # planned once, as the plain form below
    got, work = counted.work(lambda: outcome(db, comma, params))
    outcome(db, plain, params)
    expected, floor = counted.work(lambda: outcome(db, plain, params))
    assert got == expected, (comma, got, expected)
    assert cost(work) <= 1.25 * cost(floor) + 4000, (comma, work, floor)


# Under LIMIT, a right side read to be held (a key no index serves, a key of dates) is held as
# its first left row pulls it: the plain form reads the first part of the label (1,024 nodes) for
# the rows it needs, and so does the comma form, where reading it whole first took 20 times that.
LIMITED = ["b.w = a.w", "b.d = a.d", "b.u = a.u + 1"]


@pytest.mark.parametrize("key", LIMITED)
def test_a_side_held_under_limit_is_read_as_far_as_the_rows_need(counted, key):
    db = counted.db
    db.execute("UNWIND range(0, 19999) AS i CREATE (:P {id: i, u: i, w: i % 5, "
               "d: date('2000-01-01') + duration({days: i % 7})})")
    db.execute("UNWIND range(0, 9) AS i CREATE (:A {u: i, w: i % 5, "
               "d: date('2000-01-01') + duration({days: i % 7})})")
    comma = f"MATCH (a:A), (b:P) WHERE {key} RETURN id(a) AS a, id(b) AS b LIMIT 3"
    plain = comma.replace(" WHERE", " WITH * WHERE")
    outcome(db, comma, {})
    got, work = counted.work(lambda: outcome(db, comma, {}))
    expected, floor = counted.work(lambda: outcome(db, plain, {}))
    assert got == expected, (comma, got, expected)
    assert cost(work) <= 1.25 * cost(floor) + 4000, (comma, work, floor)
    # Pulled to the end, the side is still read once.
    whole = comma.replace(" LIMIT 3", "")
    got, work = counted.work(lambda: outcome(db, whole, {}))
    expected, floor = counted.work(lambda: outcome(db, whole.replace(" WHERE", " WITH * WHERE"),
                                                   {}))
    assert got == expected, whole
    assert cost(work) <= 1.25 * cost(floor) + 4000, (whole, work, floor)


@pytest.mark.parametrize("extra", ["", ", (:S {id: 1, w: 0}), (:S {id: 2, w: 0})"],
                         ids=["c leads", "a leads"])
def test_a_key_fails_on_the_rows_a_parts_own_test_rules_out(db, extra):
    """`c.id < 3` reads c alone, but the key of b fails on a pair whose c it rules out (`a.u - c.w`
    with `c.w` a text), a pair the WHERE over the cross product tests: the comma form fails there
    too, whether c leads the join that ties a to it or a leads, and where a and c are crossed
    with no key between them. A key that cannot fail answers as the cross product does. (Where a
    leads, `c.id = b.u` is the key that joins c, and `a.u - c.w` one of the tests made on the
    nodes it finds: an error it would raise on another node is not raised.)"""
    db.execute("CREATE (:S {id: 5, w: 'x'}), (:S {id: 0, w: 0}), (:A {u: 1, w: 'x'}), "
               "(:A {u: 2, w: 0}), (:A {u: 3, w: 0}), (:P {id: 2, u: 0}), (:P {id: 3, u: 0}), "
               "(:P {id: 4, u: 0})" + extra)
    db.execute("CREATE INDEX ON :P(id)")
    # A test of c alone that fails there (`c.w - 1`) fails too, where c's rows are crossed (where
    # a leads, b's key finds no node for the a whose w c's key finds: the row is never made).
    keys = [("b.id = a.u - c.w", True), ("b.id = a.u", False)]
    for key, fails in keys + ([("b.id = a.u AND c.w - 1 < 9", True)] if extra == "" else []):
        for tie in ["c.w = a.w", "c.id <> b.u"] + (["c.id = b.u"] if extra == "" else []):
            for returned in ["id(a) AS a, id(c) AS c, id(b) AS b", "count(*) AS n"]:
                comma = (f"MATCH (a:A), (c:S), (b:P) WHERE c.id < 3 AND {tie} AND {key} "
                         f"RETURN {returned}")
                expected = outcome(db, comma.replace(" WHERE", " WITH * WHERE"), {})
                assert isinstance(expected, str) == fails, (comma, expected)
                assert outcome(db, comma, {}) == expected, comma


# 60,000 :P over three keys, each shared by 20,000 nodes, half of them with a hop. Read whole
# before the hop, a key's nodes made rows grew the peak by 31 MB; read a part (1,024 nodes) at a
# time, it grows by 3 MB: a part's rows, the key's ids (8 bytes a node) and what the probe keeps
# of the label. The plain form grows by 12 MB.
SHARED_KEY_NODES = 60_000
SHARED_KEY_MB = 6

SHARED_KEY_CHILD = """
import json
from memory_child import bound_address_space, peak_growth
import _tessaryn

db = _tessaryn.Database.open_memory()
db.execute("UNWIND range(0, $n - 1) AS i CREATE (:P {id: i, k: i % 3, pad: $pad})",
           {"n": NODES, "pad": "x" * 40})
db.execute("MATCH (p:P) WHERE p.id % 2 = 0 CREATE (p)-[:R]->(:E)")
db.execute("UNWIND range(0, 5) AS i CREATE (:A {k: i % 3})")
db.execute("CREATE INDEX ON :P(k)")
db.query("MATCH (p:P) OPTIONAL MATCH (p)-[r]-() RETURN count(p.pad), count(r)")
bound_address_space()
out = []
for text in ["MATCH (a:A), (b:P)-[:R]->(h) WHERE b.k = a.k RETURN a.k AS k, count(*) AS n, "
             "sum(b.id) AS s ORDER BY k",
             "MATCH (a:A), (b:P)-[:R]->(h) WITH * WHERE [b.k][0] = [a.k][0] RETURN a.k AS k, "
             "count(*) AS n, sum(b.id) AS s ORDER BY k"]:
    out.append(peak_growth(lambda: db.query(text)))
print(json.dumps(out))
"""


def test_a_key_many_nodes_share_is_read_a_part_at_a_time():
    """A right side whose key 20,000 nodes share, with a hop after its probed scan, answers as
    its plain form, and its peak grows by a part of the key's nodes, not by all of them."""
    done = subprocess.run([sys.executable, "-c", f"NODES = {SHARED_KEY_NODES}\n" +
                           SHARED_KEY_CHILD], capture_output=True, text=True,
                          env=measuring_env(), timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    (got, got_mb), (expected, _) = json.loads(done.stdout)
    assert got == expected
    # The sanitizers' own allocations make a peak say nothing of the code.
    assert SANITIZED or got_mb < SHARED_KEY_MB, got_mb
