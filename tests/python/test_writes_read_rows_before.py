"""A pattern expression that a write evaluates per row (a CREATE's or MERGE's properties, ON CREATE
and ON MATCH items, SET, DELETE) reads the graph as the rows before it left it, with an index on
its key or without, whatever the size of the label: a probe of the label kept for the statement's
rows reads the label again once a row has written what it read of it. The cells of each write
clause; a seeded differential of the keyed forms in the writes and in the clauses after them,
against a plain model of the graph; the work of the writes whose probes stay."""

import random

import pytest

import _tessaryn

ROWS = "UNWIND range(1, 6) AS i "
# Each write clause, writing the value under test as c of the row's node or relationship, and the
# query that reads the stored values back in row order.
CLAUSES = {
    "CREATE node map": (ROWS + "CREATE (:X {i: i, c: $e})",
                        "MATCH (n:X) WHERE n.i IS NOT NULL RETURN n.c AS c ORDER BY n.i"),
    "CREATE relationship map": (ROWS + "CREATE (n:X {i: i})-[:R {c: $e}]->(:Y)",
                                "MATCH (n:X)-[r:R]->() RETURN r.c AS c ORDER BY n.i"),
    "MERGE node map": (ROWS + "MERGE (:X {i: i, c: $e})",
                       "MATCH (n:X) WHERE n.i IS NOT NULL RETURN n.c AS c ORDER BY n.i"),
    "MERGE relationship": (ROWS + "MERGE (n:X {i: i})-[:R {c: $e}]->(y:Y {i: i})",
                           "MATCH (n:X)-[r:R]->() RETURN r.c AS c ORDER BY n.i"),
    "ON CREATE SET": (ROWS + "MERGE (n:X {i: i}) ON CREATE SET n.c = $e",
                      "MATCH (n:X) WHERE n.i IS NOT NULL RETURN n.c AS c ORDER BY n.i"),
    # The nodes are there: each row marks its own, and the next finds it marked.
    "ON MATCH SET": ("UNWIND range(1, 6) AS i CREATE (:X {j: i}) WITH count(*) AS made " + ROWS
                     + "MERGE (n:X {j: i}) ON MATCH SET n.i = i, n.c = $e",
                     "MATCH (n:X) WHERE n.i IS NOT NULL RETURN n.c AS c ORDER BY n.i"),
    "SET": ("UNWIND range(1, 6) AS i CREATE (:X {j: i}) WITH count(*) AS made "
            "MATCH (n:X) WHERE n.j IS NOT NULL WITH n ORDER BY n.j WITH n, n.j AS i "
            "SET n += {i: i, c: $e}",
            "MATCH (n:X) WHERE n.i IS NOT NULL RETURN n.c AS c ORDER BY n.i"),
}
EXPRESSIONS = {
    "comprehension": ("size([(m:X {i: i - 1}) | m])", [0, 1, 1, 1, 1, 1]),
    "EXISTS": ("EXISTS { MATCH (m:X) WHERE m.i = i - 1 }", [False] + [True] * 5),
}


@pytest.mark.parametrize("clause", CLAUSES)
@pytest.mark.parametrize("expression", EXPRESSIONS)
def test_each_row_reads_what_the_rows_before_it_wrote(clause, expression):
    write, read = CLAUSES[clause]
    text, expected = EXPRESSIONS[expression]
    for indexed in (False, True):
        for others in (0, 5, 60):
            db = _tessaryn.Database.open_memory()
            try:
                with db.begin_write() as tx:
                    if indexed:
                        tx.create_index("X", "i")
                    tx.batch_create_nodes("X", [{"o": o} for o in range(others)])
                db.execute(write.replace("$e", text))
                got = [row["c"] for row in db.query(read)]
                assert got == expected, (indexed, others)
            finally:
                db.close()


# ---- the differential --------------------------------------------------------------------------
#
# A model of the graph: nodes in id order (dicts of labels and properties), relationships (source,
# target, type, properties). Keys are integers or missing; `=` holds between two of the same kind.

SEEDS = range(10)


def same(a, b):
    return a is not None and b is not None and type(a) is type(b) and a == b


class Model:
    def __init__(self):
        self.nodes = []
        self.rels = []

    def create(self, labels, props):
        node = {"labels": set(labels), "props": dict(props)}
        self.nodes.append(node)
        return node

    def of(self, label):
        return [n for n in self.nodes if not label or label in n["labels"]]

    def matching(self, label, props):
        return [n for n in self.of(label)
                if all(same(n["props"].get(k), v) for k, v in props.items())]

    def merge(self, label, props):
        """MERGE's nodes: every node that matches, in id order, or a new one."""
        return self.matching(label, props) or [self.create([label], props)]

    def delete(self, node):
        self.nodes = [n for n in self.nodes if n is not node]
        self.rels = [r for r in self.rels if r[0] is not node and r[1] is not node]

    def state(self):
        def shown(node):
            return sorted(node["labels"]), sorted(node["props"].items())
        return (sorted(repr(shown(n)) for n in self.nodes),
                sorted(repr((shown(a)[1], t, sorted(p.items()), shown(b)[1]))
                       for a, b, t, p in self.rels))


def stored_state(db):
    nodes = db.query("MATCH (n) RETURN labels(n) AS l, properties(n) AS p")
    rels = db.query("MATCH (a)-[r]->(b) RETURN properties(a) AS a, type(r) AS t, "
                    "properties(r) AS r, properties(b) AS b")
    return (sorted(repr((sorted(n["l"]), sorted(n["p"].items()))) for n in nodes),
            sorted(repr((sorted(r["a"].items()), r["t"], sorted(r["r"].items()),
                         sorted(r["b"].items()))) for r in rels))


def plus(v, d):
    return None if v is None else v + d


# The keyed pattern expressions: text over the label L and the key value V, whether it gives a
# Boolean, and its value in the model.
def count_keyed(g, label, v):
    return sum(1 for n in g.of(label) if same(n["props"].get("k"), v))


FORMS = {
    "comprehension": ("size([(m:L {k: V}) | m])", False, count_keyed),
    "comprehension, where": ("size([(m:L) WHERE m.k = V | m.k])", False, count_keyed),
    "count of an IN list": (
        "size([(m:L) WHERE m.k IN [V, V + 2] | 1])", False,
        lambda g, label, v: sum(1 for n in g.of(label) if same(n["props"].get("k"), v)
                                or same(n["props"].get("k"), plus(v, 2)))),
    # The rows write c: the key's nodes are tested again.
    "key beside a test": (
        "size([(m:L) WHERE m.k = V AND m.c IS NULL | m])", False,
        lambda g, label, v: sum(1 for n in g.of(label)
                                if same(n["props"].get("k"), v) and "c" not in n["props"])),
    "two keys": (
        "size([(m:L {k: V, c: 0}) | m])", False,
        lambda g, label, v: sum(1 for n in g.of(label)
                                if same(n["props"].get("k"), v) and same(n["props"].get("c"), 0))),
    "pattern predicate": (
        "(:L {k: V})-[:R]->()", True,
        lambda g, label, v: any(same(a["props"].get("k"), v) and label in a["labels"]
                                and t == "R" for a, _b, t, _p in g.rels)),
    "EXISTS": ("EXISTS { MATCH (m:L) WHERE m.k = V }", True,
               lambda g, label, v: count_keyed(g, label, v) > 0),
    "EXISTS over every node": ("EXISTS { MATCH (m) WHERE m.k = V }", True,
                               lambda g, _label, v: count_keyed(g, "", v) > 0),
}


def expression(form, label, key, as_int=False, as_bool=False):
    text, boolean, value = FORMS[form]
    text = text.replace("V", key).replace(":L", ":" + label)
    if as_int and form == "pattern predicate":
        text = f"EXISTS {{ {text} }}"  # SET takes no bare pattern
    if as_int and boolean:
        return f"CASE WHEN {text} THEN 1 ELSE 0 END", lambda g, v: int(value(g, label, v))
    if as_bool and not boolean:
        return f"{text} > 0", lambda g, v: value(g, label, v) > 0
    return text, lambda g, v: value(g, label, v)


ROW = "UNWIND range(0, size($xs) - 1) AS j WITH j, $xs[j] AS i "


# Each write: (statement, run on the model) for a form and the key's offset `d`; the model's run
# takes the graph and the row values and returns the rows the statement returns.
def create_node(form, d):
    e, f = expression(form, "X", f"i + {d}")

    def run(g, xs):
        for j, i in enumerate(xs):
            g.create(["X"], {"k": i, "j": j, "c": f(g, i + d)})
    return ROW + f"CREATE (n:X {{k: i, j: j, c: {e}}})", run


def create_relationship(form, d):
    e, f = expression(form, "X", f"i + {d}")

    def run(g, xs):
        for j, i in enumerate(xs):
            n = g.create(["X"], {"k": i, "j": j})
            g.rels.append((n, n, "R", {"c": f(g, i + d)}))
    return ROW + f"CREATE (n:X {{k: i, j: j}})-[:R {{c: {e}}}]->(n)", run


def merge_node(form, d):
    e, f = expression(form, "X", f"i + {d}")

    def run(g, xs):
        for i in xs:
            g.merge("X", {"k": i, "c": f(g, i + d)})
    return ROW + f"MERGE (n:X {{k: i, c: {e}}})", run


def merge_relationship(form, d):
    e, f = expression(form, "X", f"i + {d}")

    def run(g, xs):
        merged = [(n, i) for i in xs for n in g.merge("X", {"k": i})]
        for n, i in merged:
            c = f(g, i + d)
            if not any(a is n and b is n and t == "R" and same(p.get("c"), c)
                       for a, b, t, p in g.rels):
                g.rels.append((n, n, "R", {"c": c}))
    return ROW + f"MERGE (n:X {{k: i}}) MERGE (n)-[:R {{c: {e}}}]->(n)", run


def merge_items(label, on_create, on_match):
    """MERGE of X by the row's key with ON CREATE and ON MATCH items, whose expression reads
    `label`: each of `on_create` and `on_match` is (the items, with E for the expression; their
    effect on the model's node, given the row's j and the expression's value), or None."""
    def write(form, d):
        e, f = expression(form, label, f"i + {d}")

        def run(g, xs):
            for j, i in enumerate(xs):
                found = g.matching("X", {"k": i})
                items = on_match if found else on_create
                for n in found or [g.create(["X"], {"k": i})]:
                    if items:
                        items[1](n, j, lambda: f(g, i + d))
        clauses = "".join(f" ON {kind} SET {items[0].replace('E', e)}"
                          for kind, items in (("CREATE", on_create), ("MATCH", on_match)) if items)
        return ROW + "MERGE (n:X {k: i})" + clauses, run
    write.__name__ = "MERGE" + "".join(
        f" ON {kind} SET {items[0]}" for kind, items in (("CREATE", on_create), ("MATCH", on_match))
        if items)
    return write


def set_c_and_j(n, j, value):
    n["props"]["c"] = value()
    n["props"]["j"] = j


def set_c_and_move_key(n, _j, value):
    n["props"]["c"] = value()
    n["props"]["k"] += 10


def set_key(item):
    """SET of each node's key by `item`, a property or a map item around the value."""
    def write(form, d):
        e, f = expression(form, "X", f"n.k + {d}", as_int=True)

        def run(g, _xs):
            for n in g.of("X"):
                n["props"]["k"] = f(g, plus(n["props"].get("k"), d))
        return "MATCH (n:X) SET " + item.replace("E", e), run
    write.__name__ = "SET " + item
    return write


def delete(form, d):
    e, f = expression(form, "X", f"n.k + {d}", as_bool=True)

    def run(g, _xs):
        for n in [n for n in g.of("X") if f(g, plus(n["props"].get("k"), d))]:
            g.delete(n)
    return f"MATCH (n:X) DETACH DELETE CASE WHEN {e} THEN n END", run


def read_after_create(form, d):
    e, f = expression(form, "X", f"i + {d}")

    def run(g, xs):
        for j, i in enumerate(xs):
            g.create(["X"], {"k": i, "j": j})
        return [{"j": j, "c": f(g, i + d)} for j, i in enumerate(xs)]
    return ROW + f"CREATE (n:X {{k: i, j: j}}) WITH n, i RETURN n.j AS j, {e} AS c", run


def match_after_create(_form, d):
    def run(g, xs):
        for j, i in enumerate(xs):
            g.create(["X"], {"k": i, "j": j})
        return [{"j": j, "c": count_keyed(g, "X", i + d)} for j, i in enumerate(xs)]
    return (ROW + f"CREATE (n:X {{k: i, j: j}}) WITH n, i OPTIONAL MATCH (m:X {{k: i + {d}}}) "
            "RETURN n.j AS j, count(m) AS c", run)


WRITES = [
    create_node, create_relationship, merge_node, merge_relationship,
    merge_items("X", ("n.c = E, n.j = j", set_c_and_j), None),
    merge_items("X", None, ("n.c = E, n.k = n.k + 10", set_c_and_move_key)),
    # ON MATCH gives the found node the label that ON CREATE's expression reads.
    merge_items("Z", ("n.c = E", lambda n, _j, value: n["props"].update(c=value())),
                ("n:Z", lambda n, _j, _value: n["labels"].add("Z"))),
    set_key("n.k = E"), set_key("n += {k: E}"), delete, read_after_create, match_after_create,
]


def setup(rng, size, indexed):
    """A graph of `size` X nodes (some also Z, some without a key, some joined by R), a few Y
    nodes with keys, on a database and in the model. Indexed: X on k, or on (k, s), which the
    nodes the writes make lack, and Z on k."""
    g = Model()
    db = _tessaryn.Database.open_memory()
    with db.begin_write() as tx:
        if indexed:
            if rng.random() < 0.5:
                tx.create_index("X", "k")
            else:
                tx.create_composite_index("X", ["k", "s"])
            tx.create_index("Z", "k")
    specs = []
    for s in range(size):
        props = {"s": s}
        if rng.random() < 0.8:
            props["k"] = rng.randrange(6)
        specs.append({"p": props, "z": rng.random() < 0.2})
        g.create(["X", "Z"] if specs[-1]["z"] else ["X"], props)
    db.execute("UNWIND $specs AS spec CREATE (n:X) SET n = spec.p "
               "WITH n, spec WHERE spec.z SET n:Z", {"specs": specs})
    rels = [[rng.randrange(size), rng.randrange(size)] for _ in range(size // 3)] if size else []
    db.execute("UNWIND $rels AS r MATCH (a:X {s: r[0]}), (b:X {s: r[1]}) CREATE (a)-[:R]->(b)",
               {"rels": rels})
    for a, b in rels:
        g.rels.append((g.nodes[a], g.nodes[b], "R", {}))
    ys = [rng.randrange(6) for _ in range(3)]
    db.execute("UNWIND $ys AS k CREATE (:Y {k: k})", {"ys": ys})
    for k in ys:
        g.create(["Y"], {"k": k})
    return db, g


@pytest.mark.parametrize("seed", SEEDS)
def test_keyed_forms_in_writes_agree_with_a_model(seed):
    rng = random.Random(seed)
    for write in WRITES:
        for form in FORMS:
            size = rng.choice([0, 5, 60])
            indexed = rng.random() < 0.5
            d = rng.choice([-1, 0, 1, 2])
            xs = [rng.randrange(-1, 7) for _ in range(rng.randrange(9))]
            statement, run = write(form, d)
            db, g = setup(rng, size, indexed)
            try:
                rows = db.execute(statement, {"xs": xs})
                expected = run(g, xs)
                where = (write.__name__, form, size, indexed, d, xs, statement)
                if expected is not None:
                    assert sorted(map(repr, rows)) == sorted(map(repr, expected)), where
                assert stored_state(db) == g.state(), where
            finally:
                db.close()


# ---- what the probes of a write cost -----------------------------------------------------------
#
# A write keeps the probe of a label it does not write for all its rows, and of a label of which
# it writes no property the probe reads, and looks up through the index a label it writes: its SQL
# work is that of the same expression read plus that of the write without it, at 2,000 and at
# 20,000 nodes. (A label whose nodes or keys the statement writes and no index serves is read
# again at each row after such a write, as a scan would read it.)

COUNTED_ROWS = 200
KEYED = "size([(p:P {k: x}) | p.age])"
ROWS_OF_Q = "MATCH (q:Q) WITH q.k AS x "
WRITE_COSTS = {
    # form: (the form, the write without the expression, whether P carries an index on k)
    "another label": (ROWS_OF_Q + f"CREATE (:Y {{c: {KEYED}}})",
                      ROWS_OF_Q + "CREATE (:Y {c: x})", False),
    "its own label, indexed": (ROWS_OF_Q + f"CREATE (:P {{k: -1 - x, c: {KEYED}}})",
                               ROWS_OF_Q + "CREATE (:P {k: -1 - x, c: x})", True),
    "SET of another property of its own label": (
        ROWS_OF_Q + f"MATCH (n:P {{k: x}}) SET n.c = {KEYED}",
        ROWS_OF_Q + "MATCH (n:P {k: x}) SET n.c = x", False),
    "ON CREATE, its own label, indexed": (
        ROWS_OF_Q + f"MERGE (n:P {{k: -1 - x}}) ON CREATE SET n.c = {KEYED}",
        ROWS_OF_Q + "MERGE (n:P {k: -1 - x}) ON CREATE SET n.c = x", True),
}


@pytest.mark.parametrize("form", WRITE_COSTS)
def test_a_write_keeps_the_probes_no_write_of_it_spoils(form):
    from costs import WorkCounter

    statement, plain, indexed = WRITE_COSTS[form]
    for nodes in (2_000, 20_000):
        counter = WorkCounter()
        with counter.db.begin_write() as tx:
            tx.batch_create_nodes("P", [{"k": i, "age": i % 90} for i in range(nodes)])
            tx.batch_create_nodes("Q", [{"k": i * 7 % 2_000} for i in range(COUNTED_ROWS)])
            if indexed:
                tx.create_index("P", "k")

        def written(text):
            def run():
                with counter.db.begin_write() as tx:
                    tx.execute(text)
                    tx.rollback()
            return counter.work(run)[1]

        _, read = counter.work(lambda: counter.db.query(ROWS_OF_Q + f"RETURN {KEYED} AS c"))
        bound, work = written(plain), written(statement)
        assert work.statements <= 1.25 * (read.statements + bound.statements), (nodes, work, read)
        assert work.steps <= 1.25 * (read.steps + bound.steps), (nodes, work, read)
        counter.db.close()


# ---- what a probe of the label a write writes costs per row ------------------------------------
#
# Each row finds the node the row before it wrote (or, at the first row, one of the nodes there
# before): the probe places the nodes the statement wrote instead of reading the label again, so
# a row costs the same at 1,000 and at 10,000 nodes, without an index on the key or with a
# composite one that the written nodes lack the later property of. Per row: the work of the
# statement over LONG rows less that over SHORT rows.

SHORT, LONG = 10, 40
OWN_LABEL = {
    # form: (the statement over $n rows, the stored c of each row, by the row's i)
    "comprehension": ("UNWIND range(0, $n - 1) AS i "
                      "CREATE (:P {k: -1 - i, i: i, c: size([(m:P {k: -i}) | m])})",
                      lambda i: 1),
    "EXISTS": ("UNWIND range(0, $n - 1) AS i "
               "CREATE (:P {k: -1 - i, i: i, c: EXISTS { MATCH (m:P) WHERE m.k = -i }})",
               lambda i: True),
    # The relationship of the row before is written by the statement too.
    "pattern predicate": ("UNWIND range(0, $n - 1) AS i "
                          "CREATE (n:P {k: -1 - i, i: i, c: EXISTS { (:P {k: -i})-[:R]->() }})"
                          "-[:R]->(n)",
                          lambda i: i > 0),
    # Each row moves its node's key to where the next row looks.
    "SET of the key": ("MATCH (n:P) WHERE 0 <= n.k < $n WITH n ORDER BY n.k "
                       "SET n += {i: n.k, k: -1 - n.k, c: size([(m:P {k: -n.k}) | m])}",
                       lambda i: 1),
    "MERGE": ("UNWIND range(0, $n - 1) AS i "
              "MERGE (n:P {k: -1 - i}) ON CREATE SET n.i = i, n.c = size([(m:P {k: -i}) | m])",
              lambda i: 1),
}


@pytest.mark.parametrize("form", OWN_LABEL)
@pytest.mark.parametrize("composite", [False, True], ids=["no index", "composite index"])
def test_a_probe_of_a_written_label_costs_each_row_alike(form, composite):
    from costs import WorkCounter

    statement, stored = OWN_LABEL[form]
    per_row = {}
    for nodes in (1_000, 10_000):
        counter = WorkCounter()
        with counter.db.begin_write() as tx:
            tx.batch_create_nodes("P", [{"k": i, "s": i} for i in range(nodes)])
            if composite:
                tx.create_composite_index("P", ["k", "s"])

        def written(rows):
            def run():
                with counter.db.begin_write() as tx:
                    tx.execute(statement, {"n": rows})
                    got = tx.query("MATCH (n:P) WHERE n.i IS NOT NULL RETURN n.i AS i, n.c AS c "
                                   "ORDER BY i")
                    tx.rollback()
                return got
            return counter.work(run)

        (short_rows, short), (long_rows, long) = written(SHORT), written(LONG)
        for rows, got in ((SHORT, short_rows), (LONG, long_rows)):
            assert got == [{"i": i, "c": stored(i)} for i in range(rows)], (nodes, rows)
        per_row[nodes] = (long.statements - short.statements, long.steps - short.steps)
        counter.db.close()
    small, large = per_row[1_000], per_row[10_000]
    assert large[0] <= 1.2 * small[0] and large[1] <= 1.2 * small[1], per_row


def test_a_probe_reads_its_label_again_when_more_was_written_than_it():
    # Between the probe's runs at rows 2 and 1,199 the statement writes more nodes than a scan part
    # and than the label held: the probe reads the label again rather than each node written.
    db = _tessaryn.Database.open_memory()
    try:
        db.execute("UNWIND range(0, 1199) AS i CREATE (:X {k: i, c: CASE WHEN i IN [0, 1, 2, 1199] "
                   "THEN size([(m:X {k: i - 1}) | m]) END})")
        got = db.query("MATCH (n:X) WHERE n.c IS NOT NULL RETURN n.k AS k, n.c AS c ORDER BY k")
        assert got == [{"k": 0, "c": 0}, {"k": 1, "c": 1}, {"k": 2, "c": 1}, {"k": 1199, "c": 1}]
    finally:
        db.close()
