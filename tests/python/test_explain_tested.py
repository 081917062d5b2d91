"""EXPLAIN of a join whose test moves into its right side prints the right side that runs: the
moved conjuncts as Filters where they land (each side of a comma MATCH under its own test), the
estimates made of them, and on the join the left rows and parameters for which the moved test
applies. What each form prints is checked against the run's work (costs.py): the same work as the
form with the tests written in the patterns' property maps, which EXPLAIN prints alike."""

import pytest

import _tessaryn

from costs import WorkCounter

SIZE = 1_000


@pytest.fixture(scope="module")
def counted_graph():
    counter = WorkCounter()
    with counter.db.begin_write() as tx:
        tx.batch_create_nodes("X", [{"k": i} for i in range(3)])
        for label in ("A", "B"):
            tx.batch_create_nodes(label, [{"k": i} for i in range(SIZE)])
            tx.create_index(label, "k")
        tx.batch_create_nodes("Person", [{"id": i, "age": i % 50} for i in range(SIZE)])
        tx.create_index("Person", "id")
    yield counter
    counter.db.close()


def explain(db, text, params=None):
    return db.query("EXPLAIN " + text, params)[0]["plan"].split("\n")


def run(counter, text, params=None):
    """The rows of `text` and the work it made, in a transaction rolled back after it."""

    def rows():
        with counter.db.begin_write() as tx:
            out = [dict(row) for row in tx.execute(text, params)]
            tx.rollback()
        return out

    return counter.work(rows)


IDS = {"ids": list(range(0, SIZE, 10))}
MOVED = "test moved into the right side"
FALLBACK = ", else the right side runs without it"


def probed(key):
    """What a scan's line adds when it is looked up per left row by the index on `key`."""
    return (
        f" probed per left row by index ({key}), the label read once into a table once lookups"
        " pass a fifth of its nodes"
    )


# The statement, its parameters, its plan, and the same statement with its tests written in the
# patterns, which runs the same way.
FORMS = [
    (
        "MATCH (x:X) WITH x MATCH (a:A), (b:B) WHERE a.k = x.k AND b.k = x.k RETURN a.k, b.k",
        None,
        [
            "Project (est. 81000 rows)",
            "  Filter (est. 81000 rows)",
            f"    CorrelatedJoin ({MOVED} where x.k gives a value{FALLBACK}) (est. 270000 rows)",
            "      Project (est. 3 rows)",
            "        Scan :X AS x (est. 3 rows)",
            "      CrossProduct (est. 90000 rows)",
            "        Filter a.k = x.k (est. 300 rows)",
            f"          Scan :A AS a{probed('k')} (est. 1000 rows)",
            "        Filter b.k = x.k (est. 300 rows)",
            f"          Scan :B AS b{probed('k')} (est. 1000 rows)",
        ],
        "MATCH (x:X) WITH x MATCH (a:A {k: x.k}), (b:B {k: x.k}) RETURN a.k, b.k",
    ),
    (
        "UNWIND $ids AS i MATCH (p:Person {id: i}) WHERE p.age > 3 SET p.seen = true",
        IDS,
        [
            "SetProperty (est. 1 rows)",
            "  Filter (est. 81 rows)",
            f"    CorrelatedJoin ({MOVED}) (est. 270 rows)",
            "      Unwind AS i (est. 3 rows)",
            "        EmptyRow (est. 1 rows)",
            "      Filter p.age > 3 (est. 90 rows)",
            "        Filter p.id = i (est. 300 rows)",
            f"          Scan :Person AS p{probed('id')} (est. 1000 rows)",
        ],
        "UNWIND $ids AS i MATCH (p:Person {id: i}) SET p.seen = true",
    ),
    (
        "MATCH (x:X) OPTIONAL MATCH (a:A) WHERE a.k = x.k + 1 AND a.k IN $ks "
        "RETURN x.k, a.k ORDER BY x.k",
        {"ks": [1, 2]},
        [
            "Project (est. 3 rows)",
            "  Sort (est. 3 rows)",
            f"    LeftOuterJoin ({MOVED} where x.k + 1 gives a value and $ks is a list or Null"
            f"{FALLBACK}) (est. 3 rows)",
            "      Scan :X AS x (est. 3 rows)",
            "      Filter a.k = x.k + 1 AND a.k IN $ks (est. 300 rows)",
            f"        Scan :A AS a{probed('k')} (est. 1000 rows)",
        ],
        "MATCH (x:X) OPTIONAL MATCH (a:A {k: x.k + 1}) WHERE a.k IN $ks "
        "RETURN x.k, a.k ORDER BY x.k",
    ),
]


@pytest.mark.parametrize("text, params, plan, written", FORMS, ids=["comma", "batch", "optional"])
def test_explain_prints_the_right_side_that_runs(counted_graph, text, params, plan, written):
    printed = explain(counted_graph.db, text, params)
    assert printed == plan
    assert not any(kind in line for line in printed for kind in ("I64(", "F64(", "String("))
    rows, work = run(counted_graph, text, params)
    written_rows, written_work = run(counted_graph, written, params)
    assert rows == written_rows
    # Each side read by its own test, as the written form reads it: no label is read per left
    # row (1,000 nodes, 3 to 100 left rows).
    assert work.within(written_work, 1.5), (work, written_work)
    assert work.statements < SIZE


def test_a_cached_plan_moves_the_test_for_each_run_whose_parameters_fit(counted_graph):
    # Planned once, for every value of $ks: the moved `IN` applies in a run where $ks is a list.
    text = "MATCH (x:X) OPTIONAL MATCH (a:A) WHERE a.k = x.k AND a.k IN $ks RETURN x.k, a.k"
    assert "$ks is a list or Null" in explain(counted_graph.db, text, {"ks": 1})[1]
    listed, listed_work = run(counted_graph, text, {"ks": [0, 2]})
    assert sorted(listed, key=lambda row: row["x.k"]) == [
        {"x.k": 0, "a.k": 0},
        {"x.k": 1, "a.k": None},
        {"x.k": 2, "a.k": 2},
    ]
    with pytest.raises(_tessaryn.ParseError, match="IN requires a list"):
        run(counted_graph, text, {"ks": 1})
    again, again_work = run(counted_graph, text, {"ks": [0, 2]})
    assert again == listed
    assert again_work.within(listed_work, 1.5), (again_work, listed_work)
    assert listed_work.statements < SIZE
