"""Reads over a small graph made with CREATE: scan order, id and index lookups that find what the
equality would, full-text lookups with their lower-cased re-checks, and projections of entities,
with exact rows and error texts."""

import pytest

import _tessaryn


@pytest.fixture
def graph(db):
    with db.begin_write() as tx:
        tx.execute("CREATE (:Person {name: 'Ann', age: 30}), (:Person {name: 'Bob', age: 1.0}), "
                   "(:City {name: 'Oslo'}), (:Person {name: 'Cy', age: $z})", {"z": -0.0})
        tx.execute("MATCH (a:Person {name: 'Ann'}), (b:Person {name: 'Bob'}) "
                   "CREATE (a)-[:KNOWS {since: 2020}]->(b)")
        tx.create_index("Person", "age")
        tx.create_fulltext_index_ci("Doc", "body")
        tx.execute("CREATE (:Doc {body: 'ABCdef'}), (:Doc {body: 'xabc'}), (:Doc {body: 'ABx'})")
    return db


ANN = {"__id": 1, "__labels": ["Person"], "age": 30, "name": "Ann"}
BOB = {"__id": 2, "__labels": ["Person"], "age": 1.0, "name": "Bob"}
OSLO = {"__id": 3, "__labels": ["City"], "name": "Oslo"}
BY_ID = "MATCH (n) WHERE id(n) = $id RETURN n.name AS name"

ROWS = [
    ("MATCH (n:Person) RETURN n.name AS name", None,
     [{"name": "Ann"}, {"name": "Bob"}, {"name": "Cy"}]),
    (BY_ID, {"id": 1}, [{"name": "Ann"}]),
    (BY_ID, {"id": 1.0}, [{"name": "Ann"}]),
    (BY_ID, {"id": 1.5}, []),
    (BY_ID, {"id": -1}, []),
    (BY_ID, {"id": "1"}, []),
    (BY_ID, {"id": None}, []),
    (BY_ID, {"id": 99}, []),
    # Index lookups: 1 finds 1.0, 0 finds -0.0, null finds nothing.
    ("MATCH (p:Person {age: 1}) RETURN p.name AS name", None, [{"name": "Bob"}]),
    ("MATCH (p:Person {age: 0}) RETURN p.name AS name", None, [{"name": "Cy"}]),
    ("MATCH (p:Person) WHERE p.age = $a RETURN p.name AS name", {"a": None}, []),
    # A case-insensitive index finds 'ABCdef' for 'abc'; the re-check keeps it.
    ("MATCH (d:Doc) WHERE toLower(d.body) STARTS WITH toLower('abc') RETURN d.body AS b", None,
     [{"b": "ABCdef"}]),
    # Two characters are too few for the index: the label is scanned, lower-cased.
    ("MATCH (d:Doc) WHERE toLower(d.body) STARTS WITH toLower('aB') RETURN d.body AS b, "
     "score(d) AS s", None, [{"b": "ABCdef", "s": 0.0}, {"b": "ABx", "s": 0.0}]),
    ("MATCH (n:City) RETURN n", None, [{"n": OSLO}]),
    ("MATCH (n:City) WITH n AS m RETURN m", None, [{"m": OSLO}]),
    ("MATCH (n:City) WITH n AS m RETURN m.name AS name", None, [{"name": "Oslo"}]),
    # Entities first by name; the unnamed relationship's generated name stays out.
    ("MATCH (b)<-[:KNOWS]-(a) RETURN *", None, [{"a": ANN, "b": BOB}]),
    ("MATCH (n:Person) RETURN count(n) AS c", None, [{"c": 3}]),
]


@pytest.mark.parametrize("query, params, rows", ROWS, ids=[f"{i}: {q}" for i, (q, _, _) in
                                                           enumerate(ROWS)])
def test_rows(graph, query, params, rows):
    assert repr(graph.query(query, params)) == repr(rows)


def test_a_missing_index_key_parameter_names_itself(graph):
    with pytest.raises(_tessaryn.ParseError) as raised:
        graph.query("MATCH (p:Person {age: $a}) RETURN p.name AS name")
    assert str(raised.value) == ("ArgumentError(MissingParameter) at runtime: missing "
                                 "parameter: $a")


def test_a_property_of_a_deleted_node_is_refused(graph):
    tx = graph.begin_write()
    with pytest.raises(_tessaryn.ParseError) as raised:
        tx.execute("MATCH (n:City) DELETE n RETURN n.name")
    tx.rollback()
    assert str(raised.value) == ("EntityNotFound(Other) at runtime: DeletedEntityAccess: cannot "
                                 "access property `name` on deleted entity `n`")
