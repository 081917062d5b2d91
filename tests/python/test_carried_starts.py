"""A pattern run per row starts from the node the row holds however the row carried it there:
`WITH a`, `WITH *` (alone, with another item, DISTINCT, ordered and limited), an UNWIND after it,
or a SET before it. Each pattern (a later MATCH or OPTIONAL MATCH, a pattern predicate, a pattern
comprehension, EXISTS) reads the bound nodes' relationships, the same work as after `WITH a`
whatever the number of nodes it never reaches, and EXPLAIN shows the start the run takes."""

import re

import pytest

BOUND = 20
FEWER = 500
MORE = 3_000

# Each way a row carries `a` to the pattern; `{}` is `a`, or `*` for the form under test.
CARRIERS = {
    "with": "WITH {}",
    "with another item": "WITH {}, 1 AS z",
    "distinct": "WITH DISTINCT {}",
    "ordered and limited": "WITH {} ORDER BY a.k LIMIT 1000",
    "unwind after": "WITH {} UNWIND [1, 2] AS u",
    "after a write": "SET a.seen = true WITH {}",
}

# Each pattern run per row, with the name of the node its hop is walked to.
CONSUMERS = {
    "match": ("MATCH (x)-[:R]->(a) RETURN count(x) AS c", "x"),
    "optional match": ("OPTIONAL MATCH (x)-[:R]->(a) RETURN count(x) AS c", "x"),
    # Tested on the carried rows, in the Filter under the next WITH.
    "pattern predicate": ("WITH a WHERE (:Q)-[:R]->(a) RETURN count(a) AS c", r"\w+"),
    "comprehension": ("RETURN sum(size([(x)-[:R]->(a) | x.k])) AS c", "x"),
    "exists": ("RETURN count(CASE WHEN EXISTS { (x:Q)-[:R]->(a) } THEN 1 END) AS c", "x"),
}


def statement(carrier, items, consumer):
    return f"MATCH (a:P) {CARRIERS[carrier].format(items)} {CONSUMERS[consumer][0]}"


def starts(db, query, walked_to):
    """The lines of EXPLAIN's plan that walk from `a` back to `walked_to`, over a read of `a`."""
    lines = db.query("EXPLAIN " + query)[0]["plan"].split("\n")
    hop = re.compile(r"^ *Expand \(a\)<-\[:R\*1\.\.1\]-\(" + walked_to + r"\)")
    # A node without a name gets a new one each time a statement is planned.
    return [re.sub(r"_anon_\d+", "_anon_", line.strip()) for line, below in zip(lines, lines[1:])
            if hop.match(line) and below.strip().startswith("Bound node a ")]


def unreached(db, count):
    with db.begin_write() as tx:
        tx.batch_create_nodes("U", [{"k": -1} for _ in range(count)])


@pytest.mark.parametrize("consumer", CONSUMERS)
def test_each_carrier_starts_the_pattern_from_the_held_node(counted, consumer):
    db = counted.db
    with db.begin_write() as tx:
        bound = tx.batch_create_nodes("P", [{"k": i} for i in range(BOUND)])
        sources = tx.batch_create_nodes("Q", [{"k": i} for i in range(2 * BOUND)])
        tx.batch_create_edges("R", [(sources[i], bound[i % BOUND]) for i in range(2 * BOUND)])
    walked_to = CONSUMERS[consumer][1]
    faults = []
    for carrier in CARRIERS:
        held, star = (statement(carrier, items, consumer) for items in ("a", "*"))
        # The run's start is EXPLAIN's: one walk from the held node, as after `WITH a`.
        if len(starts(db, star, walked_to)) != 1 or \
                starts(db, star, walked_to) != starts(db, held, walked_to):
            faults.append((carrier, "EXPLAIN", db.query("EXPLAIN " + star)[0]["plan"]))
    unreached(db, FEWER)
    work = {}
    for size in (FEWER, MORE):
        if size == MORE:
            unreached(db, MORE - FEWER)
        for carrier in CARRIERS:
            for items in ("a", "*"):
                query = statement(carrier, items, consumer)
                work[carrier, items, size] = counted.work(lambda: db.execute(query))
    for carrier in CARRIERS:
        for size in (FEWER, MORE):
            (rows, held), (star_rows, star) = work[carrier, "a", size], work[carrier, "*", size]
            if star_rows != rows or not star.within(held, 1.5):
                faults.append((carrier, size, held, star))
        # Each run reads what the bound nodes reach, not the graph: the start EXPLAIN showed.
        small, large = work[carrier, "*", FEWER][1], work[carrier, "*", MORE][1]
        if not large.within(small, 1.5):
            faults.append((carrier, "grows", small, large))
    assert not faults, faults
