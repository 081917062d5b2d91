"""Relationship patterns end to end on graphs built with CREATE: single hops over parallel
relationships and both stored orientations, variable-length hops with their property filters,
cross products, shortest paths and named paths, grouping over matched entities, and the
traversal's work limit. Rows are compared by repr."""

import pytest

import _tessaryn

PARALLEL = ("CREATE (a:P {name: 'a'})-[:KNOWS {w: 1}]->(b:P {name: 'b'}), "
            "(a)-[:KNOWS {w: 2}]->(b)")
BOTH_WAYS = ("CREATE (a:P {name: 'a'})-[:T {d: 'ab'}]->(b:P {name: 'b'}), "
             "(b)-[:T {d: 'ba'}]->(a), (c:P {name: 'c'})-[:T {d: 'cc'}]->(c)")
CHAIN = ("CREATE (a:P {name: 'a'})-[:N {w: 1}]->(b:P {name: 'b'})-[:N {w: 2}]->(c:P {name: 'c'}), "
         "(d:P {name: 'd'})")
DIAMOND = ("CREATE (s:P {name: 's'})-[:R]->(x:P {name: 'x'})-[:R]->(t:P {name: 't'}), "
           "(s)-[:R]->(y:P {name: 'y'})-[:R]->(t), (t)-[:Q]->(u:P {name: 'u'}), (z:P {name: 'z'})")

NAMES = "[n IN nodes(p) | n.name] AS ns"
ENDS = "[r IN relationships(p) | [startNode(r).name, endNode(r).name]] AS ends"

ROWS = [
    # Parallel relationships are two rows, in sequence order, with or without a variable.
    (PARALLEL, "MATCH (a {name: 'a'})-[r:KNOWS]->(b) RETURN r.w AS w", None,
     [{"w": 1}, {"w": 2}]),
    (PARALLEL, "MATCH (a {name: 'a'})-[:KNOWS]->(b) RETURN b.name AS b", None,
     [{"b": "b"}, {"b": "b"}]),
    (PARALLEL, "MATCH (a {name: 'a'})-[r:KNOWS]-(b) RETURN r.w AS w", None,
     [{"w": 1}, {"w": 2}]),
    (PARALLEL,
     "MATCH (b {name: 'b'})<-[r:KNOWS]-(a) RETURN startNode(r).name AS s, endNode(r).name AS e",
     None, [{"s": "a", "e": "b"}, {"s": "a", "e": "b"}]),
    # One MATCH never binds one relationship to two variables.
    (PARALLEL, "MATCH (a)-[r:KNOWS]->(b), (c)-[s:KNOWS]->(d) RETURN r.w AS r, s.w AS s", None,
     [{"r": 1, "s": 2}, {"r": 2, "s": 1}]),
    (PARALLEL, "MATCH (a)-[r:KNOWS]-(b)-[s:KNOWS]-(c) RETURN r.w AS r, s.w AS s", None,
     [{"r": 1, "s": 2}, {"r": 2, "s": 1}, {"r": 1, "s": 2}, {"r": 2, "s": 1}]),
    # The property filter of a variable-length hop reads parameters and the row; null matches
    # no relationship.
    (PARALLEL, "MATCH (a {name: 'a'})-[r:KNOWS*1..2 {w: $w}]->(b) RETURN [e IN r | e.w] AS ws",
     {"w": 2}, [{"ws": [2]}]),
    (PARALLEL, "MATCH (a {name: 'a'})-[r:KNOWS*1..2 {w: $w}]->(b) RETURN [e IN r | e.w] AS ws",
     {"w": None}, []),
    (PARALLEL, "MATCH (a {name: 'a'})-[r:KNOWS*0..2 {w: $w}]->(b) RETURN b.name AS b",
     {"w": None}, [{"b": "a"}]),
    (PARALLEL, "MATCH (a:P)-[r:KNOWS*1..1 {w: size(a.name) + 1}]->(b) RETURN a.name AS a, "
     "[e IN r | e.w] AS ws", None, [{"a": "a", "ws": [2]}]),
    (PARALLEL, "MATCH (a:P)-[r:KNOWS]->(b) RETURN a.name AS a, count(r) AS c, collect(r.w) AS ws",
     None, [{"a": "a", "c": 2, "ws": [1, 2]}]),
    (PARALLEL, "MATCH (n:P) WITH min(n) AS m, max(n) AS x RETURN m.name AS m, x.name AS x", None,
     [{"m": "a", "x": "a"}]),
    # An undirected hop gives the relationships stored source to neighbour, then those stored
    # back; a self-loop once.
    (BOTH_WAYS, "MATCH (a {name: 'a'})-[r:T]-(b) RETURN r.d AS d, b.name AS b", None,
     [{"d": "ab", "b": "b"}, {"d": "ba", "b": "b"}]),
    (BOTH_WAYS, "MATCH (b {name: 'b'})-[r:T]-(a) RETURN r.d AS d", None,
     [{"d": "ba"}, {"d": "ab"}]),
    (BOTH_WAYS, "MATCH (c {name: 'c'})-[r:T]-(x) RETURN r.d AS d, x.name AS x", None,
     [{"d": "cc", "x": "c"}]),
    # Variable length.
    (CHAIN, "MATCH (a {name: 'a'})-[:N*0..1]->(x) RETURN x.name AS x", None,
     [{"x": "a"}, {"x": "b"}]),
    (CHAIN, "MATCH (a {name: 'a'})-[r:N*1..2]->(x) RETURN x.name AS x, [e IN r | e.w] AS ws",
     None, [{"x": "b", "ws": [1]}, {"x": "c", "ws": [1, 2]}]),
    (CHAIN, "MATCH (a {name: 'a'})-[r:N*0..0]->(x) RETURN r, x.name AS x", None,
     [{"r": [], "x": "a"}]),
    # Named paths: a variable-length segment of zero hops is its first node; incoming hops keep
    # their stored direction.
    (CHAIN, f"MATCH p = (a {{name: 'a'}})-[:N*0..1]->(x) RETURN {NAMES}", None,
     [{"ns": ["a"]}, {"ns": ["a", "b"]}]),
    (CHAIN, f"MATCH p = (c {{name: 'c'}})<-[:N]-(b)<-[:N]-(a) RETURN {NAMES}, {ENDS}, "
     "[r IN relationships(p) | r.w] AS ws", None,
     [{"ns": ["c", "b", "a"], "ends": [["b", "c"], ["a", "b"]], "ws": [2, 1]}]),
    # Shortest paths.
    (CHAIN, f"MATCH (a {{name: 'a'}}), (c {{name: 'c'}}), p = shortestPath((a)-[:N*..5]->(c)) "
     f"RETURN {NAMES}", None, [{"ns": ["a", "b", "c"]}]),
    (CHAIN, f"MATCH (c {{name: 'c'}}), (a {{name: 'a'}}), p = shortestPath((c)-[:N*..5]-(a)) "
     f"RETURN {NAMES}, {ENDS}", None,
     [{"ns": ["c", "b", "a"], "ends": [["b", "c"], ["a", "b"]]}]),
    (CHAIN, "MATCH (a {name: 'a'}), (d {name: 'd'}), p = shortestPath((a)-[:N*..5]->(d)) "
     "RETURN p", None, [{"p": None}]),
    (CHAIN, "MATCH (a {name: 'a'}), (d {name: 'd'}), p = allShortestPaths((a)-[:N*..5]->(d)) "
     "RETURN p", None, [{"p": None}]),
    (CHAIN, f"MATCH (a {{name: 'a'}}), p = shortestPath((a)-[:N*..5]->(a)) "
     f"RETURN length(p) AS l, {NAMES}", None, [{"l": 0, "ns": ["a"]}]),
    (DIAMOND, f"MATCH (s {{name: 's'}}), (t {{name: 't'}}), "
     f"p = allShortestPaths((s)-[:R*..5]->(t)) RETURN {NAMES}", None,
     [{"ns": ["s", "y", "t"]}, {"ns": ["s", "x", "t"]}]),
    # Without a type the search follows every type, and each hop carries its stored type.
    (DIAMOND, f"MATCH (s {{name: 's'}}), (u {{name: 'u'}}), p = shortestPath((s)-[*..5]->(u)) "
     f"RETURN {NAMES}, [r IN relationships(p) | type(r)] AS ts", None,
     [{"ns": ["s", "x", "t", "u"], "ts": ["R", "R", "Q"]}]),
    (DIAMOND, "MATCH (s {name: 's'}), (z {name: 'z'}), p = shortestPath((s)-[*..5]-(z)) "
     "RETURN p", None, [{"p": None}]),
]


@pytest.mark.parametrize("graph, query, params, rows", ROWS,
                         ids=[f"{i}: {q}" for i, (_, q, _, _) in enumerate(ROWS)])
def test_rows(db, graph, query, params, rows):
    db.execute(graph)
    assert repr(db.query(query, params)) == repr(rows)


def test_relationship_values_carry_their_stored_ends(db):
    db.execute(PARALLEL)
    ids = {row["n"]: row["id"] for row in db.query("MATCH (n:P) RETURN n.name AS n, id(n) AS id")}
    a, b = ids["a"], ids["b"]
    rows = db.query("MATCH (b {name: 'b'})<-[r:KNOWS]-(a) RETURN r")
    assert rows == [{"r": {"__src": a, "__dst": b, "__label": "KNOWS", "w": 1}},
                    {"r": {"__src": a, "__dst": b, "__label": "KNOWS", "w": 2}}]
    assert db.query("MATCH p = (b {name: 'b'})<-[:KNOWS]-(a) RETURN p") == [{"p": [b, a]}] * 2


def test_variable_length_work_limit(db):
    # Eight self-loops that match the filter and ninety that do not: every partial path looks
    # at all 98, about 10.7 million in all, before it can find that no path has nine hops.
    db.execute("CREATE (s:Loop) WITH s UNWIND range(1, 8) AS i CREATE (s)-[:L {w: 1}]->(s)")
    db.execute("MATCH (s:Loop) UNWIND range(1, 90) AS i CREATE (s)-[:L]->(s)")
    with pytest.raises(_tessaryn.KestrumError) as raised:
        db.query("MATCH (s:Loop)-[:L*9..9 {w: 1}]->(t) RETURN count(*)")
    assert type(raised.value) is _tessaryn.KestrumError
    assert str(raised.value) == (
        "variable-length traversal work from one start node (10000001 relationships examined) "
        "exceeds maximum of 10000000 relationships examined\n"
        "  hint: bound the hops (for example -[*1..5]->), name the relationship types, add "
        "property predicates on the relationships, or LIMIT the result; a walk read only for its "
        "distinct end nodes or for existence, with tests that cannot fail, visits each node once")
