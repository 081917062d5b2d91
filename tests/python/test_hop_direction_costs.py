"""A hop walked against the arrows of its relationships reads what it tests of them as a hop along
them does: the stored relationships into a node from a run of its neighbours are read by one
statement, not one per relationship. Over 27,872 relationships of a code graph (classes defining
names that many classes share), `(n:Name)<-[d:DEFINES]-(c) WHERE d.kind = ...` made 31,367
statements where the same hop along the arrows made 6,979, and `type(d)` alone cost as much. A
seeded differential over small graphs with parallel relationships, self-loops and relationships
without properties, created in both orders, checks tested hops in each direction, single and
variable-length, against every relationship listed here and against the untested hop's rows in
its own order."""

import random
from collections import Counter

import _tessaryn
import pytest

from costs import WorkCounter

CLASSES = 300
DEFINED = 8  # names per class, out of as many names as classes


@pytest.fixture(scope="module")
def code_graph():
    """Classes each defining DEFINED names of a shared pool (so that a name has as many
    relationships as a class), some twice over parallel relationships of two kinds."""
    counter = WorkCounter()
    db = counter.db
    with db.begin_write() as tx:
        classes = tx.batch_create_nodes("Class", [{"k": i} for i in range(CLASSES)])
        names = tx.batch_create_nodes("Name", [{"k": i} for i in range(CLASSES)])
        kinds = ["method", "field", "property"]
        edges = []
        for c, source in enumerate(classes):
            for j in range(DEFINED):
                name = names[(c * 7 + j * 31) % CLASSES]
                edges.append((source, name, {"kind": kinds[(c + j) % 3]}))
                if j == 0 and c % 5 == 0:
                    edges.append((source, name, {"kind": kinds[(c + 1) % 3]}))
        tx.batch_create_edges("DEFINES", edges)
    yield counter
    db.close()


def rows_and_work(counter, query):
    rows, work = counter.work(lambda: counter.db.query(query))
    return sorted(repr(sorted(r.items())) for r in rows), work


ALONG = "MATCH (c:Class)-[{}]->(n) "
AGAINST = "MATCH (n:Name)<-[{}]-(c) "
EITHER = "MATCH (n:Name)-[{}]-(c) "


@pytest.mark.parametrize("relationship, tail", [
    ("d:DEFINES", "WHERE d.kind = 'method' RETURN c.k AS c, n.k AS n"),
    ("d:DEFINES", "WHERE d.kind IN ['field', 'property'] RETURN c.k AS c, n.k AS n, d.kind AS k"),
    ("d:DEFINES {kind: 'field'}", "RETURN c.k AS c, n.k AS n, properties(d) AS d"),
])
def test_a_tested_hop_against_the_arrows_costs_what_it_costs_along_them(code_graph, relationship,
                                                                         tail):
    along_rows, along = rows_and_work(code_graph, ALONG.format(relationship) + tail)
    for start in (AGAINST, EITHER):
        rows, work = rows_and_work(code_graph, start.format(relationship) + tail)
        assert rows == along_rows, (start, tail)
        assert work.statements <= 3 * along.statements, (start, tail, work, along)


@pytest.mark.parametrize("start", [ALONG, AGAINST, EITHER])
def test_the_type_of_a_hop_costs_what_the_untested_hop_costs(code_graph, start):
    untested_rows, untested = rows_and_work(
        code_graph, start.format(":DEFINES") + "RETURN c.k AS c, n.k AS n, 'DEFINES' AS t")
    for tail in ["WHERE type(d) = 'DEFINES' RETURN c.k AS c, n.k AS n, 'DEFINES' AS t",
                 "RETURN c.k AS c, n.k AS n, type(d) AS t"]:
        rows, work = rows_and_work(code_graph, start.format("d:DEFINES") + tail)
        assert rows == untested_rows, (start, tail)
        assert work.statements <= 2 * untested.statements, (start, tail, work, untested)


NODES = 7
ARROWS = {"out": ("-", "->"), "in": ("<-", "-"), "either": ("-", "-")}


def random_graph(seed):
    """Relationships (src, dst, type, kind or None for none): self-loops, parallels and pairs
    joined both ways among them."""
    rng = random.Random(seed)
    rels = []
    for _ in range(rng.randrange(5, 13)):
        a, b = rng.randrange(NODES), rng.randrange(NODES)
        rels.append((a, b, rng.choice("RRS"), rng.choice(["a", "b", None])))
        if rng.random() < 0.3:
            rels.append((b, a, "R", rng.choice(["a", "b"])))
        if rng.random() < 0.2:
            rels.append((a, b, "R", rng.choice(["a", None])))
    return rels


def make_database(rels, reverse):
    db = _tessaryn.Database.open_memory()
    for i in (range(NODES - 1, -1, -1) if reverse else range(NODES)):
        db.execute("CREATE (:N {i: $i})", {"i": i})
    for a, b, t, kind in (reversed(rels) if reverse else rels):
        props = "" if kind is None else " {kind: $kind}"
        db.execute(f"MATCH (a:N {{i: $a}}), (b:N {{i: $b}}) CREATE (a)-[:{t}{props}]->(b)",
                   {"a": a, "b": b, "kind": kind})
    return db


def trails(rels, start, direction, min_hops, max_hops, kinds):
    """(end, kinds of the path's relationships) of every path from `start` over relationships of
    type R, none used twice, of min_hops..max_hops relationships each of a kind in `kinds`."""
    found = []

    def walk(node, used, path_kinds):
        if len(used) >= min_hops:
            found.append((node, tuple(path_kinds)))
        if len(used) == max_hops:
            return
        for e, (a, b, t, kind) in enumerate(rels):
            if e in used or t != "R" or kind not in kinds:
                continue
            if a == node and direction != "in":
                walk(b, used | {e}, path_kinds + [kind])
            # Undirected, a self-loop is taken once.
            if b == node and direction != "out" and not (direction == "either" and a == node):
                walk(a, used | {e}, path_kinds + [kind])

    walk(start, frozenset(), [])
    return found


@pytest.mark.parametrize("reverse", [False, True], ids=["first-node-first", "last-node-first"])
def test_tested_hops_in_every_direction_give_the_rows_of_every_relationship_listed(reverse):
    rng = random.Random(5521 + reverse)
    for seed in range(16):
        rels = random_graph(seed)
        db = make_database(rels, reverse)
        for _ in range(6):
            direction = rng.choice(list(ARROWS))
            left, right = ARROWS[direction]
            length = rng.choice(["", "", "*1..2", "*0..3", "*2"])
            low, high = {"": (1, 1), "*1..2": (1, 2), "*0..3": (0, 3), "*2": (2, 2)}[length]
            kind = rng.choice(["a", "b"])
            hop = f"MATCH (s:N){left}[d:R{length}]{right}(v) "
            if length:
                query = hop + f"WHERE all(x IN d WHERE x.kind = '{kind}') "
                tail = "RETURN s.i AS s, v.i AS v, [x IN d | x.kind] AS kinds"
            else:
                query = rng.choice([hop + f"WHERE d.kind = '{kind}' ",
                                    f"MATCH (s:N){left}[d:R {{kind: '{kind}'}}]{right}(v) "])
                tail = "RETURN s.i AS s, v.i AS v, [type(d)] AS types, [d.kind] AS kinds"
            tested = db.query(query + tail)
            case = (seed, reverse, query + tail)
            expected = Counter((s, v, k)
                               for s in range(NODES)
                               for v, k in trails(rels, s, direction, low, high, {kind}))
            got = Counter((r["s"], r["v"], tuple(r["kinds"])) for r in tested)
            assert got == expected, case
            assert all(r.get("types", ["R"]) == ["R"] for r in tested), case
            # The untested hop's rows, those that pass kept in their order.
            untested = [r for r in db.query(hop + tail)
                        if all(k == kind for k in r["kinds"])]
            assert tested == untested, case
        db.close()


@pytest.mark.parametrize("reverse", [False, True], ids=["first-node-first", "last-node-first"])
def test_a_tested_walk_against_the_arrows_goes_past_fifty_hops(reverse):
    """A chain of 60 relationships read from its last node back, created first node first or
    last node first (so that the ids of a hop's neighbours lie above or below its own)."""
    db = _tessaryn.Database.open_memory()
    order = range(60, -1, -1) if reverse else range(61)
    for i in order:
        db.execute("CREATE (:Step {i: $i})", {"i": i})
    db.execute("MATCH (a:Step), (b:Step {i: a.i + 1}) "
               "CREATE (a)-[:NEXT {kind: CASE a.i WHEN 5 THEN 'b' ELSE 'a' END}]->(b)")
    walk = ("MATCH (z:Step {i: 60})<-[d:NEXT*..64]-(a) WHERE all(x IN d WHERE x.kind = 'a') "
            "RETURN count(*) AS n, min(a.i) AS first")
    assert db.query(walk) == [{"n": 54, "first": 6}]
    with pytest.raises(_tessaryn.KestrumError, match="filled-in bound of 50 hops"):
        db.query(walk.replace("*..64", "*"))
    db.close()
