"""A property map that reads the row before it (`MATCH (p:Person {id: i})` after UNWIND or WITH)
is answered by the index whatever WHERE follows it: the WHERE tests the nodes the lookup finds.
With the WHERE placed under the map's own test, each row read the whole label (100 ids over
20,000 nodes: 3 to 8 s, about 3,000 times the form that writes the equality in the WHERE). The
SQL work of each form is compared with that form's."""

import random

from costs import WorkCounter

NODES = 20_000

# The form the index served all along, then the forms that read the label for each row.
REFERENCE = ("UNWIND $ids AS i WITH i MATCH (p:Person) WHERE p.id = i AND p.age > 50 "
             "RETURN count(p) AS c")
FORMS = {
    "where": "UNWIND $ids AS i WITH i MATCH (p:Person {id: i}) WHERE p.age > 50 "
             "RETURN count(p) AS c",
    "where reads the row": "UNWIND $ids AS i WITH i MATCH (p:Person {id: i}) "
                           "WHERE p.age > i % 50 RETURN count(p) AS c",
    "optional match": "UNWIND $ids AS i WITH i OPTIONAL MATCH (p:Person {id: i}) "
                      "WHERE p.age > 50 RETURN count(p) AS c",
    "a hop after the lookup": "UNWIND $ids AS i WITH i MATCH (p:Person {id: i})-[:K]->(q) "
                              "WHERE p.age > 50 RETURN count(q) AS c",
    "a computed key": "UNWIND $ids AS i WITH {id: i - 1} AS x WITH x.id + 1 AS i "
                      "MATCH (p:Person {id: i}) WHERE p.age > 50 RETURN count(p) AS c",
}
WRITE = "UNWIND $ids AS i MATCH (p:Person {id: i}) WHERE p.age > 50 SET p.seen = true"


def test_a_where_after_a_property_map_leaves_the_lookup_to_the_index(counted):
    db = counted.db
    with db.begin_write() as tx:
        ids = tx.batch_create_nodes("Person", [{"id": i, "age": i % 100} for i in range(NODES)])
        tx.batch_create_edges("K", [(ids[i], ids[(i * 7 + 1) % NODES]) for i in range(NODES)])
        tx.create_index("Person", "id")
    params = {"ids": random.Random(71).sample(range(NODES), 100)}
    kept = sum(1 for i in params["ids"] if i % 100 > 50)

    rows, floor = counted.work(lambda: db.query(REFERENCE, params))
    assert rows == [{"c": kept}]
    for name, text in FORMS.items():
        rows, work = counted.work(lambda: db.query(text, params))
        if name != "where reads the row":
            assert rows == [{"c": kept}], name
        assert work.within(floor, 5), (name, work, floor)

    def write():
        with db.begin_write() as tx:
            return tx.execute(WRITE, params)

    _, work = counted.work(write)
    assert db.query("MATCH (p:Person) WHERE p.seen RETURN count(p) AS c") == [{"c": kept}]
    assert work.within(floor, 10), ("write", work, floor)


# A key written in the WHERE beside a test that may fail on some node (arithmetic, size(),
# toInteger(), modulo, or an `IN` list of the row beside any test) is found as the key written in
# the pattern's map is: by the index, the other tests made on the nodes it finds. Each read the
# whole label for every row (2,600 times the map's form at 200,000 nodes).
KEYED = {
    "arithmetic": ("MATCH (p:P) WHERE p.k = i AND p.age + 1 > 51", "p.age + 1 > 51"),
    "size": ("MATCH (p:P) WHERE p.k = i AND size(p.v) = 1", "size(p.v) = 1"),
    "toInteger": ("MATCH (p:P) WHERE toInteger(p.j) = 1 AND i = p.k", "toInteger(p.j) = 1"),
    "modulo": ("MATCH (p:P) WHERE p.k = i AND p.k % 3 = 0", "p.k % 3 = 0"),
    "a list of the row": ("WITH i, [i] AS ks MATCH (p:P) WHERE p.k IN ks AND p.age > 50",
                          "p.age > 50"),
    "a computed list": ("MATCH (p:P) WHERE p.k = i AND p.k IN tail($ids) AND p.age + 1 > 51",
                        "p.k IN tail($ids) AND p.age + 1 > 51"),
}
SMALL, LARGE = 2_000, 20_000


def keyed_work(nodes, index):
    counter = WorkCounter()
    db = counter.db
    try:
        with db.begin_write() as tx:
            tx.batch_create_nodes("P", [{"k": i, "age": i % 100, "v": "x" * (i % 2 + 1),
                                         "j": str(i % 3)} for i in range(nodes)])
            tx.batch_create_nodes("Person", [{"id": i, "age": i % 100} for i in range(nodes)])
            if index:
                tx.create_index("P", "k")
                tx.create_index("Person", "id")
        params = {"ids": list(range(0, SMALL, 97))}
        work = {}
        for name, (match, beside) in KEYED.items():
            written = f"UNWIND $ids AS i WITH i {match} RETURN count(*) AS c"
            mapped = f"UNWIND $ids AS i WITH i MATCH (p:P {{k: i}}) WHERE {beside} RETURN count(*) AS c"
            rows, work[name] = counter.work(lambda: db.query(written, params))
            expected, work[name, "map"] = counter.work(lambda: db.query(mapped, params))
            assert rows == expected, name
            plan = db.query("EXPLAIN " + written, params)[0]["plan"]
            assert "Scan :P AS p probed per left row" in plan, (name, plan)
        rows = {"rows": [{"id": i, "delta": i % 7} for i in params["ids"]]}

        def update(text):
            with db.begin_write() as tx:
                return tx.execute(text, rows)

        _, work["update"] = counter.work(lambda: update(
            "UNWIND $rows AS r MATCH (p:Person) WHERE p.id = r.id AND p.age + r.delta > 50 "
            "SET p.seen = true"))
        _, work["update", "map"] = counter.work(lambda: update(
            "UNWIND $rows AS r MATCH (p:Person {id: r.id}) WHERE p.age + r.delta > 50 "
            "SET p.seen = false"))
        return work
    finally:
        db.close()


def test_a_key_beside_a_test_that_may_fail_is_looked_up():
    small, large = keyed_work(SMALL, True), keyed_work(LARGE, True)
    for name in list(KEYED) + ["update"]:
        assert large[name].within(large[name, "map"], 5), (name, large[name], large[name, "map"])
        assert large[name].within(small[name], 1.5), (name, small[name], large[name])
    # Without an index the label is read once into a table: the work grows with the label, not
    # with the label times the rows.
    plain = keyed_work(LARGE, False)
    for name in list(KEYED) + ["update"]:
        assert plain[name].within(plain[name, "map"], 5), (name, plain[name], plain[name, "map"])
