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


def test_a_list_that_reads_nothing_of_the_row_is_made_once_and_looked_up(db):
    """A list of constants with an element that is a list, and a computed list, cost about what
    `IN $ids` costs at 50,000 nodes: the list was made again for every node and the label read
    (about 400 and 250 times `IN $ids`). A parameter list with an element of seven numbers (too
    many stored forms to look up) reads the label once, each node looked up in the list's hash
    sets: 1,000 ids cost what 10 do (it compared each node with every element: 170 times `IN
    $ids`). Over a label without an index, likewise, each node costs a lookup in the list made
    once, whatever its length."""
    nodes = 50_000
    with db.begin_write() as tx:
        tx.batch_create_nodes("P", [{"id": i} for i in range(nodes)])
        tx.batch_create_nodes("Q", [{"k": i} for i in range(20_000)])
        tx.create_index("P", "id")
    ids = random.Random(66).sample(range(nodes), 1_000)

    def best(text, params):
        return best_seconds(lambda: db.query(text, params))

    expected, floor = best("MATCH (p:P) WHERE p.id IN $ids RETURN count(p) AS c", {"ids": ids})
    assert expected == [{"c": 1_000}]
    written = "[[1], " + ", ".join(map(str, ids)) + "]"
    forms = [
        (f"MATCH (p:P) WHERE p.id IN {written} RETURN count(p) AS c", {}),
        ("MATCH (p:P) WHERE p.id IN [[1]] + $ids RETURN count(p) AS c", {"ids": ids}),
    ]
    for text, params in forms:
        rows, seconds = best(text, params)
        assert rows == expected, text[:60]
        assert within(seconds, floor, 10), (text[:60], seconds, floor)

    # The same statements, each with a short list and a long one.
    seven = [list(range(7))]
    grown = [
        ("MATCH (p:P) WHERE p.id IN $ids RETURN count(p) AS c", seven + ids[:10], seven + ids),
        ("MATCH (q:Q) WHERE q.k * 0 IN [[1]] + $ids RETURN count(q) AS c",
         [0, [1] * 7], [0, [1] * 7] + [-1] * 10_000),
        ("MATCH (q:Q) WHERE q.k * 0 IN $ids RETURN count(q) AS c",
         [0, [1] * 7], [0, [1] * 7] + [-1] * 10_000),
    ]
    for text, short, long in grown:
        few, more = best(text, {"ids": short}), best(text, {"ids": long})
        assert few[0] == [{"c": 10 if text.startswith("MATCH (p") else 20_000}], text
        assert more[0] == [{"c": 1_000 if text.startswith("MATCH (p") else 20_000}], text
        assert within(more[1], few[1], 5), (text, few[1], more[1])


def test_a_list_of_no_row_is_made_into_its_sets_once_wherever_it_stands(db):
    """`x IN $l` on a join's right side, `NOT x IN $l`, `x IN $ids` beside another test over a
    label without an index, and `x IN tail($ids)`: each row costs a lookup in the list's sets, made
    once per statement, so a list of 50,000 costs about what one of 1,000 does, and about what
    the label's scan with `IN $l` costs. Each went through the list for every row (at 16,000
    elements, 9, 15, 8 and 15 times the short list)."""
    nodes = 20_000
    with db.begin_write() as tx:
        tx.batch_create_nodes("S", [{"i": i, "age": i % 100} for i in range(nodes)])
    found = list(range(1_000))
    short, long = {"l": found}, {"l": [-1] * 49_000 + found}
    forms = {
        "join": ("UNWIND range(0, 999) AS k WITH k MATCH (s:S {i: k}) WHERE s.i IN $l "
                 "RETURN count(*) AS c", 1_000),
        "not in": ("MATCH (s:S) WHERE NOT s.i IN $l RETURN count(*) AS c", nodes - 1_000),
        "beside": ("MATCH (s:S) WHERE s.i IN $l AND s.age > 49 RETURN count(*) AS c", 500),
        "computed": ("MATCH (s:S) WHERE s.i IN tail($l) AND s.age > 49 RETURN count(*) AS c",
                     500),
    }

    def best(text, params, count):
        rows, seconds = best_seconds(lambda: db.query(text, params))
        assert rows == [{"c": count}], (text, rows)
        return seconds

    scan = best("MATCH (s:S) WHERE s.i IN $l RETURN count(*) AS c", long, 1_000)
    for name, (text, count) in forms.items():
        few = best(text, short, count)
        many = best(text, long, count)
        assert within(many, few, 5), (name, few, many)
        assert within(many, scan, 5), (name, scan, many)
