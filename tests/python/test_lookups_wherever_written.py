"""A key written in a WHERE is looked up wherever the statement writes it: a write statement's MATCH
keyed by a property (`MATCH (p:Person) WHERE p.id = $id SET ...`) as its map form and the same
read are, and a test of a node's id (`id(a) = $a`, `id(a) IN $l`) on a labelled node, beside other
tests, at the start of a pattern with hops, in each part of a comma MATCH, in a later MATCH and in
a write statement. Before, each read every node of the label (201 statement runs and 705,535 VM
steps at 100,000 :Person for the SET, where the map form ran 7 and 72). Work is what the statements
have SQLite do (costs.py): flat with the graph, and near the form that was already looked up."""

import random

import pytest

import _tessaryn

from costs import WorkCounter

SIZES = (10_000, 100_000)

FORMS = [
    # (the form, the form that was looked up before: the map form, or one clause per key)
    ("MATCH (p:Person) WHERE p.id = $id SET p.s = 1",
     "MATCH (p:Person {id: $id}) SET p.s = 1"),
    ("MATCH (p:Person) WHERE p.id = $id SET p.s = 1 RETURN p.s AS s",
     "MATCH (p:Person {id: $id}) SET p.s = 1 RETURN p.s AS s"),
    ("MATCH (p:Person) WHERE p.id = $id WITH p SET p.s = 1",
     "MATCH (p:Person {id: $id}) WITH p SET p.s = 1"),
    ("MATCH (p:Person) WHERE p.id = $id REMOVE p.age",
     "MATCH (p:Person {id: $id}) REMOVE p.age"),
    ("MATCH (p:Person) WHERE p.id = $id DETACH DELETE p",
     "MATCH (p:Person {id: $id}) DETACH DELETE p"),
    ("MATCH (p:Person) WHERE p.id IN $ids SET p.s = 1",
     "UNWIND $ids AS i WITH i MATCH (p:Person {id: i}) SET p.s = 1"),
    ("MATCH (p:Person)-[:F]->(q) WHERE p.id = $id SET q.s = 1",
     "MATCH (p:Person {id: $id})-[:F]->(q) SET q.s = 1"),
    ("MATCH (a:Person) WHERE a.id = $id MATCH (b:Person) WHERE b.id = $id2 CREATE (a)-[:G]->(b)",
     "MATCH (a:Person {id: $id}) MATCH (b:Person {id: $id2}) CREATE (a)-[:G]->(b)"),
    ("MATCH (a:Person), (b:Person) WHERE a.id = $id AND b.id = $id2 MERGE (a)-[:G]->(b)",
     "MATCH (a:Person {id: $id}), (b:Person {id: $id2}) MERGE (a)-[:G]->(b)"),
    ("MATCH (a:Person) WHERE id(a) = $a RETURN a.age AS age",
     "MATCH (a) WHERE id(a) = $a RETURN a.age AS age"),
    ("MATCH (a:Person) WHERE id(a) = $a AND a.age > 1 RETURN a.age AS age",
     "MATCH (a) WHERE id(a) = $a WITH a WHERE a.age > 1 RETURN a.age AS age"),
    ("MATCH (a)-[:F]->(b) WHERE id(a) = $a RETURN b.id AS id",
     "MATCH (a) WHERE id(a) = $a MATCH (a)-[:F]->(b) RETURN b.id AS id"),
    ("MATCH (a) WHERE id(a) IN $l RETURN a.id AS id",
     "UNWIND $l AS i WITH i MATCH (a) WHERE id(a) = i RETURN a.id AS id"),
    ("MATCH (a), (b) WHERE id(a) = $a AND id(b) = $b CREATE (a)-[:G]->(b)",
     "MATCH (a) WHERE id(a) = $a MATCH (b) WHERE id(b) = $b CREATE (a)-[:G]->(b)"),
    ("MATCH (p:Person {id: $id}) MATCH (a:Person)-[:F]->(b) WHERE id(a) = p.ref RETURN b.id AS id",
     "MATCH (p:Person {id: $id}) MATCH (a) WHERE id(a) = p.ref MATCH (a:Person)-[:F]->(b) "
     "RETURN b.id AS id"),
    ("UNWIND $rows AS r WITH r MATCH (a:Person)-[:F]->(b) WHERE id(a) = r.s RETURN b.id AS id",
     "UNWIND $rows AS r WITH r MATCH (a) WHERE id(a) = r.s WITH a MATCH (a:Person)-[:F]->(b) "
     "RETURN b.id AS id"),
    ("MATCH (a:Person) WHERE id(a) = $a SET a.s = 1",
     "MATCH (a) WHERE id(a) = $a SET a.s = 1"),
    ("MATCH (a:Person)<-[e:F]-(b) WHERE id(a) = $m.a AND b.age >= 0 RETURN b.id AS id LIMIT 2",
     "MATCH (a) WHERE id(a) = $a MATCH (a:Person)<-[e:F]-(b) WHERE b.age >= 0 "
     "RETURN b.id AS id LIMIT 2"),
]


def counted_graphs(sizes, label, node, indexed, params_of):
    """A counted database per size, with its parameters `params_of(ids)`: nodes of `label` with
    the properties `node(i)`, each with one :F out, and an index on each property `indexed`."""
    built = []
    for n in sizes:
        counter = WorkCounter()
        with counter.db.begin_write() as tx:
            ids = tx.batch_create_nodes(label, [node(i) for i in range(n)])
            tx.batch_create_edges("F", [(ids[i], ids[(i * 7 + 1) % n]) for i in range(n)])
            for property in indexed:
                tx.create_index(label, property)
        built.append((counter, params_of(ids)))
    yield built
    for counter, _ in built:
        counter.db.close()


@pytest.fixture(scope="module")
def graphs():
    """:Person nodes with an index on id."""
    yield from counted_graphs(
        SIZES, "Person", lambda i: {"id": i, "age": i % 50, "ref": i + 1}, ["id"],
        lambda ids: {"id": 17, "id2": 42, "ids": list(range(100, 1100)), "a": ids[17],
                     "b": ids[42], "l": ids[100:1100], "rows": [{"s": ids[i]} for i in range(5)],
                     "m": {"a": ids[17]}})


def counted_run(counter, text, params):
    def run():
        with counter.db.begin_write() as tx:
            rows = tx.execute(text, params)
            tx.rollback()
        return rows
    return counter.work(run)


@pytest.mark.parametrize("form, looked_up", FORMS, ids=[f for f, _ in FORMS])
def test_a_key_written_in_where_is_looked_up(graphs, form, looked_up):
    works = []
    for counter, params in graphs:
        rows, work = counted_run(counter, form, params)
        reference, reference_work = counted_run(counter, looked_up, params)
        assert sorted(map(repr, rows)) == sorted(map(repr, reference)), form
        assert work.within(reference_work, 2), (form, work, reference_work)
        works.append(work)
    assert works[1].within(works[0], 1.2), (form, works)


# Keys computed from parameters, each with the parameters that make it the id 17 `$id` is.
COMPUTED_KEYS = [
    ("$m.id", {"m": {"id": 17}}),
    ("$m['id']", {"m": {"id": 17}}),
    ("toInteger($s)", {"s": "17"}),
    ("$l[0]", {"l": [17]}),
    ("$a + 1", {"a": 16}),
    ("coalesce($m.id, -1)", {"m": {"id": 17}}),
]

# Each: a statement with {v} where the key goes, and the same keyed by `$id`.
COMPUTED_KEY_FORMS = [
    ("MATCH (p:Person {{id: {v}}}) RETURN p.age AS age",
     "MATCH (p:Person {id: $id}) RETURN p.age AS age"),
    ("MATCH (p:Person) WHERE p.id = {v} RETURN p.age AS age",
     "MATCH (p:Person {id: $id}) RETURN p.age AS age"),
    ("MATCH (p:Person {{id: {v}}}) SET p.s = 1 RETURN p.s AS s",
     "MATCH (p:Person {id: $id}) SET p.s = 1 RETURN p.s AS s"),
    ("MATCH (p:Person)-[:F]->(q) WHERE p.id = {v} SET q.s = 1 RETURN q.id AS id",
     "MATCH (p:Person {id: $id})-[:F]->(q) SET q.s = 1 RETURN q.id AS id"),
]


@pytest.mark.parametrize("key, key_params", COMPUTED_KEYS, ids=[k for k, _ in COMPUTED_KEYS])
def test_a_key_computed_from_parameters_is_looked_up(graphs, key, key_params):
    """At 50,000 :Person the computed keys read the label (101 statement runs, 352,759 VM steps)
    where `{id: $id}` ran 8 and 150."""
    for form, looked_up in COMPUTED_KEY_FORMS:
        text = form.format(v=key)
        works = []
        for counter, params in graphs:
            rows, work = counted_run(counter, text, {**params, **key_params})
            reference, reference_work = counted_run(counter, looked_up, params)
            assert rows == reference and rows, text
            assert work.within(reference_work, 2), (text, work, reference_work)
            works.append(work)
        assert works[1].within(works[0], 1.2), (text, works)


def test_explain_shows_the_lookups(db):
    db.execute("CREATE INDEX ON :Person(id)")
    db.execute("CREATE (:Person {id: 1})-[:F]->(:Person {id: 2})")
    cases = [
        ("MATCH (p:Person) WHERE p.id = $id WITH p SET p.s = 1 RETURN p.s",
         ["IndexLookup :Person.(id = $id) AS p"]),
        ("MATCH (a:Person), (b:Person) WHERE a.id = $id AND b.id IN $ids MERGE (a)-[:G]->(b)",
         ["IndexLookup :Person.(id = $id) AS a", "IndexLookup :Person.(id IN $ids) AS b"]),
        ("MATCH (a:Person) WHERE id(a) = $a AND a.age > 1 RETURN a",
         ["Filter", "IdLookup id(a) = $a AND a:Person"]),
        ("MATCH (a)-[:F]->(b) WHERE id(a) IN $l RETURN b",
         ["Filter", "Expand (a)-[:F*1..1]->(b)", "IdLookup id(a) IN $l"]),
        ("MATCH (a), (b) WHERE id(a) = $a AND id(b) = $b CREATE (a)-[:G]->(b)",
         ["CrossProduct", "IdLookup id(a) = $a", "IdLookup id(b) = $b"]),
        # A value that may fail is looked up past a hop too; its test stays in the Filter, which
        # fails where the value does, on the scan's rows that reach it.
        ("MATCH (a)-[:F]->(b) WHERE id(a) = $a + 1 RETURN b",
         ["Filter", "Expand (a)-[:F*1..1]->(b)", "IdLookup id(a) = $a + 1"]),
        # A key computed from parameters is looked up; its equality stays in the Filter, which
        # fails where the value does.
        ("MATCH (p:Person)-[:F]->(b) WHERE p.id = toInteger($s) RETURN b",
         ["Filter", "Expand (p)-[:F*1..1]->(b)", "IndexLookup :Person.(id = toInteger($s)) AS p"]),
        ("MATCH (p:Person {id: $m.id}) RETURN p",
         ["Filter", "IndexLookup :Person.(id = ($m).id) AS p"]),
        # An id test drives beside keys; a written key before a computed one.
        ("MATCH (p:Person {id: $m.id}) WHERE id(p) = $a RETURN p",
         ["Filter", "IdLookup id(p) = $a AND p:Person"]),
        ("MATCH (p:Person {id: $id})-[:F]->(b) WHERE id(p) IN $l RETURN b",
         ["Expand (p)-[:F*1..1]->(b)", "Filter", "IdLookup id(p) IN $l AND p:Person"]),
        ("MATCH (p:Person) WHERE p.id = $m.id AND p.id = $id RETURN p",
         ["Filter", "IndexLookup :Person.(id = $id) AS p"]),
        ("MATCH (p:Person {id: $m.id}) WHERE p.id = 1 RETURN p",
         ["Filter", "IndexLookup :Person.(id = 1) AS p"]),
        ("MATCH (p:Person) WHERE p.id IN [x IN $l | x + 1] RETURN p",
         ["Filter", "IndexLookup :Person.(id IN [x IN $l | x + 1]) AS p"]),
    ]
    for text, shown in cases:
        lines = [line.strip().split(" (est.")[0]
                 for line in db.query("EXPLAIN " + text)[0]["plan"].split("\n")]
        below = iter(lines)
        assert all(any(line == s for line in below) for s in shown), (text, lines)


# ---- the moved forms against the same statements with their keys hidden from the planner

def hidden(key):
    """The same test, in a form the planner takes for no key: [x][0] is x."""
    subject, _, rest = key.partition(" ")
    return f"[{subject}][0] {rest}"


# Each: the statement, with {0}, {1} where the keys of the variables named go and {x} where a
# test of the last of them may go, and what their ids are taken from besides parameters.
SHAPES = [
    ("MATCH (p:Person) WHERE {0}{x} RETURN p.id AS v", "p", None),
    ("MATCH (p:Person) WHERE {0}{x} SET p.s = 1 RETURN p.s AS v", "p", None),
    ("MATCH (p:Person) WHERE {0}{x} WITH p SET p.s = 2 RETURN count(*) AS v", "p", None),
    ("MATCH (p:Person) WHERE {0}{x} REMOVE p.age RETURN count(*) AS v", "p", None),
    ("MATCH (p:Person) WHERE {0}{x} DETACH DELETE p RETURN count(*) AS v", "p", None),
    ("MATCH (p:Person)-[:F]->(q) WHERE {0}{x} SET q.s = 3 RETURN count(*) AS v", "p", None),
    ("MATCH (a:Person) WHERE {0} MATCH (b) WHERE {1}{x} CREATE (a)-[:G]->(b) "
     "RETURN count(*) AS v", "ab", None),
    ("MATCH (a), (b:Person) WHERE {0} AND {1}{x} MERGE (a)-[:G]->(b) RETURN count(*) AS v",
     "ab", None),
    ("MATCH (a:Person)-[:F]->(b) WHERE {0}{x} RETURN b.id AS v", "a", None),
    ("MATCH (p:Person) WITH p MATCH (a:Other) WHERE {0}{x} RETURN a.id AS v", "a", "p.ref"),
    ("UNWIND $rows AS r WITH r MATCH (a)-[:F]->(b) WHERE {0}{x} RETURN b.id AS v", "a", "r.s"),
]


def key_of(variable, source, draw):
    """A key of `variable` of a form the planner looks up."""
    if source is not None:
        return draw.choice([f"id({variable}) = {source}", f"id({variable}) IN [{source}, $n]",
                            f"{variable}.id = {source}"])
    return draw.choice([f"id({variable}) = $n", f"id({variable}) IN $ns",
                        f"id({variable}) = $n + 1", f"{variable}.id = $k",
                        f"{variable}.id IN $ks", f"{variable}.id = $k + 0",
                        f"{variable}.id = toInteger($k)"])


def outcome(db, text, params):
    """The rows and the graph the statement leaves, or the text of its error."""
    with db.begin_write() as tx:
        try:
            rows = sorted(repr(sorted(row.items())) for row in tx.execute(text, params))
        except _tessaryn.KestrumError as err:
            tx.rollback()
            return "error: " + str(err)
        graph = tx.query("MATCH (n) OPTIONAL MATCH (n)-[r]->(m) RETURN id(n) AS n, n.s AS s, "
                         "n.age AS age, labels(n) AS l, type(r) AS t, id(m) AS m")
        tx.rollback()
    return rows, sorted(repr(sorted(row.items())) for row in graph)


def test_moved_keys_keep_the_rows_and_errors_of_the_statements_as_written():
    """Seeded, over graphs with values of every kind, with and without an index: each statement
    whose keys are looked up gives the rows, and leaves the graph, of the same statement with its
    keys hidden from the planner; it fails only where that one fails (a lookup tests the other
    tests on the nodes its key finds, so it may fail where the key finds no node: fewer
    failures, never more)."""
    draw = random.Random(84)
    values = [0, 1, 2, "1", 1.0, None, [1], True, 9223372036854775807]
    extras = ["", " AND {v}.age > 1", " AND {v}.age + 1 > 2", " AND {v}.age IS NOT NULL"]
    compared = fewer = 0
    for _ in range(24):
        db = _tessaryn.Database.open_memory()
        with db.begin_write() as tx:
            nodes = []
            for labels in [draw.choice([["Person"], ["Person", "Other"], ["Other"], []])
                           for _ in range(draw.randrange(0, 9))]:
                props = {k: v for k in ["id", "age", "ref"] if (v := draw.choice(values)) is not None}
                created = tx.execute(
                    "CREATE (n" + "".join(":" + label for label in labels) + ") SET n = $p "
                    "RETURN id(n) AS i", {"p": props})
                nodes.append(created[0]["i"])
            for _ in range(draw.randrange(0, 2 * len(nodes) + 1)):
                tx.execute("MATCH (a), (b) WHERE id(a) = $a AND id(b) = $b CREATE (a)-[:F]->(b)",
                           {"a": draw.choice(nodes), "b": draw.choice(nodes)})
            if draw.random() < 0.5:
                tx.execute("CREATE INDEX ON :Person(id)")
        ids = nodes + [10_000, -1, "x", 1.5, None]
        for _ in range(25):
            shape, variables, source = draw.choice(SHAPES)
            keys = [key_of(v, source, draw) for v in variables]
            extra = draw.choice(extras).format(v=variables[-1])
            params = {"n": draw.choice(ids), "k": draw.choice(values),
                      "ns": draw.choice([draw.sample(ids, draw.randrange(0, 4)), None, 5]),
                      "ks": draw.choice([draw.sample(values, 3), None, "x"]),
                      "rows": [{"s": draw.choice(ids)} for _ in range(draw.randrange(0, 3))]}
            moved = shape.replace("{x}", extra).format(*keys)
            written = shape.replace("{x}", extra).format(*map(hidden, keys))
            got, expected = outcome(db, moved, params), outcome(db, written, params)
            if isinstance(got, str):
                assert isinstance(expected, str), (moved, params, got, expected)
            elif isinstance(expected, str):
                fewer += 1
            else:
                assert got == expected, (moved, params)
                compared += 1
        db.close()
    assert compared > 400, (compared, fewer)


# ---- several keys on one node: which one drives

# Each: a statement with its keys, and the same statement with every key hidden from the planner.
# The parameters below make each key name the node of id 17 (k 'k3', as a seventh of the nodes
# have), where it does not fail.
DRIVING_FORMS = [
    # An id() test drives beside a key, computed or not, in the map or the WHERE.
    ("MATCH (p:P {k: $m.k}) WHERE id(p) = $i RETURN p.id AS v",
     "MATCH (p:P) WHERE [p.k][0] = $m.k AND [id(p)][0] = $i RETURN p.id AS v"),
    ("MATCH (p:P {k: $k}) WHERE id(p) = $i RETURN p.id AS v",
     "MATCH (p:P) WHERE [p.k][0] = $k AND [id(p)][0] = $i RETURN p.id AS v"),
    ("MATCH (p:P) WHERE p.k = $m.k AND id(p) = $i RETURN p.id AS v",
     "MATCH (p:P) WHERE [p.k][0] = $m.k AND [id(p)][0] = $i RETURN p.id AS v"),
    ("MATCH (p:P {id: $a})-[:F]->(q) WHERE id(p) IN [$i] RETURN q.id AS v",
     "MATCH (p:P)-[:F]->(q) WHERE [p.id][0] = $a AND [id(p)][0] IN [$i] RETURN q.id AS v"),
    # Of two keys on one property, or on two, a literal or parameter drives before a computed one.
    ("MATCH (p:P) WHERE p.id = $a AND p.id = $m.id RETURN p.k AS v",
     "MATCH (p:P) WHERE [p.id][0] = $a AND [p.id][0] = $m.id RETURN p.k AS v"),
    ("MATCH (p:P) WHERE p.id = 17 AND p.id = $m.id RETURN p.k AS v",
     "MATCH (p:P) WHERE [p.id][0] = 17 AND [p.id][0] = $m.id RETURN p.k AS v"),
    ("MATCH (p:P {id: $m.id}) WHERE p.id = $a RETURN p.k AS v",
     "MATCH (p:P) WHERE [p.id][0] = $m.id AND [p.id][0] = $a RETURN p.k AS v"),
    ("MATCH (p:P) WHERE p.k = $m.k AND p.id = $a RETURN p.k AS v",
     "MATCH (p:P) WHERE [p.k][0] = $m.k AND [p.id][0] = $a RETURN p.k AS v"),
    ("MATCH (p:P {k: $m.k, id: $a}) RETURN p.k AS v",
     "MATCH (p:P) WHERE [p.k][0] = $m.k AND [p.id][0] = $a RETURN p.k AS v"),
    # Keys computed through comprehensions and quantifiers of parameters.
    ("MATCH (p:P) WHERE p.id IN [x IN $l | x + 1] RETURN p.k AS v",
     "MATCH (p:P) WHERE [p.id][0] IN [x IN $l | x + 1] RETURN p.k AS v"),
    ("MATCH (p:P) WHERE p.id = [x IN $l | x][0] + 1 RETURN p.k AS v",
     "MATCH (p:P) WHERE [p.id][0] = [x IN $l | x][0] + 1 RETURN p.k AS v"),
    ("MATCH (p:P {id: CASE WHEN any(x IN $l WHERE x = 16) THEN 17 END}) RETURN p.k AS v",
     "MATCH (p:P) WHERE [p.id][0] = CASE WHEN any(x IN $l WHERE x = 16) THEN 17 END "
     "RETURN p.k AS v"),
    # The same in writes.
    ("MATCH (p:P) WHERE p.id = $a AND p.id = $m.id SET p.s = 1 RETURN p.s AS v",
     "MATCH (p:P) WHERE [p.id][0] = $a AND [p.id][0] = $m.id SET p.s = 1 RETURN p.s AS v"),
    ("MATCH (p:P {k: $m.k}) WHERE id(p) = $i CREATE (p)-[:G]->(q:Q) RETURN p.id AS v",
     "MATCH (p:P) WHERE [p.k][0] = $m.k AND [id(p)][0] = $i CREATE (p)-[:G]->(q:Q) "
     "RETURN p.id AS v"),
    ("MATCH (p:P) WHERE p.id IN [x IN $l | x + 1] MERGE (p)-[:G]->(:Q) RETURN p.k AS v",
     "MATCH (p:P) WHERE [p.id][0] IN [x IN $l | x + 1] MERGE (p)-[:G]->(:Q) RETURN p.k AS v"),
    # Of keys on two properties the one that names fewer nodes drives, computed or not (289 ->
    # 2,860 statement runs at 2,000 -> 20,000 nodes where k, a seventh of the nodes, drove).
    ("MATCH (p:P {k: $k, id: $m.id}) RETURN p.id AS v",
     "MATCH (p:P) WHERE [p.k][0] = $k AND [p.id][0] = $m.id RETURN p.id AS v"),
    ("MATCH (p:P) WHERE p.k = $k AND p.id = $m.id RETURN p.id AS v",
     "MATCH (p:P) WHERE [p.k][0] = $k AND [p.id][0] = $m.id RETURN p.id AS v"),
    ("MATCH (p:P) WHERE p.k = $k AND p.id = $m.id SET p.s = 1 RETURN p.id AS v",
     "MATCH (p:P) WHERE [p.k][0] = $k AND [p.id][0] = $m.id SET p.s = 1 RETURN p.id AS v"),
    # An id() test drives beside a key looked up by an `IN` list or a computed value, and with a
    # computed value of its own.
    ("MATCH (p:P) WHERE p.k IN [x IN $ks | x] AND id(p) = $m.i RETURN p.id AS v",
     "MATCH (p:P) WHERE [p.k][0] IN [x IN $ks | x] AND [id(p)][0] = $m.i RETURN p.id AS v"),
    ("MATCH (p:P) WHERE p.k = CASE WHEN $k IS NULL THEN 'k0' ELSE $k END AND id(p) = $m.i "
     "RETURN p.id AS v",
     "MATCH (p:P) WHERE [p.k][0] = CASE WHEN $k IS NULL THEN 'k0' ELSE $k END "
     "AND [id(p)][0] = $m.i RETURN p.id AS v"),
    ("MATCH (p:P {k: $k}) WHERE id(p) = $i + 0 RETURN p.id AS v",
     "MATCH (p:P) WHERE [p.k][0] = $k AND [id(p)][0] = $i + 0 RETURN p.id AS v"),
]

# Computed keys that fail, each with the error its statement gives on any node of the label.
FAILING_FORMS = [
    ("MATCH (p:P {id: toInteger($m)}) RETURN p.k AS v",
     "MATCH (p:P) WHERE [p.id][0] = toInteger($m) RETURN p.k AS v"),
    ("MATCH (p:P) WHERE p.id = 1 - $s RETURN p.k AS v",
     "MATCH (p:P) WHERE [p.id][0] = 1 - $s RETURN p.k AS v"),
    ("MATCH (p:P) WHERE p.id = 1 - $s SET p.s = 1",
     "MATCH (p:P) WHERE [p.id][0] = 1 - $s SET p.s = 1"),
    ("MATCH (p:P {id: toInteger($m)}) DETACH DELETE p",
     "MATCH (p:P) WHERE [p.id][0] = toInteger($m) DETACH DELETE p"),
    ("MATCH (p:P) WHERE p.id IN [1 - $s] RETURN p.k AS v",
     "MATCH (p:P) WHERE [p.id][0] IN [1 - $s] RETURN p.k AS v"),
    ("MATCH (p:P) WHERE p.id IN [x IN $l | x - $s] RETURN p.k AS v",
     "MATCH (p:P) WHERE [p.id][0] IN [x IN $l | x - $s] RETURN p.k AS v"),
    # The key that names fewer nodes drives whatever its kind, and fails as the plain form does
    # beside a key that would find nothing.
    ("MATCH (p:P {k: 'none', id: 1 - $s}) RETURN p.k AS v",
     "MATCH (p:P) WHERE [p.k][0] = 'none' AND [p.id][0] = 1 - $s RETURN p.k AS v"),
    ("MATCH (p:P {id: 1 - $s}) WHERE p.k = 'none' RETURN p.k AS v",
     "MATCH (p:P) WHERE [p.id][0] = 1 - $s AND [p.k][0] = 'none' RETURN p.k AS v"),
]

# Where a computed key fails and a key beside it finds nothing, the key drives and nothing fails.
QUIET_FORMS = [
    "MATCH (p:P) WHERE p.id = 77777 AND p.id = 1 - $s RETURN p.k AS v",
    "MATCH (p:P {id: toInteger($m)}) WHERE p.id = 77777 RETURN p.k AS v",
    "MATCH (p:P {id: 1 - $s}) WHERE id(p) = -1 RETURN p.k AS v",
]

KEY_SIZES = (2_000, 20_000)


@pytest.fixture(scope="module")
def keyed_graphs():
    """:P nodes with indexes on id and on k, which a seventh of the nodes share."""
    yield from counted_graphs(
        KEY_SIZES, "P", lambda i: {"id": i, "k": f"k{i % 7}"}, ["id", "k"],
        lambda ids: {"i": ids[17], "a": 17, "k": "k3", "m": {"id": 17, "k": "k3", "i": ids[17]},
                     "l": [16], "ks": ["k3"]})


def counted_outcome(counter, text, params):
    """The rows of the statement, or the text of its error, and the work it did."""
    def run():
        with counter.db.begin_write() as tx:
            try:
                return tx.execute(text, params)
            except _tessaryn.KestrumError as err:
                return "error: " + str(err)
            finally:
                tx.rollback()
    return counter.work(run)


def test_several_keys_on_a_node_are_looked_up_by_the_one_that_drives(keyed_graphs):
    """An id() test drives beside keys (2,864 statement runs at 20,000 nodes beside a key a
    seventh of the nodes hold, ten times as many per ten times the nodes), a written key before a
    computed one and one of two keys on a property (43 at 20,000, where 6-8 ran before the keys
    computed from parameters), and comprehensions of parameters are keys (43): each answers as its
    hidden form and does the same work at both sizes."""
    for form, hidden_form in DRIVING_FORMS:
        works = []
        for counter, params in keyed_graphs:
            rows, work = counted_outcome(counter, form, params)
            expected, _ = counted_outcome(counter, hidden_form, params)
            assert rows == expected and rows, (form, rows, expected)
            works.append(work)
        assert works[1].within(works[0], 1.5), (form, works)


def test_a_failing_computed_key_fails_on_the_first_node_it_reads(keyed_graphs):
    """A computed key that fails made the lookup read every node of the label before the test
    over it failed (1,002,000 statement runs at 10^6 nodes); it reads the label's first node."""
    for form, hidden_form in FAILING_FORMS:
        works = []
        for counter, _ in keyed_graphs:
            params = {"m": {"id": 1}, "s": "x", "l": [1]}
            error, work = counted_outcome(counter, form, params)
            expected, _ = counted_outcome(counter, hidden_form, params)
            assert error == expected and error.startswith("error"), (form, error, expected)
            works.append(work)
        assert works[1].within(works[0], 1.5), (form, works)
    # Nothing fails over an empty label.
    counter, _ = keyed_graphs[0]
    for form, _ in FAILING_FORMS:
        empty = form.replace(":P", ":Empty")
        assert counted_outcome(counter, empty, {"m": {}, "s": "x", "l": [1]})[0] == [], empty
    for form in QUIET_FORMS:
        works = []
        for counter, params in keyed_graphs:
            rows, work = counted_outcome(counter, form, {**params, "s": "x", "m": {}})
            assert rows == [], (form, rows)
            works.append(work)
        assert works[1].within(works[0], 1.5), (form, works)


# Graphs of :P whose keys rank by what their indexes hold, each: the indexes (a tuple of several
# properties is a composite one), the properties of node i, and forms with their hidden forms.
RANKED_GRAPHS = [
    # A join's probe ranks its keys as a statement's: `k`, which a seventh of the nodes share,
    # took the probe from an `IN` test of `id` (9,961 -> 92,607 VM steps at 2,000 -> 20,000
    # nodes).
    ([("id",), ("k",)], lambda i: {"id": i, "k": f"k{i % 7}"}, [
        ("UNWIND $rows AS r WITH r MATCH (p:P {k: r.k}) WHERE p.id IN $ids RETURN p.id AS v",
         "UNWIND $rows AS r WITH r MATCH (p:P) WHERE [p.k][0] = r.k AND [p.id][0] IN $ids "
         "RETURN p.id AS v"),
        ("MATCH (o:P {id: 3}) MATCH (p:P) WHERE p.k = $k AND p.id IN [o.id, 17] RETURN p.id AS v",
         "MATCH (o:P {id: 3}) MATCH (p:P) WHERE [p.k][0] = $k AND [p.id][0] IN [o.id, 17] "
         "RETURN p.id AS v"),
        # A map's written key gives way to a rarer key of the WHERE, written or computed (289 ->
        # 2,861 statement runs).
        ("MATCH (p:P {k: $k}) WHERE p.id = 17 RETURN p.id AS v",
         "MATCH (p:P) WHERE [p.k][0] = $k AND [p.id][0] = 17 RETURN p.id AS v"),
        ("MATCH (p:P:P {k: 'k3'}) WHERE p.id = $ids[0] + 0 RETURN p.id AS v",
         "MATCH (p:P:P) WHERE [p.k][0] = 'k3' AND [p.id][0] = $ids[0] + 0 RETURN p.id AS v"),
    ]),
    # The WHERE moved into the join joins the map's key on the scan, so that the probe fixes both
    # members of the composite index, not `k` alone (9,984 -> 92,630 VM steps).
    ([("k", "id")], lambda i: {"id": i, "k": f"k{i % 7}"}, [
        ("UNWIND $rows AS r WITH r MATCH (p:P {k: r.k}) WHERE p.k = coalesce($m.k, $k) "
         "AND p.id IN $ids RETURN p.id AS v",
         "UNWIND $rows AS r WITH r MATCH (p:P) WHERE [p.k][0] = r.k "
         "AND [p.k][0] = coalesce($m.k, $k) AND [p.id][0] IN $ids RETURN p.id AS v"),
    ]),
    # The index of `a` begins with values one node each, and most nodes share its last: a sample
    # of its first entries ranked it beside `b`, which names one node, and the byte order of the
    # names let it drive (1,914 -> 19,914 statement runs).
    ([("a",), ("b",)], lambda i: {"a": i if i < 100 else 1_000_000, "b": i}, [
        ("MATCH (p:P) WHERE p.a = 1000000 AND p.b = 1500 RETURN p.b AS v",
         "MATCH (p:P) WHERE [p.a][0] = 1000000 AND [p.b][0] = 1500 RETURN p.b AS v"),
        ("MATCH (p:P {a: 1000000, b: $b}) RETURN p.b AS v",
         "MATCH (p:P) WHERE [p.a][0] = 1000000 AND [p.b][0] = $b RETURN p.b AS v"),
    ]),
]


@pytest.mark.parametrize("indexes, node, forms", RANKED_GRAPHS, ids=["probe", "composite", "skew"])
def test_keys_rank_by_what_their_indexes_hold(indexes, node, forms):
    """The key that names fewer nodes drives wherever it is planned, a join's probe included, by a
    sample of its index that is fair to the index's first values: each form answers as its hidden
    form and does the same work at 2,000 and 20,000 nodes."""
    params = {"rows": [{"k": "k3"}, {"k": "k3"}], "ids": [17, 24], "k": "k3", "m": {}, "b": 1500}
    works = {form: [] for form, _ in forms}
    for n in KEY_SIZES:
        counter = WorkCounter()
        with counter.db.begin_write() as tx:
            tx.batch_create_nodes("P", [node(i) for i in range(n)])
            for properties in indexes:
                tx.execute(f"CREATE INDEX ON :P({', '.join(properties)})")
        for form, hidden_form in forms:
            rows, work = counted_outcome(counter, form, params)
            expected, _ = counted_outcome(counter, hidden_form, params)
            assert rows == expected and rows, (form, n, rows, expected)
            works[form].append(work)
        counter.db.close()
    for form, (small, large) in works.items():
        assert large.within(small, 1.5), (form, small, large)


# Keys of one node `p`: (property or None for an id() test, the value, or the whole test).
NODE_KEYS = [
    (None, "id(p) = $n"), (None, "id(p) IN $ns"), (None, "id(p) = $n + 1"),
    ("id", "1"), ("id", "$k"), ("id", "$m.id"), ("id", "toInteger($s)"), ("id", "1 - $s"),
    ("id", "[x IN $l | x + 1][0]"), ("k", "'a'"), ("k", "$q"), ("k", "$m.k"),
    ("k", "coalesce($m.k, $q)"), ("id", "r.i"), ("k", "r.k"),
]

# Each: the statement, with {map} where the map of p goes and {where} its WHERE's tests, and where
# its map's tests go hidden ({tests}: before the WHERE's).
KEYED_SHAPES = [
    "MATCH (p:P{map}) WHERE {where} RETURN p.id AS v, p.k AS w",
    ("MATCH (p:P{map})-[:F]->(q) WHERE {where} RETURN q.id AS v",
     "MATCH (p:P) WHERE {tests} WITH p MATCH (p)-[:F]->(q) WHERE {where} RETURN q.id AS v"),
    "OPTIONAL MATCH (p:P{map}) WHERE {where} RETURN p.id AS v",
    "MATCH (p:P{map}) WHERE {where} SET p.s = 1 RETURN p.s AS v",
    "MATCH (p:P{map}) WHERE {where} CREATE (p)-[:G]->(:Q) RETURN count(*) AS v",
    "MATCH (p:P{map}) WHERE {where} MERGE (p)-[:G]->(:Q) RETURN count(*) AS v",
    "MATCH (p:P{map}) WHERE {where} DETACH DELETE p RETURN count(*) AS v",
    "UNWIND $rows AS r WITH r MATCH (p:P{map}) WHERE {where} RETURN r.i AS v, p.id AS w",
    "MATCH (o:P {{k: 'a'}}) WITH o AS r MATCH (p:P{map}) WHERE {where} RETURN p.id AS v",
]


def test_several_keys_on_a_node_keep_the_rows_and_errors_of_the_statement_as_written():
    """Seeded: statements with several keys on one node (id() tests, literals, parameters,
    computed and failing values, values of an outer row), in its map and its WHERE, over graphs
    with no index, single and composite ones, give the rows and errors of the same statement with
    every key hidden; they fail only where that one fails (a driving key tests the others on the
    nodes it finds: fewer failures, never more)."""
    draw = random.Random(94)
    values = [0, 1, 2, 1.0, "a", "b", None, [1]]
    indexes = [[], [("P", "id")], [("P", "k")], [("P", "id"), ("P", "k")], [("P", "id", "k")],
               [("P", "k", "id")]]
    compared = fewer = 0
    for _ in range(20):
        db = _tessaryn.Database.open_memory()
        with db.begin_write() as tx:
            nodes = []
            for labels in [draw.choice([["P"], ["P"], ["P", "Q"], []])
                           for _ in range(draw.randrange(0, 8))]:
                props = {key: v for key in ["id", "k"] if (v := draw.choice(values)) is not None}
                created = tx.execute(
                    "CREATE (n" + "".join(":" + label for label in labels) + ") SET n = $p "
                    "RETURN id(n) AS i", {"p": props})
                nodes.append(created[0]["i"])
            for _ in range(draw.randrange(0, len(nodes) + 1)):
                tx.execute("MATCH (a), (b) WHERE id(a) = $a AND id(b) = $b CREATE (a)-[:F]->(b)",
                           {"a": draw.choice(nodes), "b": draw.choice(nodes)})
            for label, *properties in draw.choice(indexes):
                tx.execute(f"CREATE INDEX ON :{label}({', '.join(properties)})")
        ids = nodes + [10_000, -1, "x", None]
        for _ in range(30):
            shape = draw.choice(KEYED_SHAPES)
            shape, hidden_shape = shape if isinstance(shape, tuple) else (shape, None)
            outer = " AS r " in shape
            keys = draw.sample([k for k in NODE_KEYS if outer or "r." not in k[1]],
                               draw.randrange(2, 4))
            in_map, written = {}, []
            for prop, value in keys:
                if prop is not None and prop not in in_map and draw.random() < 0.4:
                    in_map[prop] = value
                else:
                    written.append(value if prop is None else f"p.{prop} = {value}")
            # The map is tested where the pattern binds p, before the WHERE.
            tests = [hidden(f"p.{prop} = {value}") for prop, value in in_map.items()]
            entries = ", ".join(f"{prop}: {value}" for prop, value in in_map.items())
            moved = shape.format(map=f" {{{entries}}}" if in_map else "",
                                 where=" AND ".join(written or ["true"]))
            hidden_where = [hidden(test) for test in written]
            if hidden_shape is None:
                as_written = shape.format(map="", where=" AND ".join(tests + hidden_where))
            else:
                as_written = hidden_shape.format(tests=" AND ".join(tests or ["true"]),
                                                 where=" AND ".join(hidden_where or ["true"]))
            params = {"n": draw.choice(ids), "ns": draw.choice([draw.sample(ids, 2), None]),
                      "k": draw.choice(values), "q": draw.choice(values),
                      "m": draw.choice([{"id": draw.choice(values), "k": draw.choice(values)},
                                        {}, "text"]),
                      "s": draw.choice(["1", "x", 2]), "l": draw.choice([[0], [1.0], ["x"]]),
                      "rows": [{"i": draw.choice(values), "k": draw.choice(values)}
                               for _ in range(draw.randrange(0, 3))]}
            got = outcome(db, moved, params)
            expected = outcome(db, as_written, params)
            if isinstance(got, str):
                assert got == expected, (moved, params, got, expected)
            elif isinstance(expected, str):
                fewer += 1
            else:
                assert got == expected, (moved, as_written, params, got, expected)
                compared += 1
        db.close()
    assert compared > 300, (compared, fewer)



# A key that fails in every context, each with its plain form: the statements fail where their
# plain forms fail, and nothing is written.
FAILING_CONTEXT_FORMS = [
    ("OPTIONAL MATCH (p:P:Q {id: toInteger($m)}) RETURN p.id AS v",
     "OPTIONAL MATCH (p:P:Q) WHERE [p.id][0] = toInteger($m) RETURN p.id AS v"),
    ("MATCH (p:P:Q {id: toInteger($m)}) RETURN count(*) AS v",
     "MATCH (p:P:Q) WHERE [p.id][0] = toInteger($m) RETURN count(*) AS v"),
    ("MATCH (p:P:Q) WHERE p.k = $k AND p.id = toInteger($m) RETURN count(*) AS v",
     "MATCH (p:P:Q) WHERE [p.k][0] = $k AND [p.id][0] = toInteger($m) RETURN count(*) AS v"),
    ("MATCH (p:P:Q) WHERE id(p) = 1 - $s RETURN p.id AS v",
     "MATCH (p:P:Q) WHERE [id(p)][0] = 1 - $s RETURN p.id AS v"),
    ("MATCH (r:R) WHERE NOT EXISTS { MATCH (p:P:Q {id: toInteger($m)}) } "
     "CREATE (r)-[:N]->(:Z) RETURN count(*) AS v",
     "MATCH (r:R) WHERE NOT EXISTS { MATCH (p:P:Q) WHERE [p.id][0] = toInteger($m) } "
     "CREATE (r)-[:N]->(:Z) RETURN count(*) AS v"),
    ("MATCH (r:R) WHERE EXISTS { MATCH (p:P:Q {id: toInteger($m)}) } RETURN r.i AS v",
     "MATCH (r:R) WHERE EXISTS { MATCH (p:P:Q) WHERE [p.id][0] = toInteger($m) } RETURN r.i AS v"),
    ("MATCH (r:R) RETURN [(p:P:Q {id: toInteger($m)}) | p.id] AS v",
     "MATCH (r:R) RETURN [(p:P:Q) WHERE [p.id][0] = toInteger($m) | p.id] AS v"),
    ("MERGE (p:P:Q {id: toInteger($m)}) RETURN p.id AS v",
     "MERGE (p:P:Q {id: [toInteger($m)][0]}) RETURN p.id AS v"),
    # The id names a node the second label excludes: a failing key beside it is not reached, as
    # the plain form reaches it on no node where no node carries both (where one does, the one
    # error rule leaves it unreached).
    ("MATCH (p:P:Q {k: 1 - $s, id: 1}) WHERE id(p) = $i RETURN p.id AS v",
     "MATCH (p:P:Q) WHERE [p.k][0] = 1 - $s AND [p.id][0] = 1 AND [id(p)][0] = $i "
     "RETURN p.id AS v"),
]
NOT_REACHED = FAILING_CONTEXT_FORMS[-1][0]


@pytest.mark.parametrize("indexed", [[], [("id",)], [("id",), ("k",)], [("k", "id")]],
                         ids=["none", "single", "two", "composite"])
def test_a_failing_key_fails_in_every_context_as_its_plain_form(indexed):
    """Over :P whose nodes lack the pattern's second label Q but the last, a key that fails
    (`$m` a map) fails the statement as its plain form does, writing nothing, with no error where
    no node carries both labels; its work is at most the plain form's (which reads the label up to
    that node), at both sizes. The lookup found the label's first node, which the second label
    dropped: OPTIONAL MATCH gave a null row, count(*) 0, NOT EXISTS true, and it wrote."""
    for n in (500, 5_000):
        for with_q in (True, False):
            counter = WorkCounter()
            db = counter.db
            with db.begin_write() as tx:
                ids = tx.batch_create_nodes("P", [{"id": i, "k": f"k{i % 7}"} for i in range(n)])
                # A node lacking `id` leaves a composite index without its entry.
                tx.execute("CREATE (:P {k: 'k1'}), (:R {i: 1})")
                if with_q:
                    tx.execute("CREATE (:P:Q {id: 2, k: 'k3'})")
                for properties in indexed:
                    tx.execute(f"CREATE INDEX ON :P({', '.join(properties)})")
            params = {"m": {"a": 1}, "s": "x", "k": "k3", "i": ids[1]}
            for form, plain in FAILING_CONTEXT_FORMS:
                got, expected = outcome(db, form, params), outcome(db, plain, params)
                if form == NOT_REACHED and with_q:
                    assert isinstance(expected, str) and got[0] == [], (form, got, expected)
                else:
                    assert got == expected, (form, indexed, n, with_q, got, expected)
                _, work = counted_outcome(counter, form, params)
                _, plain_work = counted_outcome(counter, plain, params)
                assert work.statements <= plain_work.statements + 12, (form, work, plain_work)
            db.close()
