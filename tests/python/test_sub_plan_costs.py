"""The sub-plans of pattern expressions cost what their plain forms cost. A comprehension or EXISTS
whose node is keyed by a value of the row is answered per row as a join's right side is (by the
index, or from the label read once into a table), not by reading the label per row; a pattern whose
later node the row binds starts from it rather than from an index lookup of an `IN` list; and a
WHERE runs its pattern predicates and EXISTS only on the rows its other conjuncts keep. The SQL
work of each form stays within a few times that of its plain form and does not grow with nodes the
statement never reaches."""

import re

import pytest

from costs import WorkCounter

SMALL, LARGE = 2_000, 20_000
OUTER = 200  # rows whose value keys each sub-plan
LIST = list(range(0, 400, 2))

# Each form, the plain form whose work bounds it, and how many times that work it may take.
KEYED = {
    "comprehension": (
        "MATCH (q:Q) WITH q.k AS x RETURN sum(size([(p:P {k: x}) | p.age])) AS s",
        "MATCH (q:Q) WITH q.k AS x OPTIONAL MATCH (p:P {k: x}) RETURN count(p.age) AS s"),
    "exists, inline map": (
        "MATCH (q:Q) WITH q.k AS x WHERE EXISTS { MATCH (p:P {k: x}) } RETURN count(*) AS s",
        "MATCH (q:Q) WITH q.k AS x MATCH (p:P {k: x}) RETURN count(*) AS s"),
    "exists, where": (
        "MATCH (q:Q) WITH q.k AS x WHERE EXISTS { MATCH (p:P) WHERE p.k = x } "
        "RETURN count(*) AS s",
        "MATCH (q:Q) WITH q.k AS x MATCH (p:P {k: x}) RETURN count(*) AS s"),
    "exists over patterns": (
        "MATCH (q:Q) WITH q.k AS x WHERE EXISTS { (p:P) WHERE p.k = x } RETURN count(*) AS s",
        "MATCH (q:Q) WITH q.k AS x MATCH (p:P {k: x}) RETURN count(*) AS s"),
    # The key is answered per row, the other test made on what it finds.
    "exists, key beside a test": (
        "MATCH (q:Q) WITH q.k AS x WHERE EXISTS { MATCH (p:P) WHERE p.k = x AND p.age + 1 > 3 } "
        "RETURN count(*) AS s",
        "MATCH (q:Q) WITH q.k AS x MATCH (p:P {k: x}) WHERE p.age + 1 > 3 RETURN count(*) AS s"),
    "comprehension, key beside a test": (
        "MATCH (q:Q) WITH q.k AS x RETURN sum(size([(p:P) WHERE p.age > 3 AND p.k = x | p])) AS s",
        "MATCH (q:Q) WITH q.k AS x MATCH (p:P {k: x}) WHERE p.age > 3 RETURN count(*) AS s"),
    "bound node, in list": (
        "MATCH (c:C) WHERE c.k IN $l AND NOT EXISTS { MATCH (k:C)-[:P]->(c) WHERE k.k IN $l } "
        "RETURN count(*) AS s",
        "MATCH (c:C) WHERE c.k IN $l AND NOT EXISTS { MATCH (c)<-[:P]-(k:C) WHERE k.k IN $l } "
        "RETURN count(*) AS s"),
}
LAST = {
    "pattern predicate": (
        "MATCH (p:P) WHERE p.k <= 30 AND NOT ()-[:R]->(p) RETURN count(*) AS s",
        "MATCH (p:P) WHERE p.k <= 30 WITH p WHERE NOT ()-[:R]->(p) RETURN count(*) AS s"),
    "written first": (
        "MATCH (p:P) WHERE NOT ()-[:R]->(p) AND p.k <= 30 RETURN count(*) AS s",
        "MATCH (p:P) WHERE p.k <= 30 WITH p WHERE NOT ()-[:R]->(p) RETURN count(*) AS s"),
    "exists": (
        "MATCH (p:P) WHERE p.k <= 30 AND NOT EXISTS { MATCH (p)<-[:R]-() } RETURN count(*) AS s",
        "MATCH (p:P) WHERE p.k <= 30 WITH p WHERE NOT EXISTS { MATCH (p)<-[:R]-() } "
        "RETURN count(*) AS s"),
    "after a join": (
        "MATCH (q:Q) MATCH (p:P {k: q.k}) WHERE p.age < 3 AND EXISTS { (p)<-[:R]-() } "
        "RETURN count(*) AS s",
        "MATCH (q:Q) MATCH (p:P {k: q.k}) WHERE p.age < 3 WITH p WHERE EXISTS { (p)<-[:R]-() } "
        "RETURN count(*) AS s"),
}


def fill(db, nodes):
    with db.begin_write() as tx:
        ps = tx.batch_create_nodes("P", [{"k": i, "age": i % 90} for i in range(nodes)])
        tx.batch_create_nodes("Q", [{"k": i * 7 % SMALL} for i in range(OUTER)])
        cs = tx.batch_create_nodes("C", [{"k": i} for i in range(nodes)])
        tx.batch_create_edges("R", [(ps[i], ps[(i * 13 + 5) % nodes]) for i in range(0, nodes, 3)])
        tx.batch_create_edges("P", [(cs[i], cs[(i + 1) % nodes]) for i in range(0, nodes, 2)])
        tx.create_index("P", "k")
        tx.create_index("C", "k")


@pytest.fixture(scope="module")
def measured():
    """For each form and size: the rows and SQL work of the form and of its plain form, and the
    form's EXPLAIN."""
    out = {}
    for nodes in (SMALL, LARGE):
        counter = WorkCounter()
        try:
            fill(counter.db, nodes)
            for name, (query, plain) in {**KEYED, **LAST}.items():
                params = {"l": LIST}
                rows, work = counter.work(lambda: counter.db.query(query, params))
                plain_rows, plain_work = counter.work(lambda: counter.db.query(plain, params))
                plan = counter.db.query("EXPLAIN " + query, params)[0]["plan"]
                out[name, nodes] = (rows, work, plain_rows, plain_work, plan)
        finally:
            counter.db.close()
    return out


@pytest.mark.parametrize("name", KEYED)
def test_a_sub_plan_keyed_by_the_row_costs_as_its_plain_form(measured, name):
    for nodes in (SMALL, LARGE):
        rows, work, plain_rows, plain_work, _ = measured[name, nodes]
        assert rows == plain_rows, (name, nodes)
        assert work.within(plain_work, 5), (name, nodes, work, plain_work)
    small, large = measured[name, SMALL][1], measured[name, LARGE][1]
    assert large.within(small, 1.5), (name, small, large)


@pytest.mark.parametrize("name", [n for n in KEYED if n != "bound node, in list"])
def test_explain_shows_the_probe_of_the_keyed_scan(measured, name):
    plan = measured[name, SMALL][4]
    assert re.search(r"Scan :P AS p probed per left row by index \(k\)", plan), plan


def test_explain_shows_the_start_from_the_bound_node_over_a_lookup_of_a_list(measured):
    plan = measured["bound node, in list", SMALL][4]
    assert "IndexLookup :C.(k IN $l) AS k" not in plan, plan
    # The hop is walked from c, over the read of the node the row binds.
    assert re.search(r"\n *Expand \(c\)<-\[:P\*1\.\.1\]-\(k\) .*\n[^\n]*\bc\b", plan), plan


@pytest.mark.parametrize("name", LAST)
def test_a_where_runs_its_sub_plans_on_the_rows_its_other_conjuncts_keep(measured, name):
    for nodes in (SMALL, LARGE):
        rows, work, plain_rows, plain_work, plan = measured[name, nodes]
        assert rows == plain_rows, (name, nodes)
        assert work.within(plain_work, 2), (name, nodes, work, plain_work)
    # The sub-plan's Filter stands over the Filter of the other conjuncts.
    lines = [line.strip() for line in measured[name, SMALL][4].split("\n")]
    header = next(i for i, line in enumerate(lines) if line.endswith("run per row:"))
    assert lines[header - 1].startswith("Filter"), lines
    assert any(line.startswith("Filter") for line in lines[header + 1:]), lines


def test_without_an_index_the_label_is_read_once_for_every_row(counted):
    """The probes of a sub-plan are kept for the run: without an index the label is read into its
    table once, not once per row."""
    db = counted.db
    with db.begin_write() as tx:
        tx.batch_create_nodes("P", [{"k": i, "age": i % 90} for i in range(LARGE)])
        tx.batch_create_nodes("Q", [{"k": i * 7 % SMALL} for i in range(OUTER)])
    query, plain = KEYED["comprehension"]
    rows, work = counted.work(lambda: db.query(query))
    plain_rows, plain_work = counted.work(lambda: db.query(plain))
    assert rows == plain_rows == [{"s": OUTER}]
    assert work.within(plain_work, 2), (work, plain_work)
