"""The patterns of a statement's first MATCH that its WHERE ties by a key (an equality or `IN` test
of one pattern's first node against a value of the patterns before it) join as a MATCH written
after them does: each row of the patterns before probes the later one's scan, instead of the
WHERE being tested over their cross product (1.7 / 6.2 / 23 s at 1,000 / 2,000 / 4,000 nodes
before, the square of the rows). The rows, their order and the failures stay the cross
product's."""

import random

import pytest

import _tessaryn

from conftest import within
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
    not a scan of the label per left row."""
    db = counted.db
    keyed_by(db, value, 500)
    for right in RIGHTS:
        comma = f"MATCH (a:C), {right} WHERE {where} RETURN count(*) AS n"
        hidden = comma.replace(" WHERE", " WITH * WHERE")
        rows, work = counted.work(lambda: db.query(comma))
        expected, floor = counted.work(lambda: db.query(hidden))
        assert rows == expected, (comma, rows, expected)
        assert work.statements <= 2 * floor.statements, (comma, work, floor)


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
