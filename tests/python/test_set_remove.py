"""SET and REMOVE end to end on database files: what each statement returns, and what it leaves in
the tables, read back with sqlite3: node rows, label and type counters, property-index entries,
full-text rows and relationship records."""

import io
import sqlite3
import struct

import msgpack
import pytest

import _tessaryn


def untag(value):
    """A stored value as Python: {"I64": 1} -> 1, "Null" -> None, lists and maps inside."""
    if value == "Null":
        return None
    ((kind, payload),) = value.items()
    if kind == "List":
        return [untag(v) for v in payload]
    if kind == "Map":
        return {k: untag(v) for k, v in payload.items()}
    return payload


class Tables:
    """The tables of a database file, read with sqlite3 (committed state only)."""

    def __init__(self, path):
        self.path = path

    def rows(self, sql):
        conn = sqlite3.connect(self.path)
        try:
            return conn.execute(sql).fetchall()
        finally:
            conn.close()

    def read(self, what):
        """"nodes": {id: (label text, properties)}; "labels" / "types": {name: count};
        "edges": [(src, dst, type, seq, properties)]; an index table: [(values..., id)], the
        key being the values' encodings and the id's 8 bytes; a full-text table:
        [(rowid, content)]."""
        if what == "nodes":
            out = {}
            for key, label, value in self.rows("SELECT key, label, value FROM nodes"):
                labels, props = msgpack.unpackb(value)
                assert ":".join(labels) == label
                out[struct.unpack(">Q", key)[0]] = (label, {k: untag(v) for k, v in props.items()})
            return out
        if what in ("labels", "types"):
            prefix = "stats:label_count:" if what == "labels" else "stats:edge_type_count:"
            return {key[len(prefix):]: struct.unpack(">Q", value)[0]
                    for key, value in self.rows("SELECT key, value FROM metadata")
                    if key.startswith(prefix)}
        if what == "edges":
            out = []
            for key, value in self.rows("SELECT key, value FROM edge_props ORDER BY key"):
                src, dst = struct.unpack(">QQ", key[:16])
                end = key.index(0, 16)
                (seq,) = struct.unpack(">Q", key[end + 1:])
                props = {k: untag(v) for k, v in msgpack.unpackb(value).items()}
                out.append((src, dst, key[16:end].decode(), seq, props))
            return out
        if what.startswith("node_idx"):
            out = []
            for (key,) in self.rows(f'SELECT key FROM "{what}" ORDER BY key'):
                values = [untag(v) for v in msgpack.Unpacker(io.BytesIO(key[:-8]))]
                out.append((*values, struct.unpack(">Q", key[-8:])[0]))
            return out
        assert what.startswith("node_fts")
        return self.rows(f'SELECT rowid, content FROM "{what}" ORDER BY rowid')


@pytest.fixture
def graph(tmp_path):
    path = str(tmp_path / "graph.db")
    database = _tessaryn.Database(path)
    yield database, Tables(path)
    database.close()


def make(db, indexes, setup):
    with db.begin_write() as tx:
        for kind, label, prop in indexes:
            getattr(tx, {"index": "create_index", "text": "create_fulltext_index"}[kind])(label,
                                                                                         prop)
    if setup:
        db.execute(setup)


TYPE_ERROR = ("TypeError(InvalidPropertyType) at runtime: maps, nodes, relationships, and paths "
              "cannot be stored as properties")
MAP_ERROR = "SemanticError(Other) at semantic analysis: SET properties requires a map value"
A_TO_C = {1: ("A:B:C", {})}

# (indexes, set-up, statement, its rows or its error text, tables afterwards). A failing statement
# is taken back whole, so its tables are those of the set-up.
CASES = [
    # One property.
    ([("index", "P", "p")], "CREATE (:P {q: 0})", "MATCH (n:P) SET n.p = 1 RETURN n.p AS p",
     [{"p": 1}], {"nodes": {1: ("P", {"q": 0, "p": 1})}, "node_idx$P$p": [(1, 1)]}),
    ([("index", "P", "p")], "CREATE (:P {p: 1, q: 0})", "MATCH (n:P) SET n.p = null RETURN n",
     [{"n": {"__id": 1, "__labels": ["P"], "q": 0}}],
     {"nodes": {1: ("P", {"q": 0})}, "node_idx$P$p": []}),
    ([], "CREATE (:P)", "MATCH (n) SET n.p = [1, 2] RETURN n.p AS p", [{"p": [1, 2]}],
     {"nodes": {1: ("P", {"p": [1, 2]})}}),
    ([], "CREATE (:P {p: 0})", "MATCH (n) SET n.p = {a: 1}", TYPE_ERROR,
     {"nodes": {1: ("P", {"p": 0})}}),
    ([], "CREATE (:P {p: 0})", "MATCH (n) SET n.p = [1, {a: 1}]", TYPE_ERROR,
     {"nodes": {1: ("P", {"p": 0})}}),
    # Labels.
    ([], "CREATE (:C)", "MATCH (n) SET n:B:A RETURN labels(n) AS l", [{"l": ["A", "B", "C"]}],
     {"nodes": A_TO_C, "labels": {"A": 1, "B": 1, "C": 1}}),
    ([("index", "A", "p")], "CREATE (:A {p: 1})", "MATCH (n) SET n:A RETURN labels(n) AS l",
     [{"l": ["A"]}],
     {"nodes": {1: ("A", {"p": 1})}, "labels": {"A": 1}, "node_idx$A$p": [(1, 1)]}),
    ([("text", "L", "p"), ("index", "L", "q")], "CREATE (:K {p: 'some text', q: 2})",
     "MATCH (n) SET n:L", [],
     {"nodes": {1: ("K:L", {"p": "some text", "q": 2})}, "node_fts$L$p": [(1, "some text")],
      "node_idx$L$q": [(2, 1)]}),
    ([("text", "L", "p")], "CREATE (:L {p: 'some text'})", "MATCH (n) SET n:M", [],
     {"nodes": {1: ("L:M", {"p": "some text"})}, "node_fts$L$p": [(1, "some text")]}),
    ([("text", "L", "p")], "CREATE (:L {p: 'some text'})", "MATCH (n) SET n:L:L", [],
     {"nodes": {1: ("L", {"p": "some text"})}, "labels": {"L": 1},
      "node_fts$L$p": [(1, "some text")]}),
    # A property map.
    ([("index", "P", "b")], "CREATE (:P {b: 2})", "MATCH (n) SET n = {a: 1} RETURN n",
     [{"n": {"__id": 1, "__labels": ["P"], "a": 1}}],
     {"nodes": {1: ("P", {"a": 1})}, "node_idx$P$b": []}),
    ([("index", "P", "c")], "CREATE (:P {b: 2, c: 3})",
     "MATCH (n) SET n += {a: 1, b: null} RETURN n.a AS a, n.b AS b, n.c AS c",
     [{"a": 1, "b": None, "c": 3}],
     {"nodes": {1: ("P", {"a": 1, "c": 3})}, "node_idx$P$c": [(3, 1)]}),
    ([("index", "P", "b")], "CREATE (:P {b: 2, c: 3})", "MATCH (n) SET n = {} RETURN n",
     [{"n": {"__id": 1, "__labels": ["P"]}}], {"nodes": {1: ("P", {})}, "node_idx$P$b": []}),
    ([], "CREATE (:P {b: 2, c: 3})", "MATCH (n) SET n = {a: null}", [],
     {"nodes": {1: ("P", {})}}),
    ([], "CREATE (:P {b: 2})", "MATCH (n) SET n = null SET n += null RETURN n.b AS b",
     [{"b": 2}], {"nodes": {1: ("P", {"b": 2})}}),
    ([], "CREATE (:P {b: 2})", "MATCH (n) SET n = 5", MAP_ERROR, {"nodes": {1: ("P", {"b": 2})}}),
    ([], "CREATE (:P {b: 2})", "MATCH (n) SET n += [1]", MAP_ERROR,
     {"nodes": {1: ("P", {"b": 2})}}),
    ([], "CREATE (:P)-[:T {w: 1}]->(:Q)", "MATCH ()-[r]->() SET r = {w: {x: 1}}", TYPE_ERROR,
     {"edges": [(1, 2, "T", 0, {"w": 1})]}),
    ([], "CREATE (:P)", "MATCH (n) SET n = {w: {x: 1}, l: [{y: 2}]} RETURN n.w AS w",
     [{"w": {"x": 1}}], {"nodes": {1: ("P", {"w": {"x": 1}, "l": [{"y": 2}]})}}),
    # REMOVE.
    ([("index", "L", "p"), ("text", "L", "t"), ("index", "K", "p")],
     "CREATE (:K:L {p: 1, t: 'some text'}), (:K)",
     "MATCH (n {p: 1}) REMOVE n:L RETURN labels(n) AS l", [{"l": ["K"]}],
     {"nodes": {1: ("K", {"p": 1, "t": "some text"}), 2: ("K", {})}, "labels": {"K": 2},
      "node_idx$L$p": [], "node_fts$L$t": [], "node_idx$K$p": [(1, 1)]}),
    ([], "CREATE (:A:B:C), (:A)", "MATCH (n:C) REMOVE n:A:B", [],
     {"nodes": {1: ("C", {}), 2: ("A", {})}, "labels": {"A": 1, "C": 1}}),
    ([], "CREATE (:K)", "MATCH (n) REMOVE n:X RETURN labels(n) AS l", [{"l": ["K"]}],
     {"nodes": {1: ("K", {})}, "labels": {"K": 1}}),
    ([("index", "P", "p")], "CREATE (:P {p: 1, q: 2})", "MATCH (n) REMOVE n.p RETURN n",
     [{"n": {"__id": 1, "__labels": ["P"], "q": 2}}],
     {"nodes": {1: ("P", {"q": 2})}, "node_idx$P$p": []}),
    ([("index", "P", "p")], "CREATE (:P {p: 1})", "MATCH (n) REMOVE n.q RETURN n.p AS p",
     [{"p": 1}], {"nodes": {1: ("P", {"p": 1})}, "node_idx$P$p": [(1, 1)]}),
    # One of two parallel relationships, as MATCH bound it.
    ([], "CREATE (a:A)-[:T {w: 1}]->(b:B), (a)-[:T {w: 2}]->(b)",
     "MATCH ()-[r:T]->() WHERE r.w = 2 SET r.w = 5 RETURN r.w AS w", [{"w": 5}],
     {"edges": [(1, 2, "T", 0, {"w": 1}), (1, 2, "T", 1, {"w": 5})]}),
    ([], "CREATE (a:A)-[:T {w: 1}]->(b:B), (a)-[:T {w: 2}]->(b)",
     "MATCH ()-[r:T]->() WHERE r.w = 2 SET r += {w: 1, v: 3} RETURN r.w AS w, r.v AS v",
     [{"w": 1, "v": 3}], {"edges": [(1, 2, "T", 0, {"w": 1}), (1, 2, "T", 1, {"w": 1, "v": 3})]}),
    ([], "CREATE (a:A)-[:T {w: 1}]->(b:B), (a)-[:T {w: 2}]->(b)",
     "MATCH ()-[r:T]->() WHERE r.w = 2 REMOVE r.w RETURN r.w AS w", [{"w": None}],
     {"edges": [(1, 2, "T", 0, {"w": 1}), (1, 2, "T", 1, {})]}),
    # A variable OPTIONAL MATCH left Null: nothing written, nothing evaluated (the parameter is
    # missing, so evaluating it would fail).
    ([], "CREATE (:P {p: 1})-[:T]->(:P)",
     "OPTIONAL MATCH (n:Missing) OPTIONAL MATCH ()-[r:NONE]->() "
     "SET n.p = $absent, r.w = $absent SET n:L SET n = $absent SET r += $absent "
     "REMOVE n:P, n.p, r.w RETURN n, r",
     [{"n": None, "r": None}],
     {"nodes": {1: ("P", {"p": 1}), 2: ("P", {})}, "labels": {"P": 2},
      "edges": [(1, 2, "T", 0, {})]}),
    # Deleted earlier in the statement: a node fails, a relationship is skipped.
    ([], "CREATE (:P)", "MATCH (n) DELETE n SET n.p = 1", "node not found: NodeId(1)",
     {"nodes": {1: ("P", {})}}),
    ([], "CREATE (:P)", "MATCH (n) DELETE n REMOVE n:P", "node not found: NodeId(1)",
     {"nodes": {1: ("P", {})}}),
    # A later write builds on what an earlier write of the statement stored, whichever wrote it.
    ([], "CREATE (:P {q: 0})", "MATCH (n:P) SET n.a = 1 WITH n MATCH (m:P) SET m.b = 2", [],
     {"nodes": {1: ("P", {"q": 0, "a": 1, "b": 2})}}),
    ([], "CREATE (:P {q: 0})", "MATCH (n:P) SET n:Q WITH n MATCH (m:P) SET m.b = 2", [],
     {"nodes": {1: ("P:Q", {"q": 0, "b": 2})}}),
    ([], "CREATE (:P {q: 0})", "MATCH (n:P) REMOVE n:P WITH n MATCH (m {q: 0}) SET m.b = 2", [],
     {"nodes": {1: ("", {"q": 0, "b": 2})}}),
    ([], "CREATE (:P {q: 0})", "MATCH (n:P) SET n += {a: 1} WITH n MATCH (m:P) REMOVE m.q", [],
     {"nodes": {1: ("P", {"a": 1})}}),
    ([], "CREATE (:P {q: 0})", "MERGE (n:P) ON MATCH SET n.a = 1 WITH n MATCH (m:P) SET m.b = 2",
     [], {"nodes": {1: ("P", {"q": 0, "a": 1, "b": 2})}}),
    ([], "CREATE (:P {q: 0})", "MATCH (n:P) SET n.a = 1 WITH n MATCH (m:P) SET m:Q", [],
     {"nodes": {1: ("P:Q", {"q": 0, "a": 1})}}),
    ([], "CREATE (:P {q: 0})", "MATCH (n:P) SET n.a = 1 WITH n MATCH (m:P) DELETE m", [],
     {"nodes": {}}),
    ([], "CREATE (:P), (:Q)", "MATCH (a:P), (b:Q) DETACH DELETE a WITH a, b CREATE (a)-[:T]->(b)",
     "node not found: NodeId(1)", {"nodes": {1: ("P", {}), 2: ("Q", {})}}),
    ([], "CREATE (:P), (:Q)", "MATCH (a:P), (b:Q) DETACH DELETE a WITH a, b MERGE (a)-[:T]->(b)",
     "node not found: NodeId(1)", {"nodes": {1: ("P", {}), 2: ("Q", {})}}),
]


@pytest.mark.parametrize("indexes, setup, statement, result, tables", CASES,
                         ids=[c[2] for c in CASES])
def test_cases(graph, indexes, setup, statement, result, tables):
    db, stored = graph
    make(db, indexes, setup)
    if isinstance(result, str):
        with pytest.raises(_tessaryn.KestrumError) as failure:
            db.execute(statement)
        assert str(failure.value) == result
    else:
        assert db.execute(statement) == result
    for what, expected in tables.items():
        assert stored.read(what) == expected, what


# A relationship deleted earlier in the statement is left alone by every property write: no
# record is written for it, so the tables agree that it is gone.
@pytest.mark.parametrize("write", ["SET r.w = 1", "SET r += {w: 1}", "SET r = {w: 1}",
                                   "REMOVE r.w"])
def test_deleted_relationship_gets_no_record(graph, write):
    db, stored = graph
    db.execute("CREATE (:A)-[:T {w: 0}]->(:B)")
    assert db.execute(f"MATCH (a)-[r:T]->(b) DELETE r {write} RETURN a.x AS x") == [{"x": None}]
    assert stored.read("edges") == []
    assert stored.read("types") == {}
    assert stored.rows("SELECT count(*) FROM adj_out")[0][0] == 0
    assert db.query("MATCH ()-[r]->() RETURN r") == []


# Each row reads storage afresh: a node in several rows builds on what the earlier rows stored,
# and every row read after the writes holds the node as they left it.
def test_rows_build_on_each_other(graph):
    db, stored = graph
    db.execute("CREATE (:P)")
    assert db.execute("UNWIND $ms AS m MATCH (p:P) SET p += m RETURN p",
                      {"ms": [{"a": 1}, {"b": 2}, {"a": None, "c": 3}]}) == [
        {"p": {"__id": 1, "__labels": ["P"], "b": 2, "c": 3}}] * 3
    assert stored.read("nodes") == {1: ("P", {"b": 2, "c": 3})}


# Keys of a map given to SET are stored as they come; one property set by name must be a name.
def test_map_keys_are_stored_as_given(graph):
    db, stored = graph
    db.execute("CREATE (:P)")
    db.execute("MATCH (n) SET n += $m", {"m": {"a-b": 1, "c d": 2}})
    assert stored.read("nodes") == {1: ("P", {"a-b": 1, "c d": 2})}
    with pytest.raises(_tessaryn.KestrumError, match="^invalid name 'a-b'"):
        db.execute("MATCH (n) SET n.`a-b` = 3")
