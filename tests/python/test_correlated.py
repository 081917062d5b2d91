"""OPTIONAL MATCH and patterns matched from what an earlier MATCH bound, on graphs made with
CREATE: null-filled rows, relationships bound once and matched again, parallel relationships,
shortest paths and named paths run for each earlier row, and lookups that must check the node
the earlier MATCH bound."""

import pytest

PEOPLE = (
    "CREATE (ann:Person {name: 'Ann'}), (bo:Person {name: 'Bo'}), (cy:Person {name: 'Cy'}), "
    "(dee:Person {name: 'Dee'}), "
    "(ann)-[:KNOWS {since: 2020}]->(bo), (ann)-[:KNOWS {since: 2021}]->(cy), "
    "(ann)-[:KNOWS {since: 1999}]->(dee), (bo)-[:KNOWS {since: 2022}]->(cy)"
)
# Two KNOWS from a to b, and a 2-cycle of LIKES between them.
PARALLEL = (
    "CREATE (a:P {name: 'a'})-[:KNOWS {w: 1}]->(b:P {name: 'b'}), (a)-[:KNOWS {w: 2}]->(b), "
    "(a)-[:LIKES {w: 3}]->(b), (b)-[:LIKES {w: 4}]->(a)"
)

OPTIONAL = "MATCH (p:Person {name: $name}) OPTIONAL MATCH (p)-[r:KNOWS]->(d) "
NAMES = " RETURN p.name AS p, d.name AS d"

ROWS = [
    # No match: the optional variables are null, and so is a property read through them.
    (PEOPLE, OPTIONAL + "RETURN p.name AS p, r, d, r.since AS since", {"name": "Dee"},
     [{"p": "Dee", "r": None, "d": None, "since": None}]),
    # A WHERE that is false, or null, for every match leaves the one null-filled row.
    (PEOPLE, OPTIONAL + "WHERE r.since > 3000" + NAMES, {"name": "Ann"},
     [{"p": "Ann", "d": None}]),
    (PEOPLE, OPTIONAL + "WHERE d.missing = 1" + NAMES, {"name": "Ann"}, [{"p": "Ann", "d": None}]),
    (PEOPLE, OPTIONAL + "WHERE r.since >= 2020" + NAMES + " ORDER BY d", {"name": "Ann"},
     [{"p": "Ann", "d": "Bo"}, {"p": "Ann", "d": "Cy"}]),
    # A second MATCH from the node the first one bound.
    (PEOPLE, "MATCH (p:Person {name: 'Bo'}) MATCH (p)-[:KNOWS]->(d)" + NAMES, None,
     [{"p": "Bo", "d": "Cy"}]),
    (PEOPLE, "MATCH (p:Person) MATCH (p)<-[:KNOWS]-(d {name: 'Bo'})" + NAMES, None,
     [{"p": "Cy", "d": "Bo"}]),
    # A relationship bound by the first MATCH is matched again, once.
    (PEOPLE, "MATCH (:Person {name: 'Bo'})-[r:KNOWS]->() MATCH (x)-[r]->(y) "
     "RETURN x.name AS x, y.name AS y", None, [{"x": "Bo", "y": "Cy"}]),
    (PEOPLE, "MATCH (:Person {name: 'Bo'})-[r:KNOWS]->() MATCH (x)-[r]-(y) "
     "RETURN x.name AS x, y.name AS y ORDER BY x", None,
     [{"x": "Bo", "y": "Cy"}, {"x": "Cy", "y": "Bo"}]),
    # Parallel relationships: one row each.
    (PARALLEL, "MATCH (a:P {name: 'a'}) MATCH (a)-[r:KNOWS]->(b) RETURN r.w AS w ORDER BY w",
     None, [{"w": 1}, {"w": 2}]),
    (PARALLEL, "MATCH (a:P {name: 'a'}) OPTIONAL MATCH (a)-[r:KNOWS]->(b) RETURN r.w AS w "
     "ORDER BY w", None, [{"w": 1}, {"w": 2}]),
    (PARALLEL, "MATCH (a:P {name: 'a'}), (b:P {name: 'b'}) OPTIONAL MATCH (a)-[r]-(b) "
     "RETURN r.w AS w ORDER BY w", None, [{"w": 1}, {"w": 2}, {"w": 3}, {"w": 4}]),
    # Ids looked up for many earlier rows at once: LIMIT stops at the first row, before the
    # failure of the second row's id, or of the second row itself, is met.
    (PEOPLE, "MATCH (p:Person) MATCH (d) WHERE id(d) = id(p) + toInteger(CASE p.name "
     "WHEN 'Ann' THEN 0 ELSE [] END) RETURN p.name AS p, d.name AS d LIMIT 1", None,
     [{"p": "Ann", "d": "Ann"}]),
    (PEOPLE, "MATCH (p:Person) WHERE toInteger(CASE p.name WHEN 'Ann' THEN 1 ELSE [] END) > 0 "
     "MATCH (d) WHERE id(d) = id(p) RETURN p.name AS p, d.name AS d LIMIT 1", None,
     [{"p": "Ann", "d": "Ann"}]),
    # The shortest path between the two nodes the first MATCH bound, and no other pair.
    (PEOPLE, "MATCH (a:Person {name: 'Ann'}), (c:Person {name: 'Cy'}) "
     "MATCH p = shortestPath((a)-[:KNOWS*..5]->(c)) RETURN [n IN nodes(p) | n.name] AS ns",
     None, [{"ns": ["Ann", "Cy"]}]),
]


@pytest.mark.parametrize("graph, query, params, rows", ROWS, ids=[r[1] for r in ROWS])
def test_rows(db, graph, query, params, rows):
    db.execute(graph)
    assert repr(db.query(query, params)) == repr(rows)


PATH = " RETURN [n IN nodes(p) | n.name] AS ns, [r IN relationships(p) | r.w] AS ws ORDER BY ws"

# Named paths built for each earlier row equal the one-MATCH answers: incoming hops, both
# parallel relationships, and a cycle over two relationships of one type.
SAME = [
    (PEOPLE, "MATCH p = (c:Person {name: 'Cy'})<-[:KNOWS*1..2]-(x)",
     "MATCH (c:Person {name: 'Cy'}) MATCH p = (c)<-[:KNOWS*1..2]-(x)"),
    (PARALLEL, "MATCH p = (a:P {name: 'a'})-[:KNOWS]->(b)",
     "MATCH (a:P {name: 'a'}) MATCH p = (a)-[:KNOWS]->(b)"),
    (PARALLEL, "MATCH p = (a:P {name: 'a'})-[:LIKES*2..2]->(x)",
     "MATCH (a:P {name: 'a'}) MATCH p = (a)-[:LIKES*2..2]->(x)"),
    (PARALLEL, "MATCH p = (a:P {name: 'a'})-[:LIKES]->(b)-[:LIKES]->(c)",
     "MATCH (a:P {name: 'a'}) OPTIONAL MATCH p = (a)-[:LIKES]->(b)-[:LIKES]->(c)"),
]


@pytest.mark.parametrize("graph, one, split", SAME, ids=[s[2] for s in SAME])
def test_named_paths_match_the_one_match_answer(db, graph, one, split):
    db.execute(graph)
    expected = db.query(one + PATH)
    assert expected
    assert db.query(split + PATH) == expected


# A variable that OPTIONAL MATCH left null is no node or relationship: a later MATCH of it finds
# nothing for that row, whatever plan it gets.
NULL_BOUND = [
    ("MATCH (x:Person) OPTIONAL MATCH (x)-[:KNOWS]->(a {name: 'Bo'}) "
     "MATCH (a:Person {name: 'Bo'}) RETURN x.name AS x, a.name AS y", [{"x": "Ann", "y": "Bo"}]),
    ("MATCH (x:Person) OPTIONAL MATCH (x)-[:KNOWS]->(a {name: 'Bo'}) "
     "MATCH (c)-[:KNOWS]->(a) RETURN x.name AS x, c.name AS y", [{"x": "Ann", "y": "Ann"}]),
    ("MATCH (x:Person) OPTIONAL MATCH (x)-[r:KNOWS]->({name: 'Bo'}) "
     "MATCH ()-[r]->(y) RETURN x.name AS x, y.name AS y", [{"x": "Ann", "y": "Bo"}]),
    ("MATCH (x:Person) OPTIONAL MATCH (x)-[r:KNOWS*2..2]->({name: 'Cy'}) "
     "MATCH (x)-[r*]->(y) RETURN x.name AS x, y.name AS y", [{"x": "Ann", "y": "Cy"}]),
]


@pytest.mark.parametrize("indexed", [False, True])
@pytest.mark.parametrize("query, rows", NULL_BOUND, ids=[q for q, _ in NULL_BOUND])
def test_a_variable_left_null_matches_nothing(db, indexed, query, rows):
    db.execute(PEOPLE)
    if indexed:
        with db.begin_write() as tx:
            tx.create_index("Person", "name")
    assert db.query(query) == rows


def test_a_text_search_checks_the_node_bound_before(db):
    with db.begin_write() as tx:
        tx.create_fulltext_index("Doc", "body")
    db.execute("CREATE (:Doc {t: 1, body: 'graph one'}), (:Doc {t: 2, body: 'graph two'}), "
               "(:Doc {t: 3, body: 'other'})")
    query = "MATCH (d:Doc) MATCH (d:Doc) WHERE d.body CONTAINS 'graph' RETURN d.t AS t ORDER BY t"
    assert "FullTextLookup" in db.query("EXPLAIN " + query)[0]["plan"]
    assert db.query(query) == [{"t": 1}, {"t": 2}]
