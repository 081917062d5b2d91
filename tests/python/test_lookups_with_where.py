"""A property map that reads the row before it (`MATCH (p:Person {id: i})` after UNWIND or WITH)
is answered by the index whatever WHERE follows it: the WHERE tests the nodes the lookup finds.
With the WHERE placed under the map's own test, each row read the whole label (100 ids over
20,000 nodes: 3 to 8 s, about 3,000 times the form that writes the equality in the WHERE). The
SQL work of each form is compared with that form's."""

import random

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
