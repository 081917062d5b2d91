"""Lists nested to the stored-value reader's limit: what a write accepts reads back, by every read
(a property read, a label scan that steps over the property, a count), and one level more is
refused at the write with nothing stored."""

import sys

import pytest

import _tessaryn

# The reader keeps at most 1023 arrays and maps open at once; the one-entry map that tags a value's
# variant takes none. A node's record and its property map take two, so a node property holds
# lists 1021 deep; a relationship's property map alone takes one.
NODE_LIMIT = 1021
REL_LIMIT = 1022
TOO_DEEP = "serialization error (): depth limit exceeded"


def nest(depth):
    value = "leaf"
    for _ in range(depth):
        value = [value]
    return value


@pytest.fixture(autouse=True)
def deep_conversion():
    # The conversion of a parameter recurses per level under the interpreter's recursion limit.
    old = sys.getrecursionlimit()
    sys.setrecursionlimit(max(old, 5000))
    yield
    sys.setrecursionlimit(old)


# Each write of a value `x` with the depth the reader takes for it at most.
WRITES = [
    ("CREATE from a parameter", NODE_LIMIT,
     lambda tx, x: tx.execute("CREATE (:Deep {k: 2, l: $x})", {"x": x})),
    ("SET", NODE_LIMIT,
     lambda tx, x: tx.execute("MATCH (n:Deep {k: 1}) SET n.l = $x", {"x": x})),
    ("SET +=", NODE_LIMIT,
     lambda tx, x: tx.execute("MATCH (n:Deep {k: 1}) SET n += {l: $x}", {"x": x})),
    ("relationship", REL_LIMIT,
     lambda tx, x: tx.execute("MATCH (n:Deep {k: 1}) CREATE (n)-[:R {k: 2, l: $x}]->(n)",
                              {"x": x})),
]
READS = {
    "property": "MATCH (n:Deep) WHERE n.l IS NOT NULL RETURN n.l AS l",
    "relationship": "MATCH (:Deep)-[r:R]->() RETURN r.l AS l",
    "label scan": "MATCH (n:Deep) RETURN n.k AS k ORDER BY k",
    "all nodes": "MATCH (n) RETURN count(n) AS c",
    "relationships": "MATCH ()-[r]->() RETURN r.k AS k",
}


def stored(db):
    return {name: db.query(query) for name, query in READS.items()}


@pytest.mark.parametrize("name,limit,write", WRITES, ids=[w[0] for w in WRITES])
# Past 1024 levels the conversion of the parameter refuses it first (RecursionError).
@pytest.mark.parametrize("over", [-1, 0, 1, 2])
def test_a_value_the_write_accepts_reads_back(db, name, limit, write, over):
    with db.begin_write() as tx:
        tx.execute("CREATE (:Deep {k: 1})")
    before = stored(db)
    value = nest(limit + over)
    if over > 0:
        with db.begin_write() as tx:
            with pytest.raises(_tessaryn.KestrumError) as refused:
                write(tx, value)
            assert str(refused.value) == TOO_DEEP
            # The transaction goes on without the statement.
            tx.execute("CREATE (:Deep {k: 3})")
        after = stored(db)
        assert after["label scan"] == before["label scan"] + [{"k": 3}]
        assert {k: v for k, v in after.items() if k not in ("label scan", "all nodes")} == {
            k: v for k, v in before.items() if k not in ("label scan", "all nodes")}
        return
    with db.begin_write() as tx:
        write(tx, value)
    after = stored(db)
    back = after["relationship" if name == "relationship" else "property"]
    assert len(back) == 1
    assert back[0]["l"] == value
    # Reads that step over the value without building it take the same levels.
    assert after["label scan"] == ([{"k": 1}, {"k": 2}] if name == "CREATE from a parameter"
                                   else [{"k": 1}])
    assert after["all nodes"] == [{"c": 2 if name == "CREATE from a parameter" else 1}]
    assert after["relationships"] == ([{"k": 2}] if name == "relationship" else [])


def test_a_node_stored_as_a_value_keeps_its_properties_readable(db):
    # A node value holds a record and a property map of its own, each a level, and its
    # property's tag takes none, as in a stored property: two levels fewer for its lists.
    with db.begin_write() as tx:
        tx.execute("CREATE (:Inner {l: $x})", {"x": nest(NODE_LIMIT - 2)})
        tx.execute("MATCH (i:Inner) CREATE (:Outer {k: 1, n: i})")
    assert db.query("MATCH (o:Outer) RETURN o.k AS k") == [{"k": 1}]
    assert db.query("MATCH (o:Outer) RETURN o.n.l = $x AS same",
                    {"x": nest(NODE_LIMIT - 2)}) == [{"same": True}]
    with db.begin_write() as tx:
        tx.execute("CREATE (:Inner2 {l: $x})", {"x": nest(NODE_LIMIT - 1)})
        with pytest.raises(_tessaryn.KestrumError, match="^serialization error \\(\\): depth"):
            tx.execute("MATCH (i:Inner2) CREATE (:Outer {k: 2, n: i})")
    assert db.query("MATCH (o:Outer) RETURN o.k AS k") == [{"k": 1}]


def test_a_value_wrapped_in_cypher_to_the_limit_reads_back_and_one_more_is_refused(db):
    with db.begin_write() as tx:
        tx.execute("CREATE (:Deep {k: 1, l: ['leaf']})")
        for _ in range(NODE_LIMIT - 1):
            tx.execute("MATCH (n:Deep) SET n.l = [n.l]")
    with db.begin_write() as tx:
        with pytest.raises(_tessaryn.KestrumError) as refused:
            tx.execute("MATCH (n:Deep) SET n.l = [n.l]")
        assert str(refused.value) == TOO_DEEP
    assert db.query("MATCH (n:Deep) RETURN n.l AS l, n.k AS k") == [{"l": nest(NODE_LIMIT),
                                                                      "k": 1}]
    assert db.query("MATCH (n:Deep) RETURN count(n) AS c") == [{"c": 1}]
