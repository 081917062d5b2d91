"""EXPLAIN of a label scan that a join runs once per left row under an equality on the scanned
node: the scan line says how each run is answered (by an index, or from the label read once into
a table), and the statement's SQL work agrees with it: under an index it does not grow with the
label; from the table it does, as the label is read once."""

import pytest

from costs import WorkCounter

SMALL, LARGE = 2_000, 20_000
IDS = list(range(0, 2_000, 211))  # ten ids, fewer than a fifth of either label

# The batch update, a lookup whose WHERE reads the row, and OPTIONAL MATCH, whose predicate is the
# join's test of a right side that is the scan alone.
FORMS = {
    "batch update": "UNWIND $ids AS i MATCH (p:Person {id: i}) WHERE p.x > 0 SET p.seen = true",
    "where reads the row": "UNWIND $ids AS i WITH i MATCH (p:Person {id: i}) "
                           "WHERE p.x > i % 7 RETURN count(p) AS c",
    "optional match": "UNWIND $ids AS i WITH i OPTIONAL MATCH (p:Person) WHERE p.id = i "
                      "RETURN count(p) AS c",
}

TABLE = "Scan :Person AS p probed per left row from the label read once into a table"
BY_INDEX = ("Scan :Person AS p probed per left row by index ({}), the label read once into a "
            "table once lookups pass a fifth of its nodes")
# Index made, the text of the scan, and whether the work grows with the label.
SETUPS = [
    (None, TABLE, True),
    (("id",), BY_INDEX.format("id"), False),
    (("id", "x"), BY_INDEX.format("id, x") + " or where a node lacks x", False),
    # A prefix of an index that some node is missing from: the table serves.
    (("id", "z"), BY_INDEX.format("id, z") + " or where a node lacks z", True),
    # Not led by the equality's property: no index serves.
    (("x", "id"), TABLE, True),
]


def scan_line(db, query, params):
    plan = db.query("EXPLAIN " + query, params)[0]["plan"]
    return next(line.strip() for line in plan.split("\n") if "Scan :Person AS p" in line)


def fill(db, nodes, index):
    with db.begin_write() as tx:
        tx.batch_create_nodes("Person", [{"id": i, "x": i % 10 + 1} for i in range(nodes)])
        if index is not None and len(index) == 1:
            tx.create_index("Person", index[0])
        elif index is not None:
            tx.create_composite_index("Person", list(index))


@pytest.mark.parametrize("index,text,grows", SETUPS, ids=lambda v: str(v))
def test_the_scan_line_says_how_each_run_is_answered(index, text, grows):
    params = {"ids": IDS}
    work = {}
    for nodes in (SMALL, LARGE):
        counter = WorkCounter()
        try:
            fill(counter.db, nodes, index)
            for name, query in FORMS.items():
                assert scan_line(counter.db, query, params).startswith(text + " (est."), name
                _, work[name, nodes] = counter.work(lambda: counter.db.execute(query, params))
        finally:
            counter.db.close()
    for name in FORMS:
        small, large = work[name, SMALL], work[name, LARGE]
        if grows:
            assert large.steps > 5 * small.steps, (name, small, large)
        else:
            assert large.within(small, 2), (name, small, large)


def test_an_index_made_or_dropped_retires_the_plans_that_probe(counted):
    db = counted.db
    fill(db, LARGE, None)
    query, params = FORMS["where reads the row"], {"ids": IDS}
    expected = [{"c": sum(1 for i in IDS if i % 10 + 1 > i % 7)}]

    def measured():
        rows, work = counted.work(lambda: db.query(query, params))
        assert rows == expected
        return scan_line(db, query, params), work

    line, table = measured()
    assert line.startswith(TABLE + " (est.")
    db.execute("CREATE INDEX ON :Person(id)")
    line, indexed = measured()
    assert line.startswith(BY_INDEX.format("id") + " (est.")
    assert table.steps > 20 * indexed.steps, (table, indexed)
    db.execute("DROP INDEX ON :Person(id)")
    line, dropped = measured()
    assert line.startswith(TABLE + " (est.")
    assert dropped.steps > 20 * indexed.steps, (dropped, indexed)


# A scan of a name the left rows bind reads the bound node, whatever its test: no probe.
@pytest.mark.parametrize("query", [
    "MATCH (p:Person {id: 3}) WITH p MATCH (p:Person {x: 4}) RETURN p.id AS id",
    "MATCH (q:Person {id: 3}) WITH q AS p MATCH (p:Person {x: 4}) RETURN p.id AS id",
])
def test_a_scan_of_a_name_the_left_rows_bind_is_not_probed(query):
    counter = WorkCounter()
    try:
        fill(counter.db, SMALL, ("id",))
        assert "probed" not in counter.db.query("EXPLAIN " + query)[0]["plan"]
        rows, _ = counter.work(lambda: counter.db.query(query))
        assert rows in ([{"id": 3}], [])
    finally:
        counter.db.close()
