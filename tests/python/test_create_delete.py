"""CREATE and DELETE end to end: the rows they return, what they leave in the file's tables
(read back with sqlite3), index and full-text upkeep, their failure texts, and a failed statement
inside an explicit transaction, which leaves no trace."""

import re
import sqlite3
import struct

import msgpack

import pytest

import _tessaryn


def be8(n):
    return struct.pack(">Q", n)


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

    def count(self, table):
        return self.rows(f'SELECT count(*) FROM "{table}"')[0][0]

    def counter(self, key):
        found = self.rows("SELECT value FROM metadata WHERE key = ?", key)
        return struct.unpack(">Q", found[0][0])[0] if found else 0

    def node_labels(self):
        return self.rows("SELECT key, label FROM nodes ORDER BY key")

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

    def adjacency(self, table):
        return [(struct.unpack(">Q", key[:8])[0], key[8:].decode(), bytes(value))
                for key, value in self.rows(f"SELECT key, value FROM {table} ORDER BY key")]


@pytest.fixture
def graph(tmp_path):
    path = str(tmp_path / "graph.db")
    database = _tessaryn.Database(path)
    yield database, Tables(path)
    database.close()


def test_create_of_a_pattern_writes_every_table(graph):
    db, tables = graph
    assert db.execute(
        "CREATE (a:Person:Person {name: 'Ann'})-[:KNOWS {since: 2020, note: null}]->"
        "(b:Person {name: 'Bob'})<-[:LIKES]-(c:Cat)") == []
    # A repeated label is stored, and counted, once.
    assert tables.node_labels() == [(be8(1), "Person"), (be8(2), "Person"), (be8(3), "Cat")]
    assert tables.counter("next_node_id") == 4
    assert tables.counter("stats:label_count:Person") == 2
    assert tables.counter("stats:label_count:Cat") == 1
    # A Null property is not stored.
    assert tables.edges() == [(1, 2, "KNOWS", 0, ["since"]), (3, 2, "LIKES", 1, [])]
    assert tables.adjacency("adj_out") == [(1, "KNOWS", b"\x02"), (3, "LIKES", b"\x02")]
    assert tables.adjacency("adj_in") == [(2, "KNOWS", b"\x01"), (2, "LIKES", b"\x03")]
    assert tables.counter("stats:edge_type_count:KNOWS") == 1
    assert tables.counter("stats:edge_type_count:LIKES") == 1


def test_create_returns_what_it_made(db):
    assert db.execute(
        "CREATE (a:B:A:B {x: 1, gone: null})-[r:T {w: a.x, z: null}]->(b) "
        "RETURN a, r, b, labels(a) AS l") == [{
            "a": {"__id": 1, "__labels": ["A", "B"], "x": 1},
            "r": {"__src": 1, "__dst": 2, "__label": "T", "w": 1},
            "b": {"__id": 2, "__labels": []},
            "l": ["A", "B"],
        }]
    assert db.execute("CREATE (n {m: {k: [1, 2]}}) RETURN n.m AS m") == [{"m": {"k": [1, 2]}}]


# (set-up, statement, its rows, a check query, its rows)
CASES = [
    ("", "CREATE (:P)", [], "MATCH (n) RETURN labels(n) AS l", [{"l": ["P"]}]),
    (
        "UNWIND [1, 2, 3] AS i CREATE (:P {i: i})",
        "MATCH (p:P) CREATE (p)-[:T]->(:Q {of: p.i}) RETURN p.i AS i",
        [{"i": 1}, {"i": 2}, {"i": 3}],
        "MATCH (q:Q) RETURN q.of AS of ORDER BY of",
        [{"of": 1}, {"of": 2}, {"of": 3}],
    ),
    (
        "CREATE (:A)",
        "MATCH (a:A) CREATE (a)-[:T]->(b)",
        [],
        "MATCH (n) RETURN labels(n) AS l ORDER BY id(n)",
        [{"l": ["A"]}, {"l": []}],
    ),
    (
        "CREATE (:P), (:P)",
        "MATCH (n:P) UNWIND [1, 2] AS k DELETE n",
        [],
        "MATCH (n) RETURN n",
        [],
    ),
    (
        "CREATE (:P)",
        "MATCH (m:P) WITH m, null AS n DELETE n RETURN m.x AS x, n",
        [{"x": None, "n": None}],
        "MATCH (n) RETURN labels(n) AS l",
        [{"l": ["P"]}],
    ),
    (
        "CREATE (:P)",
        "OPTIONAL MATCH (n:Missing) DELETE n RETURN n",
        [{"n": None}],
        "MATCH (n) RETURN labels(n) AS l",
        [{"l": ["P"]}],
    ),
    ("CREATE (:P)", "MATCH (n:P) DELETE n RETURN 1 AS done", [{"done": 1}], "MATCH (n) RETURN n",
     []),
    (
        "CREATE (:A)-[:T]->(:B)",
        "MATCH (a)-[r]->(b) DELETE r, a",
        [],
        "MATCH (n) RETURN labels(n) AS l",
        [{"l": ["B"]}],
    ),
]


@pytest.mark.parametrize("setup, statement, rows, check, check_rows", CASES,
                         ids=[c[1] for c in CASES])
def test_cases(db, setup, statement, rows, check, check_rows):
    if setup:
        db.execute(setup)
    assert db.execute(statement) == rows
    assert db.query(check) == check_rows


# Which of the parallel relationships (:A)-[:T {w: 1}]->(:B), (:A)-[:T {w: 2}]->(:B) a DELETE
# or SET reaches: a new one created beside them, or exactly the one matched, however it is named.
PARALLEL = [
    ("MATCH (a:A), (b:B) CREATE (a)-[r:T {w: 3}]->(b) DELETE r", [1, 2]),
    ("MATCH (a:A), (b:B) WITH b, [a][0] AS a CREATE (a)-[r:T {w: 3}]->(b) DELETE r", [1, 2]),
    ("MATCH (a:A), (b:B) CREATE (a)-[r:T]->(b) SET r.w = 9", [1, 2, 9]),
    ("MATCH (a)-[r:T]->(b) WHERE r.w = 1 DELETE r", [2]),
    ("MATCH p = (a)-[r:T]->(b) WHERE r.w = 1 DELETE relationships(p)", [2]),
    ("MATCH p = (a)-[r:T]->(b) WHERE r.w = 2 DELETE p", []),
    ("MATCH (a)-[rs:T*1..1]->(b) WHERE rs[0].w = 2 DELETE rs", [1]),
]


@pytest.mark.parametrize("statement, left", PARALLEL, ids=[p[0] for p in PARALLEL])
def test_delete_reaches_one_of_parallel_relationships(graph, statement, left):
    db, tables = graph
    db.execute("CREATE (a:A)-[:T {w: 1}]->(b:B), (a)-[:T {w: 2}]->(b)")
    if statement.endswith("DELETE p"):
        with pytest.raises(_tessaryn.ParseError, match="DeleteConnectedNode"):
            db.execute(statement)
        db.execute(statement.replace("DELETE", "DETACH DELETE"))
        assert tables.count("nodes") == 0
    else:
        db.execute(statement)
    assert [row["w"] for row in db.query("MATCH (a)-[r:T]->(b) RETURN r.w AS w ORDER BY w")] == left
    assert tables.counter("stats:edge_type_count:T") == len(left)
    assert tables.count("adj_out") == (1 if left else 0)


def test_index_and_fulltext_rows_follow_create_and_delete(graph):
    db, tables = graph
    with db.begin_write() as tx:
        tx.create_index("P", "name")
        tx.create_fulltext_index("P", "bio")
    db.execute("CREATE (:P {name: 'Ann', bio: 'likes graphs'})-[:T]->"
               "(:P {name: 'Bob', bio: 'reads'})")
    assert tables.count("node_idx$P$name") == 2
    assert tables.count("node_fts$P$bio") == 2
    assert db.query("MATCH (n:P {name: 'Bob'}) RETURN n.bio AS bio") == [{"bio": "reads"}]
    assert db.query("MATCH (n:P) WHERE n.bio CONTAINS 'graph' RETURN n.name AS name") == [
        {"name": "Ann"}]

    db.execute("MATCH (n:P {name: 'Bob'}) DETACH DELETE n")
    assert tables.count("node_idx$P$name") == 1
    assert tables.count("node_fts$P$bio") == 1
    assert tables.count("edge_props") == 0
    assert db.query("MATCH (n:P {name: 'Bob'}) RETURN n") == []
    db.execute("MATCH (n:P) DELETE n")
    assert tables.count("node_idx$P$name") == 0
    assert tables.count("node_fts$P$bio") == 0
    assert tables.counter("stats:label_count:P") == 0


CONNECTED = ("ConstraintViolation(DeleteConnectedNode) at runtime: cannot delete node NodeId(1) "
             "because it still has relationships. Use DETACH DELETE.")


def test_connected_node_is_refused_and_nothing_is_deleted(graph):
    db, tables = graph
    db.execute("CREATE (:A)-[:T]->(:B), (:C)")
    with pytest.raises(_tessaryn.ParseError) as failure:
        db.execute("MATCH (n) DELETE n")
    assert str(failure.value) == CONNECTED
    assert tables.count("nodes") == 3
    assert tables.count("edge_props") == 1


def test_index_statement_failures(db):
    db.execute("CREATE INDEX ON :P(name)")
    with pytest.raises(_tessaryn.KestrumError, match=r"^index already exists: :P\(name\)$"):
        db.execute("CREATE INDEX ON :P(name)")
    db.execute("DROP INDEX ON :P(name)")
    with pytest.raises(_tessaryn.KestrumError, match=r"^index not found: :P\(name\)$"):
        db.execute("DROP INDEX ON :P(name)")


# A statement that fails inside an explicit transaction takes back what it wrote; the
# transaction goes on and commits exactly what the other statements wrote.
def test_failed_statement_in_a_transaction_leaves_no_trace(graph):
    db, tables = graph
    with db.begin_write() as tx:
        tx.execute("CREATE (:N {v: 0})")
        with pytest.raises(_tessaryn.ParseError, match="Type mismatch"):
            tx.execute("UNWIND [1, 'a'] AS x CREATE (:N {v: x + 1})")
        with pytest.raises(_tessaryn.NodeNotFoundError):
            tx.execute("MATCH (x:N) DELETE x CREATE (:M)-[:T]->(:M), (:M)<-[:T]-(x)")
        tx.execute("CREATE (:N {v: 9})")
    assert db.query("MATCH (n) RETURN id(n) AS id, n.v AS v ORDER BY id") == [
        {"id": 1, "v": 0}, {"id": 2, "v": 9}]
    assert tables.counter("stats:label_count:N") == 2
    assert tables.counter("stats:label_count:M") == 0
    assert tables.count("edge_props") == 0


# A number is no node, whatever node carries that id, and a node the statement deleted is no
# endpoint: the statement fails before that relationship is written, and is taken back whole.
NOT_INTEGER = "Type mismatch: expected Node but was Integer for `x`"


@pytest.mark.parametrize("statement, error, message", [
    ("WITH 1 AS x CREATE (x)-[:T]->(:N)", _tessaryn.ParseError, NOT_INTEGER),
    ("WITH 1 AS x CREATE (:N)-[:T]->(:N), (:N)<-[:T]-(x)", _tessaryn.ParseError, NOT_INTEGER),
    ("MATCH (x:A) DELETE x CREATE (x)-[:T]->(:N)", _tessaryn.NodeNotFoundError,
     "node not found: NodeId(1)"),
    ("MATCH (n:A) WITH 1 AS x DELETE x", _tessaryn.ParseError,
     "Type mismatch: expected Node, Relationship or Path but was Integer"),
])
def test_what_is_no_node_is_refused(graph, statement, error, message):
    db, tables = graph
    db.execute("CREATE (:A)")
    with pytest.raises(error, match=re.escape(message)):
        db.execute(statement)
    with db.begin_write() as tx:
        with pytest.raises(error, match=re.escape(message)):
            tx.execute(statement)
    assert tables.node_labels() == [(be8(1), "A")]
    assert tables.count("edge_props") == 0
    assert tables.count("adj_out") == 0
    assert tables.count("adj_in") == 0
    assert tables.counter("stats:label_count:N") == 0
