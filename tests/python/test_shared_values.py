"""A list, map or long text carried by many rows: bound once (by WITH, from a parameter) and then
carried by every row that a MATCH, UNWIND, OPTIONAL MATCH or hop makes from it. Each row holds
the one value, not a copy of it, so that carrying it costs what carrying a number costs, in time
and in the memory of the operators that hold rows (ORDER BY, DISTINCT, collect, a write); and a
row that changes its value (SET, the list and text functions, `+`) changes only its own.

The time and memory cases run in child processes under an address-space bound and a time bound,
so that a regression fails instead of taking the machine down. Plans that read a carried value
only through a member (`m.v`) run on the slot pipeline, those that read it as a bare variable on
the row executor: each case that can be written both ways is."""

import copy
import json
import random
import string
import subprocess
import sys

import pytest

from conftest import SANITIZED, measuring_env
from memory_child import HUB_CHILD

ELEMENTS = 100_000
PARAMS = {
    "l": list(range(ELEMENTS)),
    "m": {f"k{i}": i for i in range(ELEMENTS)},
    "t": "x" * (1 << 20),
}

# The carried form's processor time against its floor's, in one child: the floor's best of three
# runs, then up to three runs of the carried form, which stop once one is within the bound (the
# best can only fall) or once one is far past it (no noise explains that).
COST_CHILD = """
import json, sys, time
from costs import best_seconds
from memory_child import bound_address_space, hub_database
floor, carried, bound, slack = json.load(sys.stdin)
db = hub_database(int(sys.argv[1]))
bound_address_space()
floor_rows, floor_seconds = best_seconds(lambda: db.query(*floor), 3)
allowed = max(bound * floor_seconds, floor_seconds + slack)
print(json.dumps({"floor_rows": floor_rows, "floor": floor_seconds}), flush=True)
best = float("inf")
for _ in range(3):
    start = time.process_time()
    rows = db.query(*carried)
    best = min(best, time.process_time() - start)
    if best < allowed or best > 10 * allowed:
        break
print(json.dumps({"rows": rows, "carried": best}), flush=True)
"""

COST_NODES = 10_000
TIMES = 2
# Some floors are a few milliseconds: a carried form within this of its floor passes whatever the
# ratio, so that noise on a busy machine fails nothing.
SLACK = 0.05
CHILD_SECONDS = 120

# Each row source, as a clause binding `s` for 10,000 rows.
SOURCES = {
    "match": "MATCH (s:S)",
    "unwind": "UNWIND range(1, 10000) AS s",
    "optional": "OPTIONAL MATCH (s:S)",
    "hop": "MATCH (:H)-[:R]->(s)",
}
# Each carried value, bound before the rows are made and read at the end as the key of the one
# group (reading it costs nothing per row): the binding, the read, the parameter and the answer.
CARRIED = {
    "list": ("WITH $l AS v", "size(v)", "l", len),
    "list member": ("WITH {v: $l} AS m", "size(m.v)", "l", len),
    "map": ("WITH $m AS v", "v.k7", "m", lambda m: m["k7"]),
    "text": ("WITH $t AS v", "size(v)", "t", len),
}
# The floor of a carried value is the same statement carrying a small value of its kind. The
# large value is passed to it too, unread: converting a parameter is no part of carrying it (the
# map takes 50 ms, more than some floors).
SMALL = {"l": [7], "m": {"k7": 7}, "t": "x"}


def _carried_case(binding, read, name, answer, clause):
    text = f"{binding} {clause} RETURN count(s) AS c, {read} AS n"
    floor = [text, {name: SMALL[name], "unread": PARAMS[name]}]
    return (floor, [{"c": COST_NODES, "n": answer(SMALL[name])}],
            [text, {name: PARAMS[name]}], [{"c": COST_NODES, "n": answer(PARAMS[name])}], TIMES)


IN_FLOOR = ["MATCH (s:S) WHERE s.i IN $l RETURN count(s) AS c", {"l": PARAMS["l"]}]
# The list a row carries keys the scan, which is probed with each of its 100,000 ids (the label
# read once into a table) where `IN $l` scans the 10,000 nodes: about 3x the floor, however the
# list is held. The copy the bound catches (one per row, 500x before rows shared the list) is
# made outside SQLite, so processor times are compared, with a margin of 5x that ratio: a busy
# run measured 4.4x.
IN_TIMES = 15
COST_CASES = {
    "in list": (IN_FLOOR, [{"c": COST_NODES}],
                ["WITH $l AS l MATCH (s:S) WHERE s.i IN l RETURN count(s) AS c",
                 {"l": PARAMS["l"]}], [{"c": COST_NODES}], IN_TIMES),
    "in list member": (IN_FLOOR, [{"c": COST_NODES}],
                       ["WITH {v: $l} AS m MATCH (s:S) WHERE s.i IN m.v RETURN count(s) AS c",
                        {"l": PARAMS["l"]}], [{"c": COST_NODES}], IN_TIMES),
    **{f"{value} through {source}": _carried_case(*carried, clause)
       for source, clause in SOURCES.items() for value, carried in CARRIED.items()},
}


@pytest.mark.parametrize("floor,floor_rows,carried,rows,times", list(COST_CASES.values()),
                         ids=list(COST_CASES))
def test_a_carried_value_costs_what_a_number_costs(floor, floor_rows, carried, rows, times):
    # Each row copied the value: 10,000 rows carrying 100,000 ids took 16 s to filter against
    # 0.03 s for `IN $l` (18 s as a member of a map); carrying the list took 23 to 30 s, the
    # map, and the list as a member of a map, past the child's two minutes, and the megabyte of
    # text 0.6 s, against floors of 0.004 to 0.09 s.
    child = subprocess.Popen([sys.executable, "-c", COST_CHILD, str(COST_NODES)],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=measuring_env())
    try:
        out, err = child.communicate(json.dumps([floor, carried, times, SLACK]),
                                     timeout=CHILD_SECONDS)
    except subprocess.TimeoutExpired:
        child.kill()
        out, err = child.communicate()
    found = {}
    for line in out.splitlines():
        found.update(json.loads(line))
    assert "carried" in found, (
        f"no answer within {CHILD_SECONDS} s (floor {found.get('floor')} s)", child.returncode,
        err[-2000:])
    assert child.returncode == 0, err[-2000:]
    assert found["floor_rows"] == floor_rows
    assert found["rows"] == rows
    allowed = max(times * found["floor"], found["floor"] + SLACK)
    assert SANITIZED or found["carried"] < allowed, (
        f"{found['carried']:.3f} s carried against {found['floor']:.3f} s for the floor")


MEMORY_NODES = 1_000
WHOLE = {"c": MEMORY_NODES, "n": ELEMENTS}
# Statements whose operators hold all 1,000 rows at once, each row carrying the 100,000-element
# list (or the map, or the text). On the slot pipeline a bare read of the list is only a count of
# it (any other keeps the plan on the row executor).
MEMORY_CASES = {
    "order": ("WITH $l AS l MATCH (s:S) WITH s, l ORDER BY s.i DESC "
              "RETURN count(*) AS c, size(l) AS n", [WHOLE]),
    "order, slot": ("WITH {v: $l} AS m MATCH (s:S) WITH s.i AS i, m.v AS v ORDER BY i DESC "
                    "RETURN count(v) AS c", [{"c": MEMORY_NODES}]),
    # A map of 100,000 entries and a megabyte of text, held the same way.
    "order, map": ("WITH $m AS m MATCH (s:S) WITH s, m ORDER BY s.i DESC "
                   "RETURN count(*) AS c, m.k7 AS n", [{"c": MEMORY_NODES, "n": 7}]),
    "order, text": ("WITH $t AS t MATCH (s:S) WITH s, t ORDER BY s.i DESC "
                    "RETURN count(*) AS c, size(t) AS n", [{"c": MEMORY_NODES, "n": 1 << 20}]),
    "distinct": ("WITH $l AS l MATCH (s:S) WITH DISTINCT s, l RETURN count(*) AS c, size(l) AS n",
                 [WHOLE]),
    "distinct, slot": ("WITH {v: $l} AS m MATCH (s:S) WITH DISTINCT s.i AS i, m.v AS v "
                       "RETURN count(v) AS c", [{"c": MEMORY_NODES}]),
    "collect": ("WITH $l AS l MATCH (s:S) WITH collect(l) AS ls "
                "RETURN size(ls) AS c, size(ls[0]) AS n", [WHOLE]),
    "collect rows": ("WITH $l AS l MATCH (s:S) WITH collect([s.i, l]) AS rs "
                     "RETURN size(rs) AS c, size(rs[-1][1]) AS n", [WHOLE]),
    "collect, slot": ("WITH {v: $l} AS m MATCH (s:S) "
                      "RETURN size(collect(m.v)) AS c, max(size(m.v)) AS n", [WHOLE]),
    # Writes, in a transaction that is rolled back, with what they wrote read after them.
    "set": (["WITH $l AS l MATCH (s:S) SET s.n = size(l)",
             "MATCH (s:S) RETURN count(s.n) AS c, sum(s.n) AS n"],
            [[], [{"c": MEMORY_NODES, "n": MEMORY_NODES * ELEMENTS}]]),
    "set, returned": (["WITH $l AS l MATCH (s:S) SET s.n = size(l) "
                       "RETURN count(*) AS c, size(l) AS n",
                       "MATCH (s:S) RETURN count(s.n) AS c, max(s.n) AS n"],
                      [[WHOLE], [WHOLE]]),
}


def test_rows_that_hold_a_large_value_hold_it_once():
    # Each row copied the value: every case but the text's ran into the child's bound of a
    # gigabyte, and the text's grew by as much (on a machine without a bound, the ORDER BY of the
    # list grew by 8.4 GB).
    statements = {name: text for name, (text, _) in MEMORY_CASES.items()}
    done = subprocess.run([sys.executable, "-c", HUB_CHILD, str(MEMORY_NODES)],
                          input=json.dumps([statements, PARAMS]), capture_output=True,
                          text=True, env=measuring_env(), timeout=600)
    assert done.returncode == 0, done.stderr[-2000:]
    got = json.loads(done.stdout)
    figures = "; ".join(
        f"{name}: {found['grown_mb']:.0f} MB"
        + (" (MemoryError)" if found["rows"] == "MemoryError" else "")
        for name, found in got.items())
    for name, (_, expected) in MEMORY_CASES.items():
        assert got[name]["rows"] == expected, f"{name}; growth of the peak: {figures}"
        assert got[name]["grown_mb"] < 64, f"{name}; growth of the peak: {figures}"


# The differential: a value bound once and carried by every row, changed in some rows only, each
# statement run on the shared value and again on a copy made for each row (an element of a
# parameter per row), and both answers checked against a model of the rows in Python. A change
# that reached the value other rows hold shows in theirs.


def _text(rng):
    # Longer than any text held inline; now and then long enough that hash tables (DISTINCT,
    # grouping) hash it apart, once per block.
    length = rng.choice([rng.randint(16, 30), rng.randint(250, 270)])
    return "".join(rng.choice(string.ascii_lowercase) for _ in range(length))


def _item(rng):
    return rng.choice([lambda: rng.randint(-5, 20), lambda: _text(rng),
                       lambda: [rng.randint(0, 9) for _ in range(rng.randint(1, 3))]])()


def _list(rng):
    # Now and then about as long as the lists hash tables hash apart (32 elements).
    length = rng.choice([rng.randint(3, 6), rng.randint(30, 34)])
    return [_item(rng) for _ in range(length)]


def _map(rng):
    # Always an integer `a`, which the changes of a map read.
    keys = rng.sample("bcde", rng.randint(1, 3))
    return {"a": rng.randint(0, 9), **{key: _item(rng) for key in keys}}


# Changes of a value `{w}` in row `{i}`, by kind: the expression and its model. Those marked
# stored leave a value a property can hold, for the statements that SET it.
CHANGES = {
    "list": [
        ("{w} + [{i}]", lambda w, i: w + [i], True),
        ("[{i}] + {w}", lambda w, i: [i] + w, True),
        ("{w} + {w}", lambda w, i: w + w, True),
        ("{w} + [{w}]", lambda w, i: w + [w], False),
        ("reverse({w})", lambda w, i: w[::-1], True),
        ("tail({w})", lambda w, i: w[1:], True),
        ("{w}[0..2]", lambda w, i: w[0:2], True),
        ("{w}[1..]", lambda w, i: w[1:], True),
        ("{w}[..-1]", lambda w, i: w[:-1], True),
        ("coalesce({w}, [])", lambda w, i: w, True),
        ("[head({w}), last({w})] + {w}",
         lambda w, i: [w[0] if w else None, w[-1] if w else None] + w, False),
        ("[x IN {w} | [x, {i}]]", lambda w, i: [[x, i] for x in w], False),
        ("[x IN {w} | x]", lambda w, i: list(w), True),
    ],
    "map": [
        ("{{a: {w}.a, k: {i}}}", lambda w, i: {"a": w["a"], "k": i}, True),
        ("{{a: {w}.a + {i}, b: {w}.b}}", lambda w, i: {"a": w["a"] + i, "b": w.get("b")}, False),
        ("{{a: {w}.a, n: {w}}}", lambda w, i: {"a": w["a"], "n": w}, False),
        ("coalesce({w}, {{}})", lambda w, i: w, True),
    ],
    "text": [
        ("{w} + toString({i})", lambda w, i: w + str(i), True),
        ("reverse({w})", lambda w, i: w[::-1], True),
        ("toUpper({w})", lambda w, i: w.upper(), True),
        ("substring({w}, 1, 20)", lambda w, i: w[1:21], True),
        ("left({w}, 18)", lambda w, i: w[:18], True),
        ("replace({w}, 'a', toString({i}))", lambda w, i: w.replace("a", str(i)), True),
        ("{w} + {w}", lambda w, i: w + w, True),
    ],
}
VALUES = {"list": _list, "map": _map, "text": _text}


def _statement(rng, kind, member, writes):
    """A statement over a value of `kind` bound once, its parameters for the shared and the fresh
    run, and the rows the model gives. `member`: every value is read as a member of a map `m`
    (no bare variable, so the slot pipeline runs it); `writes`: nodes are made per row, given the
    value, and changed in some rows."""
    value = VALUES[kind](rng)
    count = rng.randint(3, 6)
    rows = [{"i": i, "v": value, "w": value} for i in range(1, count + 1)]
    params = {}
    if member:
        def read(name):
            return "m." + name

        def carry(w_text):
            return f"WITH {{i: m.i, v: m.v, w: {w_text}}} AS m"

        shared_head = ("WITH {x: $v} AS o UNWIND $rows AS r "
                       "WITH {i: r.i, v: o.x, w: o.x} AS m")
        fresh_head = "UNWIND $rows AS r WITH {i: r.i, v: r.v, w: r.w} AS m"
        tail = "RETURN m.i AS i, m.v AS v, m.w AS w ORDER BY i"
    else:
        node = ", n" if writes else ""

        def read(name):
            return name

        def carry(w_text):
            return f"WITH i, v, {w_text} AS w{node}"

        shared_head = "WITH $v AS v UNWIND range(1, $count) AS i WITH i, v, v AS w"
        fresh_head = "UNWIND $rows AS r WITH r.i AS i, r.v AS v, r.w AS w"
        tail = "RETURN i, v, w" + (", properties(n) AS p" if writes else "") + " ORDER BY i"
    if writes:
        shared_head += " CREATE (n:T {i: i})"
        fresh_head += " CREATE (n:T {i: i})"
        for row in rows:
            row["p"] = {"i": row["i"]}
    clauses = []
    stored = True  # whether every row's w is a value a property can hold
    for step in range(rng.randint(1, 4)):
        picked = sorted(rng.sample(range(1, count + 1), rng.randint(0, count)))
        params[f"p{step}"] = picked
        test = f"{read('i')} IN $p{step}"
        choice = rng.random()
        if writes and stored and choice < 0.35:
            # SET the value in every row, or change the value set in the picked rows.
            if kind == "map":
                clauses.append(f"SET n += w WITH i, v, w, n SET n.k = CASE WHEN {test} THEN i "
                               "ELSE n.k END")
                for row in rows:
                    row["p"].update(row["w"])
                    if row["i"] in picked:
                        row["p"]["k"] = row["i"]
            else:
                grown = "[i]" if kind == "list" else "toString(i)"
                clauses.append(f"SET n.p = w WITH i, v, w, n SET n.p = CASE WHEN {test} THEN "
                               f"n.p + {grown} ELSE n.p END")
                for row in rows:
                    row["p"]["p"] = row["w"]
                    if row["i"] in picked:
                        row["p"]["p"] = row["w"] + ([row["i"]] if kind == "list"
                                                     else str(row["i"]))
            clauses.append("WITH i, v, w, n")
        elif choice > 0.75:
            # Operators that hold the rows and hand them on unchanged.
            held = ["ORDER_BY", "DISTINCT"] + ([] if writes else ["COLLECT"])
            how = rng.choice(held)
            if how == "COLLECT" and member:
                clauses.append("WITH collect({i: m.i, v: m.v, w: m.w}) AS ms UNWIND ms AS m")
            elif how == "COLLECT":
                clauses.append("WITH collect([i, v, w]) AS rs UNWIND rs AS r "
                               "WITH r[0] AS i, r[1] AS v, r[2] AS w")
            elif member:
                prefix = "WITH DISTINCT" if how == "DISTINCT" else "WITH"
                clauses.append(f"{prefix} {{i: m.i, v: m.v, w: m.w}} AS m"
                               + (" ORDER BY m.i DESC" if how == "ORDER_BY" else ""))
            else:
                prefix = "WITH DISTINCT" if how == "DISTINCT" else "WITH"
                clauses.append(f"{prefix} i, v, w{node}"
                               + (" ORDER BY i DESC" if how == "ORDER_BY" else ""))
        else:
            changes = [c for c in CHANGES[kind] if not writes or c[2]]
            text, model, keeps_stored = rng.choice(changes)
            changed = text.format(w=read("w"), i=read("i"))
            clauses.append(carry(f"CASE WHEN {test} THEN {changed} ELSE {read('w')} END"))
            for row in rows:
                if row["i"] in picked:
                    row["w"] = model(row["w"], row["i"])
            stored = stored and keeps_stored
    body = " ".join(clauses + [tail])
    fresh_rows = [{"i": row["i"], "v": copy.deepcopy(value), "w": copy.deepcopy(value)}
                  for row in rows]
    shared = (f"{shared_head} {body}", dict(params, v=value, count=count,
                                           rows=[{"i": row["i"]} for row in rows]))
    fresh = (f"{fresh_head} {body}", dict(params, rows=fresh_rows))
    expected = [{key: row[key] for key in (["i", "v", "w"] + (["p"] if writes else []))}
                for row in rows]
    return shared, fresh, expected


def _run(db, text, params, writes):
    if not writes:
        return db.query(text, params)
    tx = db.begin_write()
    try:
        return tx.query(text, params)
    finally:
        tx.rollback()


@pytest.mark.parametrize("seed", range(6))
def test_a_value_changed_in_one_row_stays_the_same_in_the_others(db, seed):
    rng = random.Random(seed)
    for _ in range(100):
        kind = rng.choice(list(VALUES))
        writes = rng.random() < 0.3
        member = not writes and rng.random() < 0.4
        shared, fresh, expected = _statement(rng, kind, member, writes)
        got = _run(db, *shared, writes)
        assert got == _run(db, *fresh, writes), shared
        assert got == expected, shared
