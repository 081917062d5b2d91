"""EXPLAIN shows a pattern run per row (a join's right side, the sub-plan of a pattern predicate,
EXISTS or a pattern comprehension, printed under the operator that evaluates it) started from the
node the row binds when its first node is free: the hop written from that node, over a read of
it. The run does what the plan says: its work follows the relationships of the bound nodes, not
the size of the graph, which grows fourfold here in nodes the patterns never reach."""

import re

import pytest

BOUND = 40
UNREACHED = 2_000

# Each form, and the name its hop is written from.
FORMS = {
    "pattern predicate": ("MATCH (p:P) WHERE ()-[:R]->(p) RETURN count(p) AS c", "p"),
    "negated predicate": ("MATCH (p:P) WHERE NOT (:Q)-[:R]->(p) RETURN count(p) AS c", "p"),
    "exists": ("MATCH (p:P) WHERE EXISTS { (q:Q)-[:R]->(p) WHERE q.k > 10 } RETURN count(p) AS c",
               "p"),
    "exists subquery": ("MATCH (p:P) WHERE EXISTS { MATCH (q:Q)-[:R]->(p) WHERE q.k > 10 } "
                        "RETURN count(p) AS c", "p"),
    "comprehension": ("MATCH (p:P) RETURN sum(size([(q)-[:R]->(p) | q.k])) AS c", "p"),
    # A name the expression around it binds counts as bound.
    "in a list comprehension": ("MATCH (p:P) RETURN sum(size([x IN [p] | "
                                "size([(q)-[:R]->(x) | q])])) AS c", "x"),
    "optional match": ("MATCH (p:P) OPTIONAL MATCH (q)-[:R]->(p) RETURN count(q) AS c", "p"),
    "later match": ("MATCH (p:P) MATCH (q)-[:R*1..2]->(p) RETURN count(q) AS c", "p"),
    "walk predicate": ("MATCH (p:P) WHERE NOT ()-[:R*]->(p) RETURN count(p) AS c", "p"),
}


def started_hops(db, query, bound):
    """The lines of EXPLAIN's plan that walk from `bound`, each over a read of `bound`."""
    lines = db.query("EXPLAIN " + query)[0]["plan"].split("\n")
    hop = re.compile(r"^ *Expand \(" + bound + r"\)<-\[:R\*1\.\.\d*\]-\(\w+\)")
    return [line for line, below in zip(lines, lines[1:])
            if hop.match(line) and below.strip().startswith(f"Bound node {bound} ")]


@pytest.fixture
def graph(counted):
    db = counted.db
    with db.begin_write() as tx:
        bound = tx.batch_create_nodes("P", [{"k": i} for i in range(BOUND)])
        sources = tx.batch_create_nodes("Q", [{"k": i} for i in range(2 * BOUND)])
        tx.batch_create_edges("R", [(sources[i], bound[i % BOUND]) for i in range(2 * BOUND)])
    return counted


def unreached(db, count):
    with db.begin_write() as tx:
        tx.batch_create_nodes("Q", [{"k": -1} for _ in range(count)])


@pytest.mark.parametrize("name", FORMS)
def test_explain_shows_the_start_from_the_bound_node_and_the_run_takes_it(graph, name):
    query, bound = FORMS[name]
    db = graph.db
    assert len(started_hops(db, query, bound)) == 1, db.query("EXPLAIN " + query)[0]["plan"]
    unreached(db, UNREACHED)
    small, small_work = graph.work(lambda: db.query(query))
    unreached(db, 3 * UNREACHED)
    large, large_work = graph.work(lambda: db.query(query))
    assert small == large
    # Started from its first node, each row's pattern would read every node: four times the work.
    assert large_work.within(small_work, 1.5), (small_work, large_work)


def test_a_pattern_with_no_bound_node_runs_from_its_first_node(graph):
    plan = graph.db.query("EXPLAIN MATCH (p:P) RETURN [(q:Q)-[:R]->(z) | z.k] AS c")[0]["plan"]
    assert re.search(r"\n    Expand \(q\)-\[:R\*1\.\.1\]->\(z\) .*\n      Scan :Q AS q ", plan), plan


def test_nested_sub_plans_are_printed_under_the_operator_of_their_own_plan(graph):
    plan = graph.db.query("EXPLAIN MATCH (p:P) WHERE EXISTS { MATCH (q:Q)-[:R]->(p) "
                          "WHERE NOT ()-[:R]->(q) } RETURN p")[0]["plan"].split("\n")
    header = [i for i, line in enumerate(plan) if line.endswith("run per row:")]
    assert [plan[i].strip() for i in header] == ["EXISTS subquery, run per row:",
                                                 "pattern predicate, run per row:"], plan
    # The inner predicate runs per row of the subquery, where q is bound: it starts from q.
    indent = [len(plan[i]) - len(plan[i].lstrip()) for i in header]
    assert indent[1] > indent[0]
    assert re.match(r"^ *Expand \(q\)<-\[:R\*1\.\.1\]-\(\w+\)", plan[header[1] + 1]), plan
