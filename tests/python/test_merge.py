"""MERGE end to end: the node and relationship forms alone and after MATCH, what they bind and
what they leave in the file's tables (read back with sqlite3), index upkeep, and their failure
texts."""

import sqlite3
import struct

import msgpack
import pytest

import _tessaryn


class Tables:
    """The graph tables of a database file, read with sqlite3 (committed state only)."""

    def __init__(self, path):
        self.path = path

    def rows(self, sql, *args):
        conn = sqlite3.connect(self.path)
        try:
            return conn.execute(sql, args).fetchall()
        finally:
            conn.close()

    def write(self, sql, *args):
        conn = sqlite3.connect(self.path)
        try:
            conn.execute(sql, args)
            conn.commit()
        finally:
            conn.close()

    def count(self, table):
        return self.rows(f'SELECT count(*) FROM "{table}"')[0][0]

    def nodes(self):
        """(id, label column, properties) of every stored node."""
        return [(struct.unpack(">Q", key)[0], label, msgpack.unpackb(value)[1])
                for key, label, value in self.rows("SELECT key, label, value FROM nodes ORDER BY key")]

    def edges(self):
        """(src, dst, type, seq, property keys) of every stored relationship."""
        out = []
        for key, value in self.rows("SELECT key, value FROM edge_props ORDER BY key"):
            src, dst = struct.unpack(">QQ", key[:16])
            type_end = key.index(0, 16)
            (seq,) = struct.unpack(">Q", key[type_end + 1:])
            out.append((src, dst, key[16:type_end].decode(), seq,
                        sorted(msgpack.unpackb(value).keys())))
        return out

    def index_ids(self, table):
        """The node ids of an index table's entries, in key order."""
        return [struct.unpack(">Q", key[-8:])[0]
                for (key,) in self.rows(f'SELECT key FROM "{table}" ORDER BY key')]


@pytest.fixture
def graph(tmp_path):
    path = str(tmp_path / "graph.db")
    database = _tessaryn.Database(path)
    yield database, Tables(path)
    database.close()


def stored_value(properties, key):
    """A stored property's payload: every value is a map of one entry from its variant name."""
    (payload,) = properties[key].values()
    return payload


# ---- the node form

@pytest.mark.parametrize("indexed", [False, True], ids=["scan", "index"])
def test_first_of_two_matches_is_bound_and_updated(graph, indexed):
    db, tables = graph
    if indexed:
        db.execute("CREATE INDEX ON :Person(name)")
    db.execute("CREATE (:Other), (:Person {name: 'A'}), (:Person {name: 'B'}), "
               "(:Person {name: 'A', age: 3})")
    rows = db.execute("MERGE (n:Person {name: 'A'}) ON MATCH SET n.seen = true "
                      "RETURN id(n) AS id, n.seen AS seen")
    assert rows == [{"id": 2, "seen": True}]
    assert [(i, sorted(p)) for i, _, p in tables.nodes()] == [
        (1, []), (2, ["name", "seen"]), (3, ["name"]), (4, ["age", "name"])]
    # Over input rows every match is bound and updated, in the same order on both paths.
    rows = db.execute("UNWIND [1] AS x MERGE (n:Person {name: 'A'}) ON MATCH SET n.x = x "
                      "RETURN id(n) AS id")
    assert rows == [{"id": 2}, {"id": 4}]
    assert db.query("MATCH (n:Person) WHERE n.x = 1 RETURN count(*) AS c") == [{"c": 2}]


# (set-up, statement, its rows, a check query, its rows)
NODE_CASES = [
    # The Float 1.0 equals the Integer 1, as in MATCH; the stored value stays as it was.
    ("CREATE (:Person {age: 1})", "MERGE (n:Person {age: 1.0}) RETURN id(n) AS id", [{"id": 1}],
     "MATCH (n:Person) RETURN n.age AS age ORDER BY id(n)", [{"age": 1}]),
    ("CREATE (:B), (:A {k: 1})", "MERGE (n) RETURN id(n) AS id, labels(n) AS l",
     [{"id": 1, "l": ["B"]}], "MATCH (n) RETURN count(*) AS c", [{"c": 2}]),
    ("", "MERGE (n) RETURN n", [{"n": {"__id": 1, "__labels": []}}],
     "MATCH (n) RETURN count(*) AS c", [{"c": 1}]),
    # Labels compare byte for byte.
    ("CREATE (:person {k: 1})", "MERGE (n:Person {k: 1}) RETURN id(n) AS id", [{"id": 2}],
     "MATCH (n:Person) RETURN count(*) AS c", [{"c": 1}]),
    # Every label of the pattern is required, and a created node gets them all.
    ("CREATE (:A {k: 1})", "MERGE (n:A:B {k: 1}) RETURN id(n) AS id, labels(n) AS l",
     [{"id": 2, "l": ["A", "B"]}], "MATCH (n:A {k: 1}) RETURN count(*) AS c", [{"c": 2}]),
    ("CREATE (:B:A:C {k: 1})", "MERGE (n:A:B {k: 1}) RETURN id(n) AS id", [{"id": 1}],
     "MATCH (n) RETURN count(*) AS c", [{"c": 1}]),
    ("", "MERGE p = (n:L {k: 1}) RETURN length(p) AS len, nodes(p) AS ns",
     [{"len": 0, "ns": [{"__id": 1, "__labels": ["L"], "k": 1}]}],
     "MATCH (n:L) RETURN n.k AS k", [{"k": 1}]),
    ("", "MERGE (n:L) ON CREATE SET n += {a: 1, b: null} RETURN n", [
        {"n": {"__id": 1, "__labels": ["L"], "a": 1}}], "MATCH (n:L) RETURN keys(n) AS k",
     [{"k": ["a"]}]),
    ("CREATE (:L {k: 1, a: 2, b: 3})", "MERGE (n:L {k: 1}) ON MATCH SET n = {x: 1} RETURN n", [
        {"n": {"__id": 1, "__labels": ["L"], "x": 1}}], "MATCH (n:L) RETURN keys(n) AS k",
     [{"k": ["x"]}]),
    # An Integer names the node whose properties it stands for; no such node, no properties.
    ("CREATE (:L {k: 1, a: 2}), (:S {s: 5})", "MERGE (n:L {k: 1}) ON MATCH SET n = 2 RETURN n.s AS s",
     [{"s": 5}], "MATCH (n:L) RETURN keys(n) AS k", [{"k": ["s"]}]),
    ("CREATE (:L {k: 1, a: 2})", "MERGE (n:L {k: 1}) ON MATCH SET n = 99 RETURN n",
     [{"n": {"__id": 1, "__labels": ["L"]}}], "MATCH (n:L) RETURN keys(n) AS k", [{"k": []}]),
    # Items read the merged node as stored, each after the one before.
    ("CREATE (:C {k: 1, n: 1})",
     "MERGE (c:C {k: 1}) ON MATCH SET c.n = c.n + 1, c.m = c.n * 10 RETURN c.n AS n, c.m AS m",
     [{"n": 2, "m": 20}], "MATCH (c:C) RETURN c.n AS n", [{"n": 2}]),
    ("", "MERGE (n:L {k: 1}) ON CREATE SET n:M:L, n.p = labels(n) RETURN labels(n) AS l, n.p AS p",
     [{"l": ["L", "M"], "p": ["L", "M"]}], "MATCH (n:M) RETURN count(*) AS c", [{"c": 1}]),
    # No check of the stored kind: maps are stored as given.
    ("", "MERGE (n:L {m: {a: 1}}) ON CREATE SET n.q = {b: [1]} RETURN n.m AS m, n.q AS q",
     [{"m": {"a": 1}, "q": {"b": [1]}}], "MATCH (n:L {m: {a: 1}}) RETURN count(*) AS c",
     [{"c": 1}]),
    # After input rows: writes for earlier rows are seen by later ones.
    ("CREATE (:X {k: 1}), (:X {k: 1}), (:X {k: 2})",
     "MATCH (x:X) MERGE (n:L {k: x.k}) RETURN id(x) AS x, id(n) AS n",
     [{"x": 1, "n": 4}, {"x": 2, "n": 4}, {"x": 3, "n": 5}],
     "MATCH (n:L) RETURN count(*) AS c", [{"c": 2}]),
    ("CREATE (:X), (:L {k: 1}), (:L {k: 1, j: 0})",
     "MATCH (x:X) MERGE (n:L {k: 1}) ON MATCH SET n.seen = id(x) RETURN id(n) AS n",
     [{"n": 2}, {"n": 3}], "MATCH (n:L) RETURN n.seen AS s", [{"s": 1}, {"s": 1}]),
    ("CREATE (:X), (:A {k: 1}), (:A:B:C {k: 1})",
     "MATCH (x:X) MERGE (n:A:B {k: 1}) RETURN id(n) AS n, labels(n) AS l",
     [{"n": 3, "l": ["A", "B", "C"]}], "MATCH (n:A) RETURN count(*) AS c", [{"c": 2}]),
    ("CREATE (:X)", "MATCH (x:X) MERGE (n:A:B {k: 1}) RETURN labels(n) AS l",
     [{"l": ["A", "B"]}], "MATCH (n:B) RETURN count(*) AS c", [{"c": 1}]),
    ("CREATE (:X)", "MATCH (x:X) MERGE p = (n:L) RETURN length(p) AS len, n",
     [{"len": 0, "n": {"__id": 2, "__labels": ["L"]}}], "MATCH (n:L) RETURN count(*) AS c",
     [{"c": 1}]),
]


@pytest.mark.parametrize("setup, statement, rows, check, check_rows", NODE_CASES,
                         ids=[c[1] for c in NODE_CASES])
def test_node_cases(db, setup, statement, rows, check, check_rows):
    if setup:
        db.execute(setup)
    assert db.execute(statement) == rows
    assert db.query(check) == check_rows


def test_set_of_null_leaves_no_index_entry(graph):
    db, tables = graph
    db.execute("CREATE INDEX ON :Person(name)")
    db.execute("MERGE (n:Person {k: 1}) ON CREATE SET n.name = null")
    assert tables.count("node_idx$Person$name") == 0
    db.execute("MERGE (n:Person {k: 1}) ON MATCH SET n.name = 'A'")
    assert tables.index_ids("node_idx$Person$name") == [1]
    db.execute("MERGE (n:Person {k: 1}) ON MATCH SET n.name = null")
    assert tables.count("node_idx$Person$name") == 0
    assert db.query("MATCH (n:Person) WHERE n.name IS NULL RETURN n.k AS k") == [{"k": 1}]


def test_created_and_updated_nodes_keep_their_indexes(graph):
    db, tables = graph
    db.execute("CREATE INDEX ON :P(name)")
    with db.begin_write() as tx:
        tx.create_fulltext_index("P", "bio")
    db.execute("MERGE (n:P {name: 'Ann'}) ON CREATE SET n.bio = 'likes graphs'")
    db.execute("MERGE (n:Q {k: 1}) ON CREATE SET n:P, n += {name: 'Bob', bio: 'reads'}")
    assert tables.index_ids("node_idx$P$name") == [1, 2]
    assert tables.count("node_fts$P$bio") == 2
    db.execute("MERGE (n:P {name: 'Ann'}) ON MATCH SET n = {name: 'Cy'}")
    assert tables.count("node_fts$P$bio") == 1
    assert db.query("MATCH (n:P {name: 'Cy'}) RETURN id(n) AS id") == [{"id": 1}]
    assert db.query("MATCH (n:P {name: 'Ann'}) RETURN id(n) AS id") == []


# A stored node that cannot be read is a failure, not a node without properties.
def test_unreadable_node_fails_a_map_item(graph):
    db, tables = graph
    db.execute("CREATE (:L {k: 1, a: 2})")
    tables.write("INSERT INTO nodes (key, label, value) VALUES (?, 'S', ?)",
                 struct.pack(">Q", 99), b"\xc1")
    with pytest.raises(_tessaryn.KestrumError, match="serialization error"):
        db.execute("MERGE (n:L {k: 1}) ON MATCH SET n = 99")
    assert db.query("MATCH (n:L) RETURN properties(n) AS p") == [{"p": {"k": 1, "a": 2}}]


# ---- the relationship form

def test_relationship_merge_run_twice(graph):
    db, tables = graph
    statement = ("MERGE (a:Person {name: 'A'})-[:KNOWS]->(b:Person {name: 'B'}) "
                 "RETURN id(a) AS a, id(b) AS b, a.name AS an, b.name AS bn")
    first = db.execute(statement)
    assert first == [{"a": 1, "b": 2, "an": "A", "bn": "B"}]
    assert db.execute(statement) == first
    assert tables.count("nodes") == 2
    assert tables.edges() == [(1, 2, "KNOWS", 0, [])]


# (set-up, statement, its rows, relationships stored afterwards as (src, dst, type, seq, keys))
REL_CASES = [
    ("", "MERGE (a:P {k: 1})<-[:T]-(b:P {k: 2}) RETURN id(a) AS a, id(b) AS b",
     [{"a": 1, "b": 2}], [(2, 1, "T", 0, [])]),
    ("CREATE (:P {k: 1})<-[:T {w: 1}]-(:P {k: 2})",
     "MERGE (a:P {k: 1})<-[r:T]-(b:P {k: 2}) RETURN r.w AS w", [{"w": 1}],
     [(2, 1, "T", 0, ["w"])]),
    ("CREATE (:P {k: 1})<-[:T {w: 1}]-(:P {k: 2})",
     "MERGE (a:P {k: 1})-[r:T]-(b:P {k: 2}) RETURN r.w AS w, startNode(r).k AS s", [
         {"w": 1, "s": 2}], [(2, 1, "T", 0, ["w"])]),
    ("", "MERGE (a:P {k: 1})-[r:T]-(b:P {k: 2}) RETURN startNode(r).k AS s", [{"s": 1}],
     [(1, 2, "T", 0, [])]),
    ("", "MERGE (a:P {name: 'X'})-[:KNOWS]->(b:P {name: 'X'}) RETURN id(a) AS a, id(b) AS b",
     [{"a": 1, "b": 1}], [(1, 1, "KNOWS", 0, [])]),
    ("CREATE (:B), (:A)", "MERGE (a)-[:T]->(b) RETURN id(a) AS a, id(b) AS b",
     [{"a": 1, "b": 1}], [(1, 1, "T", 0, [])]),
    # The first end needs every label of its pattern; a created one gets them all.
    ("CREATE (:A {k: 1})", "MERGE (a:A:B {k: 1})-[:T]->(c:C) RETURN id(a) AS a, labels(a) AS l",
     [{"a": 2, "l": ["A", "B"]}], [(2, 3, "T", 0, [])]),
    # A relationship whose properties match a later one of its parallel siblings is that one.
    ("CREATE (a:A)-[:T {w: 1}]->(b:B), (a)-[:T {w: 2}]->(b)",
     "MERGE (a:A)-[r:T {w: 2}]->(b:B) ON MATCH SET r.hits = 1 RETURN r.w AS w, r.hits AS h",
     [{"w": 2, "h": 1}], [(1, 2, "T", 0, ["w"]), (1, 2, "T", 1, ["hits", "w"])]),
    ("CREATE (a:A)-[:T {w: 1}]->(b:B)",
     "MERGE (a:A)-[r:T {w: 2}]->(b:B) ON CREATE SET r.new = true RETURN r.w AS w, r.new AS n",
     [{"w": 2, "n": True}], [(1, 2, "T", 0, ["w"]), (1, 2, "T", 1, ["new", "w"])]),
    ("", "MERGE p = (a:A {k: 1})-[r:T]->(b:B {k: 2}) "
         "RETURN length(p) AS len, [n IN nodes(p) | n.k] AS ks, relationships(p)[0] = r AS same",
     [{"len": 1, "ks": [1, 2], "same": True}], [(1, 2, "T", 0, [])]),
    ("", "MERGE (a:A)-[r:KNOWS {since: 2020}]->(b:B) RETURN r", [
        {"r": {"__src": 1, "__dst": 2, "__label": "KNOWS", "since": 2020}}],
     [(1, 2, "KNOWS", 0, ["since"])]),
    # Items read the relationship as stored; a label item does nothing.
    ("CREATE (:A)-[:T {hits: 4}]->(:B)",
     "MERGE (a:A)-[r:T]->(b:B) ON MATCH SET r:Marked, r.hits = r.hits + 1, r.tag = a.k "
     "RETURN r.hits AS h", [{"h": 5}], [(1, 2, "T", 0, ["hits"])]),
    ("", "MERGE (a:A {k: 7})-[r:T]->(b:B) ON CREATE SET r += {from: a.k, x: null} "
         "RETURN r.from AS f", [{"f": 7}], [(1, 2, "T", 0, ["from"])]),
    ("CREATE (:A)-[:T {a: 1, b: 2}]->(:B)",
     "MERGE (a:A)-[r:T]->(b:B) ON MATCH SET r = {c: 3} RETURN keys(r) AS k", [{"k": ["c"]}],
     [(1, 2, "T", 0, ["c"])]),
]


@pytest.mark.parametrize("setup, statement, rows, edges", REL_CASES, ids=[c[1] for c in REL_CASES])
def test_relationship_cases(graph, setup, statement, rows, edges):
    db, tables = graph
    if setup:
        db.execute(setup)
    assert db.execute(statement) == rows
    assert tables.edges() == edges


def test_null_relationship_property_fails_after_the_ends(graph):
    db, tables = graph
    statement = "MERGE (a:A {k: 1})-[:T {w: null}]->(b:B)"
    with db.begin_write() as tx:
        with pytest.raises(_tessaryn.ParseError) as failure:
            tx.execute(statement)
        # The ends were written before the failure; the statement is taken back whole.
        assert tx.query("MATCH (n) RETURN count(*) AS c") == [{"c": 0}]
    assert str(failure.value) == ("SemanticError(MergeReadOwnWrites) at semantic analysis: "
                                  "MERGE with null property value")
    with pytest.raises(_tessaryn.ParseError, match="MERGE with null property value"):
        db.execute(statement)
    assert tables.count("nodes") == 0


# ---- the relationship form after input rows

# (set-up, statement, its rows, relationships stored afterwards)
MATCH_REL_CASES = [
    ("CREATE (:A {k: 1}), (:A {k: 2}), (:B {k: 1}), (:B {k: 2}), (:B {k: 3})",
     "MATCH (a:A), (b:B) MERGE (a)-[:T]->(b) RETURN count(*) AS c", [{"c": 6}],
     [(a, b, "T", seq, []) for seq, (a, b) in enumerate(
         (a, b) for a in (1, 2) for b in (3, 4, 5))]),
    ("CREATE (:A {k: 1}), (:B {k: 2})",
     "OPTIONAL MATCH (a:A {k: 9}) MATCH (b:B) MERGE (a)-[:T]->(b) RETURN count(*) AS c",
     [{"c": 0}], []),
    ("CREATE (a {k: 1})<-[:T {w: 1}]-(b {k: 2})",
     "MATCH (a {k: 1}), (b {k: 2}) MERGE (a)-[r:T]-(b) RETURN r.__src AS s, r.w AS w",
     [{"s": 2, "w": 1}], [(2, 1, "T", 0, ["w"])]),
    ("CREATE ({k: 1}), ({k: 2})",
     "MATCH (a {k: 1}), (b {k: 2}) MERGE (a)<-[r:T]-(b) RETURN id(startNode(r)) AS s",
     [{"s": 2}], [(2, 1, "T", 0, [])]),
    ("CREATE (a:A)-[:T]->(b:B), (a)-[:T]->(b)",
     "MATCH (a:A), (b:B) MERGE (a)-[r:T]->(b) ON MATCH SET r.n = 1 "
     "RETURN r.__edge_seq AS seq, r.n AS n",
     [{"seq": 0, "n": 1}, {"seq": 1, "n": 1}], [(1, 2, "T", 0, ["n"]), (1, 2, "T", 1, ["n"])]),
    ("CREATE (a:A)-[:T {w: 1}]->(b:B)",
     "MATCH (a:A), (b:B) MERGE (a)-[r:T {w: 2}]->(b) ON CREATE SET r.c = r.w "
     "RETURN r.__edge_seq AS seq, r.c AS c, keys(r) AS k",
     [{"seq": 1, "c": 2, "k": ["c", "w"]}], [(1, 2, "T", 0, ["w"]), (1, 2, "T", 1, ["c", "w"])]),
    # A relationship of a node to itself is found once, however the pattern runs.
    ("CREATE (a:A)-[:T]->(a)",
     "MATCH (a:A) MERGE (a)-[r:T]-(a) ON MATCH SET r.n = coalesce(r.n, 0) + 1 RETURN r.n AS n",
     [{"n": 1}], [(1, 1, "T", 0, ["n"])]),
    ("CREATE (:A)", "MATCH (a:A) MERGE (a)-[r:T]-(a) RETURN r.__src AS s, r.__dst AS d",
     [{"s": 1, "d": 1}], [(1, 1, "T", 0, [])]),
    ("CREATE (:A), (:B)", "MATCH (a:A), (b:B) MERGE (a)-[r:T]->(b) ON MATCH SET r:L RETURN r",
     [{"r": {"__src": 1, "__dst": 2, "__label": "T"}}], [(1, 2, "T", 0, [])]),
    ("CREATE (:A {k: 1}), (:B {k: 2})",
     "MATCH (a:A), (b:B) MERGE p = (a)-[r:T {w: a.k}]->(b) "
     "RETURN [n IN nodes(p) | n.k] AS ks, relationships(p)[0].w AS w",
     [{"ks": [1, 2], "w": 1}], [(1, 2, "T", 0, ["w"])]),
]


@pytest.mark.parametrize("setup, statement, rows, edges", MATCH_REL_CASES,
                         ids=[c[1] for c in MATCH_REL_CASES])
def test_relationship_cases_after_input_rows(graph, setup, statement, rows, edges):
    db, tables = graph
    db.execute(setup)
    assert db.execute(statement) == rows
    assert tables.edges() == edges
    if statement.startswith("MATCH (a:A), (b:B) MERGE (a)-[:T]->(b)"):
        assert db.execute(statement) == rows
        assert tables.edges() == edges


# Numbers are no ends, whatever node carries the id, and a node deleted earlier in the statement
# is none either: nothing is written.
@pytest.mark.parametrize("statement, error, message", [
    ("WITH 1 AS a, 1 AS b MERGE (a)-[:T]->(b)", _tessaryn.ParseError,
     r"^TypeError\(InvalidArgumentType\) at runtime: Type mismatch: expected Node but was Integer "
     r"for `a`$"),
    ("MATCH (a:A) WITH a, 1 AS b MERGE (a)-[:T]->(b)", _tessaryn.ParseError,
     r"Type mismatch: expected Node but was Integer for `b`$"),
    ("MATCH (a:A) DETACH DELETE a CREATE (b:B) MERGE (a)-[:T]->(b)",
     _tessaryn.NodeNotFoundError, r"^node not found: NodeId\(1\)$"),
])
def test_relationship_to_no_node_is_refused(graph, statement, error, message):
    db, tables = graph
    db.execute("CREATE (:A)")
    with pytest.raises(error, match=message):
        db.execute(statement)
    assert tables.count("nodes") == 1
    assert tables.count("edge_props") == 0
    assert tables.count("adj_out") == 0


# An older file's relationship (adjacency without a property record) is matched, not doubled.
def test_relationship_without_a_record_is_matched(graph):
    db, tables = graph
    db.execute("CREATE (:A)-[:T]->(:B)")
    tables.write("DELETE FROM edge_props")
    assert db.execute("MATCH (a:A), (b:B) MERGE (a)-[r:T]->(b) RETURN r.__edge_seq AS seq") == [
        {"seq": 0}]
    assert db.execute("MERGE (a:A)-[r:T]->(b:B) ON MATCH SET r.w = 1 RETURN r.w AS w") == [
        {"w": 1}]
    assert tables.edges() == [(1, 2, "T", 0, ["w"])]


# ---- failure texts

SEMANTIC = "SemanticError(Other) at semantic analysis: "


@pytest.mark.parametrize("setup, statement, message", [
    ("CREATE (:A)", "MATCH (a:A) MERGE ()-[:T]->(a)",
     SEMANTIC + "MERGE relationship source must have a variable"),
    ("", "MATCH (a:A) MERGE ()-[:T]->(a)", SEMANTIC + "MERGE relationship source must have a variable"),
    ("CREATE (:A)", "MATCH (a:A) MERGE (a)-[:T]->()",
     SEMANTIC + "MERGE relationship target must have a variable"),
    ("", "UNWIND [null] AS k MERGE (n:L {k: k})",
     "SemanticError(MergeReadOwnWrites) at semantic analysis: MERGE with null property value"),
    ("", "MERGE (n:L {k: $k})",
     "SemanticError(MergeReadOwnWrites) at semantic analysis: MERGE with null property value"),
])
def test_failure_texts(graph, setup, statement, message):
    db, tables = graph
    if setup:
        db.execute(setup)
    before = tables.count("nodes")
    with pytest.raises(_tessaryn.ParseError) as failure:
        db.execute(statement, {"k": None})
    assert str(failure.value) == message
    assert tables.count("nodes") == before


def test_bad_names_are_refused(db):
    db.execute("CREATE (:L {k: 1})")
    for statement, name in [("MERGE (n:L {k: 1}) ON MATCH SET n += {`a b`: 1}", "a b"),
                            ("MERGE (n:L {k: 1}) ON MATCH SET n = {ok: 1, `x-y`: null}", "x-y"),
                            ("MERGE (n:L {k: 1}) ON MATCH SET n.`p q` = null", "p q")]:
        with pytest.raises(_tessaryn.KestrumError, match=f"^invalid name '{name}'"):
            db.execute(statement)
    assert db.query("MATCH (n) RETURN properties(n) AS p") == [{"p": {"k": 1}}]


# MERGE finds what MATCH finds with the same map, parameters from Python included: the two zeros
# equal each other, an Integer equals the Float of its value, NaN equals nothing (so every MERGE
# of it creates). With an index or without, on nodes and on relationships.
@pytest.mark.parametrize("first, second, nodes", [
    (-0.0, 0.0, 1),
    (0.0, -0.0, 1),
    (1, 1.0, 1),
    ([1.0, 2], [1, 2.0], 1),
    (float("nan"), float("nan"), 2),
])
@pytest.mark.parametrize("indexed", [False, True])
def test_merge_matches_as_match_does(db, first, second, nodes, indexed):
    if indexed:
        db.execute("CREATE INDEX ON :Z(v)")
    merge = "MERGE (:Z {v: $v})"
    db.execute(merge, {"v": first})
    found = db.query("MATCH (n:Z {v: $v}) RETURN count(*) AS c", {"v": second})[0]["c"]
    assert found == 2 - nodes
    db.execute(merge, {"v": second})
    assert db.query("MATCH (n:Z) RETURN count(*) AS c") == [{"c": nodes}]

    db.execute("MATCH (n:Z) WITH n LIMIT 1 MERGE (n)-[:R {w: $v}]->(n)", {"v": first})
    db.execute("MATCH (n:Z) WITH n LIMIT 1 MERGE (n)-[:R {w: $v}]->(n)", {"v": second})
    assert db.query("MATCH ()-[r:R]->() RETURN count(*) AS c") == [{"c": nodes}]
