"""min, max, count(DISTINCT ...) and collect(DISTINCT ...) give the same over a walk's paths as
over its distinct ends, so a walk read only through them (and grouping keys that read no path)
visits each node once, as count(DISTINCT ...) alone does. On a chain of 11 characters, each
joined to the next both ways by variant relationships of two kinds, adding min() to
count(DISTINCT v) made the walk list every path until the traversal-work limit; now both read the
ends for the same work. A seeded
differential over small random graphs, created in both orders, checks the node-once reading
against the same statement made to list every path and against the ends of every trail found
here."""

import random

import _tessaryn
import pytest

from costs import WorkCounter

WALK = "MATCH (c:Char {cp: 39304})-[:VARIANT*0..]-(v) "
CPS = [39304, 21294, 21295, 36335, 36339, 22006, 22007, 38272, 38281, 25910, 25913]


@pytest.fixture
def variants():
    counter = WorkCounter()
    db = counter.db
    db.execute("UNWIND $cps AS cp CREATE (:Char {cp: cp})", {"cps": CPS})
    db.execute("UNWIND range(0, size($cps) - 2) AS i "
               "MATCH (a:Char {cp: $cps[i]}), (b:Char {cp: $cps[i + 1]}) "
               "UNWIND ['simplified', 'semantic'] AS k "
               "CREATE (a)-[:VARIANT {kind: k}]->(b), (b)-[:VARIANT {kind: k}]->(a)", {"cps": CPS})
    yield counter
    db.close()


def test_min_and_max_beside_distinct_ends_answer_for_the_work_of_the_ends(variants):
    db = variants.db
    rows, ends = variants.work(lambda: db.query(WALK + "RETURN count(DISTINCT v) AS n"))
    assert rows == [{"n": 11}]
    for tail, expected in [
        ("RETURN count(DISTINCT v) AS n, min(v.cp) AS m", {"n": 11, "m": 21294}),
        ("RETURN max(v.cp) AS m, collect(DISTINCT v.cp) AS cs", {"m": 39304, "cs": sorted(CPS)}),
        ("RETURN c.cp AS c, min(v.cp) AS lo, max(v.cp) AS hi",
         {"c": 39304, "lo": 21294, "hi": 39304}),
        ("WITH DISTINCT v RETURN count(v) AS n, min(v.cp) AS m", {"n": 11, "m": 21294}),
    ]:
        (row,), work = variants.work(lambda: db.query(WALK + tail))
        if "cs" in row:
            row["cs"] = sorted(row["cs"])
        assert row == expected, tail
        assert work.within(ends, 2), (tail, work, ends)
        plan = "\n".join(r["plan"] for r in db.query("EXPLAIN " + WALK + tail))
        assert "each node once" in plan, (tail, plan)


NODES = 7
ARROWS = {"out": ("-", "->"), "in": ("<-", "-"), "either": ("-", "-")}
TYPES = {"R": {"R"}, "R|S": {"R", "S"}, "": None}


def random_graph(seed):
    """(x or None per node, relationships (src, dst, type)): self-loops, parallels and pairs
    joined both ways among them."""
    rng = random.Random(seed)
    xs = [rng.choice([None, *range(5)]) for _ in range(NODES)]
    rels = []
    for _ in range(rng.randrange(4, 11)):
        a, b = rng.randrange(NODES), rng.randrange(NODES)
        rels.append((a, b, rng.choice("RST")))
        if rng.random() < 0.3:
            rels.append((b, a, rng.choice("RS")))
    return xs, rels


def trail_ends(rels, start, direction, types, min_hops):
    """The ends of every path from `start` of at least `min_hops` relationships, none used twice."""
    ends = set()

    def walk(node, used):
        if len(used) >= min_hops:
            ends.add(node)
        for e, (a, b, t) in enumerate(rels):
            if e in used or (types is not None and t not in types):
                continue
            if a == node and direction != "in":
                walk(b, used | {e})
            elif b == node and direction != "out":
                walk(a, used | {e})

    walk(start, frozenset())
    return ends


def make_database(xs, rels, reverse):
    db = _tessaryn.Database.open_memory()
    order = range(NODES - 1, -1, -1) if reverse else range(NODES)
    for i in order:
        db.execute("CREATE (:N {i: $i, x: $x})", {"i": i, "x": xs[i]})
    for a, b, t in (reversed(rels) if reverse else rels):
        db.execute(f"MATCH (a:N {{i: $a}}), (b:N {{i: $b}}) CREATE (a)-[:{t}]->(b)",
                   {"a": a, "b": b})
    return db


AGGREGATES = "min(v.x) AS lo, max(v.x) AS hi, count(DISTINCT v.x) AS n, collect(DISTINCT v.x) AS xs"


def answers(rows):
    return {row["a"]: (row["lo"], row["hi"], row["n"], sorted(row["xs"])) for row in rows}


@pytest.mark.parametrize("reverse", [False, True], ids=["first-node-first", "last-node-first"])
def test_min_max_and_distinct_aggregates_over_walks_agree_with_every_path_listed(reverse):
    rng = random.Random(9041 + reverse)
    for seed in range(12):
        xs, rels = random_graph(seed)
        db = make_database(xs, rels, reverse)
        for _ in range(4):
            direction = rng.choice(list(ARROWS))
            type_text = rng.choice(list(TYPES))
            min_hops = rng.choice([0, 1])
            left, right = ARROWS[direction]
            types = f":{type_text}" if type_text else ""
            walk = f"MATCH (s:N){left}[r{types}*{min_hops}..]{right}(v) "
            once = walk + "RETURN s.i AS a, " + AGGREGATES
            listed = once + ", max(size(r)) AS longest"
            case = (seed, reverse, once)
            plans = ["\n".join(r["plan"] for r in db.query("EXPLAIN " + q)) for q in (once, listed)]
            assert "each node once" in plans[0] and "each node once" not in plans[1], case
            got = answers(db.query(once))
            assert got == answers(db.query(listed)), case
            expected = {}
            for s in range(NODES):
                values = {xs[v] for v in trail_ends(rels, s, direction, TYPES[type_text], min_hops)}
                values.discard(None)
                if trail_ends(rels, s, direction, TYPES[type_text], min_hops):
                    expected[s] = (min(values, default=None), max(values, default=None),
                                   len(values), sorted(values))
            assert got == expected, case
        db.close()


def test_min_over_a_walk_to_a_node_bound_before_still_starts_there():
    """A later MATCH whose walk ends at a node an earlier clause binds is started from that node,
    listing the paths back from it; read each node once, it would search from every node its scan
    finds (300x the work on 2,000 such nodes). DISTINCT aggregates made that trade before; min and
    max keep the start from the bound node."""
    db = _tessaryn.Database.open_memory()
    for query in ["MATCH (x:X) MATCH (a:N)-[:S]->(b)-[:R*]->(x) RETURN min(a.i) AS m",
                  "MATCH (x:X) OPTIONAL MATCH (a:N)-[:S]->(b)-[:R*]->(x) RETURN max(a.i) AS m",
                  "MATCH (x:X) WITH x MATCH (a:N)-[:S]->(b)-[:R*]->(x) RETURN x, min(a.i) AS m"]:
        plan = db.query("EXPLAIN " + query)[0]["plan"]
        assert "Bound node x" in plan and "each node once" not in plan, (query, plan)
    db.close()
