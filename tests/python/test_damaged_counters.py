"""Files whose id counters were set back or deleted by hand (with sqlite3): a create never replaces
a stored node or relationship, nor takes the identity of a stored relationship, it fails and keeps
nothing of its statement; an open seeds a missing counter past the stored rows, or says why it
cannot and leaves the file as it is."""

import os
import sqlite3

import pytest

import _tessaryn
from costs import WorkCounter

# Nodes 1 (A), 2 (B), 3 (C); relationships (1)-[:T {w: 0}]->(2) of seq 0, (2)-[:T {w: 1}]->(3)
# of seq 1.
GRAPH = ("CREATE (a:A {v: 1}) CREATE (b:B {v: 2}) CREATE (c:C {v: 3}) "
         "CREATE (a)-[:T {w: 0}]->(b) CREATE (b)-[:T {w: 1}]->(c)")
NODE_IN_USE = ("storage error: node id 2 is in use: the counter next_node_id is behind the stored "
               "node ids")
REL_IN_USE = ("storage error: relationship (2)-[:T]->(3) seq 1 is in use: the counter "
              "next_edge_seq is behind the stored sequence numbers")


def sql(path, script):
    conn = sqlite3.connect(path)
    try:
        conn.executescript(script)
        conn.commit()
    finally:
        conn.close()


def dump(path):
    """Every table of the file as {name: rows in key order}."""
    conn = sqlite3.connect(path)
    try:
        names = [n for (n,) in conn.execute("SELECT name FROM sqlite_master WHERE type = 'table' "
                                            "AND name NOT LIKE 'sqlite_%' ORDER BY name")]
        return {name: conn.execute(f'SELECT * FROM "{name}" ORDER BY 1').fetchall()
                for name in names}
    finally:
        conn.close()


def counters(path):
    conn = sqlite3.connect(path)
    try:
        return {k: int.from_bytes(v, "big") for k, v in conn.execute(
            "SELECT key, value FROM metadata WHERE key IN ('next_node_id', 'next_edge_seq')")}
    finally:
        conn.close()


@pytest.fixture
def path(tmp_path):
    path = str(tmp_path / "graph.db")
    with _tessaryn.Database(path) as db:
        with db.begin_write() as tx:
            tx.execute(GRAPH)
    return path


# Each write and what it creates: a node, a relationship of T from node 2 to node 3 (the stored
# relationship of seq 1 has that triple), or both, the node first.
NODE, REL, BOTH = "node", "relationship", "both"
WRITES = [
    ("CREATE", NODE, lambda tx: tx.execute("CREATE (:D {v: 4})")),
    ("MERGE", NODE, lambda tx: tx.execute("MERGE (:D {v: 4})")),
    ("batch_create_nodes", NODE, lambda tx: tx.batch_create_nodes("D", [{"v": 4}, {"v": 5}])),
    # The relationship rows wait until every row's steps ran; with RETURN each is written at once.
    ("MATCH CREATE", REL, lambda tx: tx.execute("MATCH (b:B), (c:C) CREATE (b)-[:T {w: 9}]->(c)")),
    ("MATCH CREATE RETURN", REL,
     lambda tx: tx.query("MATCH (b:B), (c:C) CREATE (b)-[r:T {w: 9}]->(c) RETURN r")),
    ("MERGE relationship", REL,
     lambda tx: tx.execute("MATCH (b:B), (c:C) MERGE (b)-[:T {w: 9}]->(c)")),
    ("batch_create_edges", REL, lambda tx: tx.batch_create_edges("T", [(2, 3, {"w": 9})])),
    ("CREATE node and relationship", BOTH,
     lambda tx: tx.execute("MATCH (b:B), (c:C) CREATE (:D {v: 4}), (b)-[:T {w: 9}]->(c)")),
]
LOWER_NODE = "UPDATE metadata SET value = x'0000000000000002' WHERE key = 'next_node_id';"
LOWER_SEQ = "UPDATE metadata SET value = x'0000000000000001' WHERE key = 'next_edge_seq';"
DAMAGES = [("next_node_id lowered", LOWER_NODE), ("next_edge_seq lowered", LOWER_SEQ),
           ("both lowered", LOWER_NODE + LOWER_SEQ)]


@pytest.mark.parametrize("damage,script", DAMAGES, ids=[d[0] for d in DAMAGES])
@pytest.mark.parametrize("name,makes,write", WRITES, ids=[w[0] for w in WRITES])
def test_a_create_never_replaces_a_stored_row(path, damage, script, name, makes, write):
    sql(path, script)
    before = dump(path)
    node_hit = "next_node_id" in script and makes in (NODE, BOTH)
    rel_hit = "next_edge_seq" in script and makes in (REL, BOTH)
    with _tessaryn.Database(path) as db:
        with db.begin_write() as tx:
            if node_hit or rel_hit:
                with pytest.raises(_tessaryn.StorageError) as failure:
                    write(tx)
                assert str(failure.value) == (NODE_IN_USE if node_hit else REL_IN_USE)
            else:
                write(tx)
    after = dump(path)
    if node_hit or rel_hit:
        # The transaction commits nothing of the failed statement: not a row, not a counter.
        assert after == before
    else:
        # The counter it takes from is sound: the write goes through beside the stored rows.
        for table in ("nodes", "edge_props"):
            assert set(before[table]) <= set(after[table])
        assert len(after["nodes" if makes == NODE else "edge_props"]) > len(
            before["nodes" if makes == NODE else "edge_props"])


# Each writer of a relationship of T from node 3 to node 2: the reverse of the stored
# (2)-[:T]->(3) of seq 1, which a pattern takes for the same relationship when it has that seq.
REVERSED = [
    ("MATCH CREATE", lambda tx: tx.execute("MATCH (b:B), (c:C) CREATE (c)-[:T {w: 9}]->(b)")),
    ("MATCH CREATE RETURN",
     lambda tx: tx.query("MATCH (b:B), (c:C) CREATE (b)<-[r:T {w: 9}]-(c) RETURN r")),
    ("MERGE relationship",
     lambda tx: tx.execute("MATCH (b:B), (c:C) MERGE (c)-[:T {w: 9}]->(b)")),
    ("batch_create_edges", lambda tx: tx.batch_create_edges("T", [(3, 2, {"w": 9})])),
    # The first of 301 relationships, whose reverses are looked up in chunks.
    ("batch_create_edges in chunks",
     lambda tx: tx.batch_create_edges("T", [(3, 2, {})] + [(1, 3, {})] * 300)),
]


@pytest.mark.parametrize("name,write", REVERSED, ids=[w[0] for w in REVERSED])
def test_a_create_never_takes_the_identity_of_a_stored_relationship(path, name, write):
    sql(path, LOWER_SEQ)
    before = dump(path)
    with _tessaryn.Database(path) as db:
        with db.begin_write() as tx:
            with pytest.raises(_tessaryn.StorageError) as failure:
                write(tx)
            assert str(failure.value) == REL_IN_USE
    assert dump(path) == before


def test_a_counter_set_back_while_open_fails_the_next_create(path):
    with _tessaryn.Database(path) as db:
        with db.begin_write() as tx:
            # Seq 2: the handle has checked the counter and moved it to 3.
            tx.execute("MATCH (a:A), (c:C) CREATE (a)-[:T {w: 2}]->(c)")
        sql(path, LOWER_SEQ)
        before = dump(path)
        with db.begin_write() as tx:
            with pytest.raises(_tessaryn.StorageError) as failure:
                tx.execute("MATCH (a:A), (c:C) CREATE (c)-[:T {w: 9}]->(a)")
            # Named: the relationship that holds the largest stored seq.
            assert str(failure.value) == (
                "storage error: relationship (1)-[:T]->(3) seq 2 is in use: the counter "
                "next_edge_seq is behind the stored sequence numbers")
    assert dump(path) == before


def test_a_counter_set_back_past_where_a_handle_left_it_fails_the_next_create(path):
    with _tessaryn.Database(path) as db:
        with db.begin_write() as tx:
            # Seq 2: the handle leaves the counter at 3.
            tx.execute("MATCH (a:A), (c:C) CREATE (a)-[:T {w: 2}]->(c)")
        with _tessaryn.Database(path) as other:
            with other.begin_write() as tx:
                # Seqs 3 and 4: another handle moves the counter on to 5.
                tx.execute("MATCH (a:A), (c:C) CREATE (a)-[:T {w: 3}]->(c), (c)-[:T {w: 4}]->(a)")
        # Set back to 4, above where the first handle left it but held by (3)-[:T]->(1).
        sql(path, LOWER_SEQ.replace("01'", "04'"))
        before = dump(path)
        with db.begin_write() as tx:
            with pytest.raises(_tessaryn.StorageError) as failure:
                tx.execute("MATCH (a:A), (c:C) CREATE (a)-[:T {w: 9}]->(c)")
            assert str(failure.value) == (
                "storage error: relationship (3)-[:T]->(1) seq 4 is in use: the counter "
                "next_edge_seq is behind the stored sequence numbers")
    assert dump(path) == before


CREATE_REL = "MATCH (a) WHERE id(a) = 1 MATCH (b) WHERE id(b) = 2 CREATE (a)-[:T]->(b)"


def create_work(path):
    """The SQL work of a create: as a new handle's first, after a create, after a rolled-back
    create (which takes the counter back), and after a statement that failed in a transaction."""
    counter = WorkCounter(lambda: _tessaryn.Database(path))
    db = counter.db

    def create():
        with db.begin_write() as tx:
            tx.execute(CREATE_REL)

    try:
        work = {"first": counter.work(create)[1], "after a create": counter.work(create)[1]}
        tx = db.begin_write()
        tx.execute(CREATE_REL)
        tx.rollback()
        work["after a rollback"] = counter.work(create)[1]

        def after_a_failure():
            with db.begin_write() as tx:
                with pytest.raises(_tessaryn.KestrumError):
                    tx.query("MATCH (a) WHERE id(a) = 1 CREATE (a)-[:T]->(a) "
                             "RETURN range(1, 2, 0) AS r")
                tx.execute(CREATE_REL)

        work["after a failed statement"] = counter.work(after_a_failure)[1]
        return work
    finally:
        db.close()


def test_a_create_reads_the_seq_counter_at_a_point_cost(tmp_path):
    # A create checks the counter against its mark, read with it: no pass over the stored
    # relationships, whatever their number, also when a rollback took the counter back.
    work = {}
    for relationships in (1_000, 30_000):
        path = str(tmp_path / f"graph{relationships}.db")
        with _tessaryn.Database(path) as db:
            with db.begin_write() as tx:
                tx.batch_create_nodes("P", [{}] * 100)
                tx.batch_create_edges("T", [(1 + i % 100, 1 + i * 7 % 100, {})
                                            for i in range(relationships)])
        work[relationships] = create_work(path)
    for case, small in work[1_000].items():
        assert work[30_000][case].within(small, 1.5), (case, small, work[30_000][case])


def test_a_counter_deleted_while_open_restarts_past_the_stored_seqs(path):
    with _tessaryn.Database(path) as db:
        sql(path, "DELETE FROM metadata WHERE key IN ('next_node_id', 'next_edge_seq');")
        with db.begin_write() as tx:
            # The node counter is not guessed: the create fails.
            with pytest.raises(_tessaryn.StorageError,
                               match="^storage error: Query returned no rows$"):
                tx.execute("CREATE (:D)")
            # The seq counter starts again past the stored seqs, as an open seeds it: the
            # relationship from B to A does not take seq 0 of the one from A to B.
            tx.execute("MATCH (a:A), (b:B) CREATE (b)-[:T {w: 2}]->(a)")
            tx.execute("MATCH (a:A), (b:B) CREATE (a)-[:T {w: 3}]->(b)")
        assert db.query("MATCH (a:A)-[r1:T]->(b:B), (b)-[r2:T]->(a) "
                        "RETURN r1.w AS one, r2.w AS two ORDER BY one") == [
            {"one": 0, "two": 2}, {"one": 3, "two": 2}]
    assert counters(path) == {"next_edge_seq": 4}


@pytest.mark.parametrize("deleted", [["next_node_id"], ["next_edge_seq"],
                                     ["next_node_id", "next_edge_seq"]])
def test_an_open_seeds_a_missing_counter_past_the_stored_rows(path, deleted):
    keys = ", ".join(f"'{key}'" for key in deleted)
    sql(path, f"DELETE FROM metadata WHERE key IN ({keys});")
    with _tessaryn.Database(path) as db:
        pass
    assert counters(path) == {"next_node_id": 4, "next_edge_seq": 2}
    with _tessaryn.Database(path) as db:
        with db.begin_write() as tx:
            tx.execute("MATCH (b:B), (c:C) CREATE (b)-[:T {w: 9}]->(c), (:D)")
        assert db.query("MATCH (n) RETURN id(n) AS id, labels(n)[0] AS l ORDER BY id") == [
            {"id": 1, "l": "A"}, {"id": 2, "l": "B"}, {"id": 3, "l": "C"}, {"id": 4, "l": "D"}]
        assert db.query("MATCH ()-[r:T]->() RETURN r.w AS w ORDER BY w") == [
            {"w": 0}, {"w": 1}, {"w": 9}]
        assert db.query("MATCH ()-[r:T]->() RETURN count(r) AS c") == [{"c": 3}]
    assert counters(path) == {"next_node_id": 5, "next_edge_seq": 3}


def test_a_batch_refused_in_a_later_chunk_keeps_none_of_its_chunks(path):
    # The stored (2)-[:T]->(3) of seq 1 meets the batch's second relationship, whose record sorts
    # between 199 of (1)->(2) and 200 of (3)->(1): in the second statement of 128 records.
    sql(path, LOWER_SEQ.replace("01'", "00'"))
    before = dump(path)
    edges = [(1, 1)] + [(2, 3)] + [(1, 2)] * 198 + [(3, 1)] * 200
    with _tessaryn.Database(path) as db:
        with db.begin_write() as tx:
            with pytest.raises(_tessaryn.StorageError) as failure:
                tx.batch_create_edges("T", edges)
            assert str(failure.value) == REL_IN_USE
    assert dump(path) == before


NOT_REBUILT = ("storage error: this file's id counters are missing ({}) and must be rebuilt once "
               "with write access: {}\n  hint: open it once where it can be written, while no "
               "other connection is writing to it; the file was left as it is")


@pytest.mark.parametrize("deleted", [["next_node_id"], ["next_node_id", "next_edge_seq"]])
def test_an_open_that_cannot_rebuild_missing_counters_says_so(path, deleted):
    keys = ", ".join(f"'{key}'" for key in deleted)
    holder = _tessaryn.Database(path)
    sql(path, f"DELETE FROM metadata WHERE key IN ({keys});")
    before = dump(path)
    tx = holder.begin_write()
    try:
        with pytest.raises(_tessaryn.StorageError) as failure:
            _tessaryn.Database(path, busy_timeout_ms=20)
        assert str(failure.value) == NOT_REBUILT.format(", ".join(deleted), "database is locked")
    finally:
        tx.rollback()
        holder.close()
    assert dump(path) == before
    if os.geteuid() != 0:  # root writes to a read-only file all the same
        os.chmod(path, 0o444)
        try:
            with pytest.raises(_tessaryn.StorageError) as failure:
                _tessaryn.Database(path)
            assert str(failure.value) == NOT_REBUILT.format(
                ", ".join(deleted), "attempt to write a readonly database")
        finally:
            os.chmod(path, 0o644)
        assert dump(path) == before
    # Opened with write access, the file is repaired.
    _tessaryn.Database(path).close()
    assert counters(path) == {"next_node_id": 4, "next_edge_seq": 2}
