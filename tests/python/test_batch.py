"""Batch creation through `WriteTransaction.batch_create_nodes` and `batch_create_edges`: what the
calls leave in the tables (read back with sqlite3), their argument and name errors, and the
tables they leave beside the same graph made by single CREATE statements."""

import collections
import sqlite3

import pytest

import _tessaryn

NAME_RULE = "must match [A-Za-z_][A-Za-z0-9_]* for batch operations"


def be8(n):
    return n.to_bytes(8, "big")


def rows(path, sql, *args):
    conn = sqlite3.connect(path)
    try:
        return conn.execute(sql, args).fetchall()
    finally:
        conn.close()


def dump(path):
    """Every table of the file, full-text shadow tables included, as {name: sorted rows}."""
    names = [n for (n,) in rows(path, "SELECT name FROM sqlite_master WHERE type = 'table' "
                                      "AND name NOT LIKE 'sqlite_%' ORDER BY name")]
    return {name: rows(path, f'SELECT * FROM "{name}" ORDER BY 1') for name in names}


@pytest.fixture
def path(tmp_path):
    return str(tmp_path / "graph.db")


def write(path, fn):
    """Runs fn(tx) in a write transaction on the file, commits, and returns fn's result."""
    db = _tessaryn.Database(path)
    try:
        with db.begin_write() as tx:
            return fn(tx)
    finally:
        db.close()


def test_node_rows_and_counter(path):
    assert write(path, lambda tx: tx.batch_create_nodes("Person", [{"name": "a"}])) == [1]
    record = (b"\x92\x91\xa6Person\x81\xa4name\x81\xa6String\xa1a")
    assert rows(path, "SELECT key, label, value FROM nodes") == [(be8(1), "Person", record)]
    assert rows(path, "SELECT value FROM metadata WHERE key = 'stats:label_count:Person'") == [
        (be8(1),)]


KNOWS_1_2 = be8(1) + be8(2) + b"KNOWS\x00" + be8(0)
W_1 = b"\x81\xa1w\x81\xa3I64\x01"


@pytest.mark.parametrize("edges, records", [
    ([(1, 2)], [(KNOWS_1_2, b"\x80")]),
    ([(1, 2, {"w": 1})], [(KNOWS_1_2, W_1)]),
    ([(1, 2, {"w": 1}, "ignored", None)], [(KNOWS_1_2, W_1)]),
    ([(1, 99)], []),                # no node 99: the row is passed over
    ([(2**63, 1), (1, 2**64 - 1)], []),  # ids that name no node
])
def test_edge_rows(path, edges, records):
    write(path, lambda tx: tx.batch_create_nodes("Person", [{}, {}]))
    assert write(path, lambda tx: tx.batch_create_edges("KNOWS", edges)) is None
    assert rows(path, "SELECT key, value FROM edge_props") == records
    linked = [(be8(1) + b"KNOWS", b"\x02")] if records else []
    assert rows(path, "SELECT key, value FROM adj_out") == linked
    assert rows(path, "SELECT key, value FROM adj_in") == (
        [(be8(2) + b"KNOWS", b"\x01")] if records else [])


def test_empty_calls_and_rollback(path):
    db = _tessaryn.Database(path)
    tx = db.begin_write()
    assert tx.batch_create_nodes("Person", []) == []
    assert tx.batch_create_edges("KNOWS", []) is None
    assert tx.batch_create_nodes("Person", [{"x": 1}, {"x": 2}]) == [1, 2]
    assert tx.query("MATCH (n:Person) RETURN n.x AS x") == [{"x": 1}, {"x": 2}]
    tx.rollback()
    assert db.query("MATCH (n) RETURN count(n) AS n") == [{"n": 0}]
    db.close()


class Props(dict):
    pass


Pair = collections.namedtuple("Pair", "src dst props")


def test_arguments_by_keyword_and_subclasses(db):
    tx = db.begin_write()
    assert tx.batch_create_nodes(nodes=({"a": 1}, Props(a=2)), label="_tmp") == [1, 2]
    tx.batch_create_edges(edges=[Pair(1, 2, Props(w=3)), (2, 2)], edge_type="T2")
    assert tx.query("MATCH (a)-[r:T2]->(b) RETURN id(a) AS a, r.w AS w, id(b) AS b") == [
        {"a": 1, "w": 3, "b": 2}, {"a": 2, "w": None, "b": 2}]
    tx.commit()


@pytest.mark.parametrize("call, error, message", [
    (lambda tx: tx.batch_create_nodes("my-label", [{}]), ValueError,
     f'label "my-label" {NAME_RULE}'),
    (lambda tx: tx.batch_create_nodes("", [{}]), ValueError, f'label "" {NAME_RULE}'),
    (lambda tx: tx.batch_create_nodes("2x", [{}]), ValueError, f'label "2x" {NAME_RULE}'),
    (lambda tx: tx.batch_create_nodes("a b", [{}]), ValueError, f'label "a b" {NAME_RULE}'),
    (lambda tx: tx.batch_create_nodes("Café", [{}]), ValueError, f'label "Café" {NAME_RULE}'),
    (lambda tx: tx.batch_create_nodes('x"\t\u200b', [{}]), ValueError,
     f'label "x\\"\\t\\u{{200b}}" {NAME_RULE}'),
    (lambda tx: tx.batch_create_edges("my-type", [(1, 2)]), ValueError,
     f'edge_type "my-type" {NAME_RULE}'),
    (lambda tx: tx.batch_create_edges("T", [(1, 2, None)]), ValueError,
     "edge tuple third element must be a dict"),
    (lambda tx: tx.batch_create_edges("T", [(1,)]), IndexError, "tuple index out of range"),
    (lambda tx: tx.batch_create_edges("T", [(-1, 2)]), OverflowError, None),
    (lambda tx: tx.batch_create_edges("T", [(1, 2**64)]), OverflowError, None),
    (lambda tx: tx.batch_create_edges("T", [("1", 2)]), TypeError, None),
    (lambda tx: tx.batch_create_edges("T", [(1, 2, {"m": {1, 2}})]), ValueError,
     "unsupported property type: set"),
    # The conversion comes before the label, the edge type before the tuples.
    (lambda tx: tx.batch_create_nodes("my-label", [{"x": (1, 2)}]), ValueError,
     "unsupported property type: tuple"),
    (lambda tx: tx.batch_create_nodes("L", [{1: 2}]), TypeError,
     "'int' object is not an instance of 'str'"),
    (lambda tx: tx.batch_create_edges("my-type", [(1,)]), ValueError,
     f'edge_type "my-type" {NAME_RULE}'),
    # Argument errors name the argument.
    (lambda tx: tx.batch_create_nodes("L", "abc"), TypeError, "argument 'nodes': "),
    (lambda tx: tx.batch_create_nodes("L", [[1]]), TypeError,
     "argument 'nodes': 'list' object is not an instance of 'dict'"),
    (lambda tx: tx.batch_create_edges("T", [[1, 2]]), TypeError,
     "argument 'edges': 'list' object is not an instance of 'tuple'"),
    (lambda tx: tx.batch_create_edges(1, []), TypeError,
     "argument 'edge_type': 'int' object is not an instance of 'str'"),
])
def test_errors(db, call, error, message):
    tx = db.begin_write()
    with pytest.raises(error) as raised:
        call(tx)
    if message is not None:
        assert str(raised.value).startswith(message)
        assert message.endswith(": ") or str(raised.value) == message
    tx.rollback()


def test_finished_transaction_checks_arguments_first(db):
    tx = db.begin_write()
    tx.commit()
    for call in [lambda: tx.batch_create_nodes("L", [{}]), lambda: tx.batch_create_edges("T", [])]:
        with pytest.raises(RuntimeError, match="^transaction is already finished$"):
            call()
    with pytest.raises(ValueError, match="^label"):
        tx.batch_create_nodes("my-label", [{}])
    with pytest.raises(ValueError, match="^unsupported property type: tuple$"):
        tx.batch_create_nodes("L", [{"x": ()}])
    with pytest.raises(IndexError):
        tx.batch_create_edges("T", [()])


def test_docstrings():
    assert _tessaryn.WriteTransaction.batch_create_nodes.__doc__ == "\n".join([
        "Create multiple nodes with the same label in a single batch.",
        "",
        "Returns a list of node IDs (as integers). Implemented as one Cypher",
        "`UNWIND $rows AS p CREATE (n:Label) SET n = p RETURN id(n)` query."])
    assert _tessaryn.WriteTransaction.batch_create_edges.__doc__ == "\n".join([
        "Create multiple edges of the same type. Each edge is a tuple of",
        "`(src_id, dst_id)` or `(src_id, dst_id, {props})`.",
        "",
        "Implemented as one Cypher",
        "`UNWIND $rows AS row MATCH (a),(b) WHERE id(a)=row.s AND id(b)=row.d",
        " CREATE (a)-[r:T]->(b) SET r = row.p` query."])
    assert _tessaryn.WriteTransaction.batch_create_nodes.__text_signature__ == (
        "($self, label, nodes)")
    assert _tessaryn.WriteTransaction.batch_create_edges.__text_signature__ == (
        "($self, edge_type, edges)")


def test_map_valued_property_writes_nothing(path):
    write(path, lambda tx: tx.batch_create_nodes("Person", [{}, {}]))
    before = dump(path)
    db = _tessaryn.Database(path)
    tx = db.begin_write()
    with pytest.raises(_tessaryn.ParseError) as raised:
        tx.batch_create_edges("KNOWS", [(1, 2, {"w": 1}), (2, 1, {"m": {"k": 1}})])
    assert str(raised.value) == ("TypeError(InvalidPropertyType) at runtime: maps, nodes, "
                                 "relationships, and paths cannot be stored as properties")
    tx.commit()  # what a caller who caught the error could do
    db.close()
    assert dump(path) == before


NODES = [
    {"name": "ann", "age": 31, "bio": "likes graphs"},
    {"name": "bob", "age": None, "bio": None},
    {"name": None, "bio": "writes graph queries", "tags": ["a", 1]},
    {},
    {"name": "cy", "age": 7},
]
EDGES = [
    (1, 2), (1, 2, {"since": 2001}), (1, 2, {}),  # parallel edges
    (3, 3, {"w": 1.5, "gone": None}),              # a self-loop, a Null entry
    (4, 1, {"tags": ["x", "y"]}), (5, 4), (2, 1, {"w": 2}), (1, 1),
]


def property_map(props):
    """` {k: $k, ...}` for the keys of props, or nothing for none."""
    return " {" + ", ".join(f"{k}: ${k}" for k in props) + "}" if props else ""


def create_singly(tx):
    for props in NODES:
        tx.execute(f"CREATE (:Person{property_map(props)})", props)
    for edge in EDGES:
        props = edge[2] if len(edge) > 2 else {}
        tx.execute(f"MATCH (a), (b) WHERE id(a) = $s AND id(b) = $d "
                   f"CREATE (a)-[:KNOWS{property_map(props)}]->(b)",
                   {"s": edge[0], "d": edge[1], **props})


def create_in_batches(tx):
    assert tx.batch_create_nodes("Person", NODES[:2]) == [1, 2]
    assert tx.batch_create_nodes("Person", NODES[2:]) == [3, 4, 5]
    tx.batch_create_edges("KNOWS", EDGES[:3])
    tx.batch_create_edges("KNOWS", EDGES[3:])


def test_batches_leave_the_tables_of_single_creates(tmp_path):
    dumps = []
    for i, create in enumerate([create_singly, create_in_batches]):
        path = str(tmp_path / f"g{i}.db")

        def setup(tx):
            tx.create_index("Person", "name")
            tx.create_composite_index("Person", ["name", "age"])
            tx.create_fulltext_index("Person", "bio")

        write(path, setup)
        write(path, create)
        dumps.append(dump(path))
    assert dumps[0] == dumps[1]
    assert len(dumps[0]["edge_props"]) == len(EDGES)
    assert dumps[0]['node_idx$Person$name'] and dumps[0]['node_fts$Person$bio']


def test_reference_statements_plan_to_id_lookups(db):
    plans = [db.query("EXPLAIN " + text, {"rows": []})[0]["plan"] for text in [
        "UNWIND $rows AS p CREATE (n:Person) SET n = p RETURN id(n) AS id",
        "UNWIND $rows AS row MATCH (a) WHERE id(a) = row.s MATCH (b) WHERE id(b) = row.d "
        "CREATE (a)-[r:KNOWS]->(b) SET r = row.p"]]
    assert "Scan" not in plans[0] + plans[1]
    assert "IdLookup id(a)" in plans[1] and "IdLookup id(b)" in plans[1]
