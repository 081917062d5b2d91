"""`WHERE p.id IN $ids` over an indexed property costs what its list costs, not what the label
costs: at 200,000 nodes, 1,000 ids cost about what the same lookups written with UNWIND cost, and
so do 100 ids in a list that a join's right side reads from its left row. Measured in a child
process as the lookups after UNWIND are (test_join_costs)."""

import random

from conftest import within
from costs import best_seconds
from test_join_costs import NODES, measure


def test_in_over_an_indexed_property_costs_what_its_list_costs():
    draw = random.Random(65)

    def ids(n):
        return {"ids": [draw.randrange(NODES) for _ in range(n)]}

    many = [ids(1_000) for _ in range(4)]
    few = [ids(100) for _ in range(4)]
    unwind = "UNWIND $ids AS i WITH i MATCH (p:P {id: i}) RETURN count(DISTINCT p) AS c"
    got = measure([
        {"name": "in", "text": "MATCH (p:P) WHERE p.id IN $ids RETURN count(p) AS c", "runs": many},
        {"name": "unwind", "text": unwind, "runs": many},
        {"name": "joined", "runs": few,
         "text": "WITH $ids AS ids MATCH (p:P) WHERE p.id IN ids RETURN count(p) AS c"},
        {"name": "unwind_few", "text": unwind, "runs": few},
    ], index=True)
    for name, runs in (("in", many), ("unwind", many), ("joined", few), ("unwind_few", few)):
        assert got[name]["rows"] == [{"c": len(set(runs[0]["ids"]))}], got
    assert got["in"]["work"].within(got["unwind"]["work"], 2), got
    assert got["joined"]["work"].within(got["unwind_few"]["work"], 2), got


def test_in_reads_its_list_in_place_for_every_row(db):
    """`x IN $list` on a join's right side or inside a larger test costs each row what finding x
    costs: found first in a list of 10,000, as in a list of one (it copied the list every row: 15
    and 52 times the time). The work is the evaluator's, which SQLite does not see: processor
    time."""
    with db.begin_write() as tx:
        tx.batch_create_nodes("P", [{"k": i} for i in range(20_000)])
    forms = ["WITH 1 AS one MATCH (p:P) WHERE p.k * 0 IN $ids RETURN count(p) AS c",
             "MATCH (p:P) WHERE p.k * 0 IN $ids OR p.k < 0 RETURN count(p) AS c"]

    def best(text, ids):
        rows, seconds = best_seconds(lambda: db.query(text, {"ids": ids}))
        assert rows == [{"c": 20_000}], (text, rows)
        return seconds

    for text in forms:
        one, long = best(text, [0]), best(text, [0] + [-1] * 9_999)
        assert within(long, one, 5), (text, one, long)
