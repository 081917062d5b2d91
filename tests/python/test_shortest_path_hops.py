"""shortestPath and allShortestPaths on seeded random graphs whose nodes are often joined both
ways, against every shortest trail a breadth-first search written here finds, for each pair of
nodes, direction (out, in, either), one type or every type, with and without an upper bound:
each path's relationships are ones the pattern's direction allows between its consecutive nodes
(the lowest stored of parallel ones), its length the shortest, and allShortestPaths gives each
sequence of nodes and relationship types of the shortest trails once."""

import random

import pytest

NODES = 9
TYPES = ["R", "S"]
ARROWS = {"out": ("-", "->"), "in": ("<-", "-"), "either": ("-", "-")}


def random_graph(seed):
    """Relationships (e, src, dst, type) in creation order, e their creation number: random ones,
    about half of them also stored the other way, self-loops and parallels included."""
    rng = random.Random(seed)
    rels = []
    for _ in range(16):
        a, b, t = rng.randrange(NODES), rng.randrange(NODES), rng.choice(TYPES)
        rels.append((a, b, t))
        if rng.random() < 0.5:
            rels.append((b, a, rng.choice([t, t, *TYPES])))
    rng.shuffle(rels)
    return [(e, a, b, t) for e, (a, b, t) in enumerate(rels)]


def steps(rels, direction, rel_type):
    """node -> [(next node, relationship)] over the relationships a walk in `direction` may take:
    of each (source, target, type) the first stored, as a path reports it."""
    first = {}
    for rel in rels:
        first.setdefault(rel[1:], rel)
    out = {}
    for rel in first.values():
        _, a, b, t = rel
        if rel_type is not None and t != rel_type:
            continue
        if direction in ("out", "either"):
            out.setdefault(a, []).append((b, rel))
        if direction == "in" or (direction == "either" and a != b):
            out.setdefault(b, []).append((a, rel))
    return out


def shortest_trails(moves, source, target, max_hops):
    """Every shortest walk from source to target within max_hops, as (nodes, relationships); a
    shortest walk repeats no node, so no relationship: these are the shortest trails."""
    if source == target:
        return [((source,), ())]
    level, seen, hops = {source: [((source,), ())]}, {source}, 0
    while level and hops < max_hops:
        hops += 1
        following = {}
        for n, walks in level.items():
            for m, rel in moves.get(n, []):
                if m in seen:
                    continue
                following.setdefault(m, []).extend((ns + (m,), rs + (rel,)) for ns, rs in walks)
        if target in following:
            return following[target]
        seen.update(following)
        level = following
    return []


def typed(trail):
    nodes, rels = trail
    return nodes, tuple(rel[3] for rel in rels)


@pytest.mark.parametrize("seed", range(8))
def test_shortest_paths_take_the_relationships_their_arrow_allows(db, seed):
    rels = random_graph(seed)
    db.execute(f"UNWIND range(0, {NODES - 1}) AS i CREATE (:N {{i: i}})")
    for e, a, b, t in rels:
        db.execute(f"MATCH (a:N {{i: $a}}), (b:N {{i: $b}}) CREATE (a)-[:{t} {{e: $e}}]->(b)",
                   {"a": a, "b": b, "e": e})
    by_e = {rel[0]: rel for rel in rels}
    for direction, (left, right) in ARROWS.items():
        for rel_type in ["R", None]:
            moves = steps(rels, direction, rel_type)
            for bound in [None, 2]:
                hops = f"{':' + rel_type if rel_type else ''}*{'..' + str(bound) if bound else ''}"
                for every in [False, True]:
                    search = "allShortestPaths" if every else "shortestPath"
                    query = (f"MATCH (a:N), (b:N) MATCH p = {search}((a){left}[{hops}]{right}(b)) "
                             "RETURN a.i AS a, b.i AS b, p IS NULL AS missing, "
                             "[n IN nodes(p) | n.i] AS ns, "
                             "[x IN relationships(p) | x.e] AS es")
                    found = {}
                    for row in db.query(query):
                        found.setdefault((row["a"], row["b"]), []).append(row)
                    for a in range(NODES):
                        for b in range(NODES):
                            case = (query, a, b)
                            trails = shortest_trails(moves, a, b, bound or NODES)
                            rows = found[(a, b)]
                            if not trails:
                                assert [r["missing"] for r in rows] == [True], case
                                continue
                            paths = []
                            for row in rows:
                                ns, es = tuple(row["ns"]), tuple(by_e[e] for e in row["es"])
                                allowed = {rs for n, rs in trails if n == ns}
                                assert es in allowed, (case, row)
                                paths.append(typed((ns, es)))
                            if every:
                                assert sorted(paths) == sorted({typed(t) for t in trails}), case
                            else:
                                assert len(rows) == 1, case
