"""A pattern run for each row of what comes before it, whose bound node is not its first, starts
from the bound node: a pattern predicate, its negation, a pattern comprehension, EXISTS, OPTIONAL
MATCH and a later MATCH written from an unbound node to the bound one cost what the same pattern
written from the bound node costs. Started from its first node, each read every node of the graph
once per row (100 rows over 20,000 nodes: 3.4 to 4.1 s, 200 to 700 times the other form). Work
is what the statements have SQLite do (costs.py), compared between the two forms."""

OTHERS = 20_000
BOUND = 100

# Each form written from the unbound node, then from the bound one; both give the same answer.
FORMS = {
    "predicate": ("MATCH (p:P) WHERE ()-[:R]->(p) RETURN count(p) AS c",
                  "MATCH (p:P) WHERE (p)<-[:R]-() RETURN count(p) AS c"),
    "negated predicate": ("MATCH (p:P) WHERE NOT (:Q)-[:R]->(p) RETURN count(p) AS c",
                          "MATCH (p:P) WHERE NOT (p)<-[:R]-(:Q) RETURN count(p) AS c"),
    "comprehension": ("MATCH (p:P) RETURN sum(size([(q)-[:R]->(p) | q.k])) AS c",
                      "MATCH (p:P) RETURN sum(size([(p)<-[:R]-(q) | q.k])) AS c"),
    "exists": ("MATCH (p:P) WHERE EXISTS { MATCH (q:Q)-[:R]->(p) WHERE q.k > 10 } "
               "RETURN count(p) AS c",
               "MATCH (p:P) WHERE EXISTS { MATCH (p)<-[:R]-(q:Q) WHERE q.k > 10 } "
               "RETURN count(p) AS c"),
    "optional match": ("MATCH (p:P) OPTIONAL MATCH (q)-[:R]->(p) RETURN count(q) AS c",
                       "MATCH (p:P) OPTIONAL MATCH (p)<-[:R]-(q) RETURN count(q) AS c"),
    "later match": ("MATCH (p:P) MATCH (q)-[:R*1..2]->(p) RETURN count(q) AS c",
                    "MATCH (p:P) MATCH (p)<-[:R*1..2]-(q) RETURN count(q) AS c"),
    # Walks read only for their distinct ends, each found once.
    "walk predicate": ("MATCH (p:P) WHERE NOT ()-[:R*]->(p) RETURN count(p) AS c",
                       "MATCH (p:P) WHERE NOT (p)<-[:R*]-() RETURN count(p) AS c"),
    "distinct walk": ("MATCH (p:P) OPTIONAL MATCH (q)-[:R*]->(p) RETURN count(DISTINCT q) AS c",
                      "MATCH (p:P) OPTIONAL MATCH (p)<-[:R*]-(q) RETURN count(DISTINCT q) AS c"),
}


def test_a_pattern_starts_from_its_bound_node(counted):
    db = counted.db
    with db.begin_write() as tx:
        bound = tx.batch_create_nodes("P", [{"k": i} for i in range(BOUND)])
        others = tx.batch_create_nodes("Q", [{"k": i} for i in range(OTHERS)])
        tx.batch_create_edges("R", [(others[i], bound[i % BOUND]) for i in range(0, OTHERS, 7)])
    for name, (written, bound_first) in FORMS.items():
        got, got_work = counted.work(lambda: db.query(written))
        expected, expected_work = counted.work(lambda: db.query(bound_first))
        assert got == expected, name
        assert got_work.within(expected_work, 2), (name, got_work, expected_work)
