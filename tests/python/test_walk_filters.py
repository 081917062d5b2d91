"""Filters over a variable-length walk: all() and none() over its relationships, or over its path's
nodes, are tested as the walk takes each one, where the planner can prove that the same rows
result (which conjuncts go to the walk, in EXPLAIN); the walk then costs what the inline property
map costs. A pattern comprehension keeps its values, not its pattern's rows. Costs are measured in
a child process (as test_hub_costs does): time as a ratio between two statements, memory as the
growth of the child's peak."""

import json
import subprocess
import sys

import pytest

import _tessaryn
from conftest import measuring_env, within

@pytest.fixture(scope="module")
def connected():
    """Eight nodes, each with a relationship of kind 'a' or 'b' to every other."""
    db = _tessaryn.Database.open_memory()
    db.execute("UNWIND range(0, 7) AS i CREATE (:N {i: i, ok: i % 3 <> 2})")
    db.execute("MATCH (a:N), (b:N) WHERE a <> b CREATE (a)-[:R {kind: CASE WHEN (a.i + b.i) % 3 "
               "= 0 THEN 'a' ELSE 'b' END}]->(b)")
    return db


def walk_line(db, query):
    """The walk lines of the statement's own plan, not of the sub-plans of its pattern
    expressions (each indented under a line ending "run per row:")."""
    plan = db.query("EXPLAIN " + query)[0]["plan"]
    lines, sub_plan_indent = [], None
    for line in plan.split("\n"):
        indent = len(line) - len(line.lstrip())
        if sub_plan_indent is not None and indent > sub_plan_indent:
            continue
        sub_plan_indent = indent if line.endswith("run per row:") else None
        if "Expand" in line and "*" in line:
            lines.append(line)
    return lines


START = "MATCH p = (a:N {i: 0})-[r:R*1..4]->(b) WHERE "


@pytest.mark.parametrize("where, tested", [
    ("all(x IN r WHERE x.kind = 'a')", "each relationship all(x"),
    ("none(x IN r WHERE x.kind = 'b') AND b.i > 0", "each relationship none(x"),
    ("all(x IN relationships(p) WHERE x.kind = a.kind)", "each relationship all(x"),
    ("all(n IN nodes(p) WHERE n.ok)", "each node all(n"),
    ("none(n IN nodes(p) WHERE n.i = $skip)", "each node none(n"),
    # The element under the name of the far node is the element.
    ("all(b IN r WHERE b.kind = 'a')", "each relationship all(b"),
    # Not a conjunct of the WHERE, not all() or none(), or reading what the walk binds.
    ("all(x IN r WHERE x.kind = 'a') OR b.i = 1", None),
    ("any(x IN r WHERE x.kind = 'a')", None),
    ("single(x IN r WHERE x.kind = 'a')", None),
    ("all(x IN r WHERE x.kind = b.kind)", None),
    ("all(x IN r WHERE size(r) > 1)", None),
    ("all(n IN nodes(p) WHERE n.i < length(p))", None),
    ("all(x IN r[1..] WHERE x.kind = 'a')", None),
    ("all(x IN r WHERE [y IN [x] | y.kind] = ['a'])", None),
    ("all(n IN nodes(p) WHERE (n)-->(:N {i: 0}))", None),
])
def test_which_quantifiers_the_walk_tests(connected, where, tested):
    query = START + where + " RETURN b.i AS i"
    line = walk_line(connected, query)
    assert len(line) == 1, line
    if tested is None:
        assert "testing" not in line[0], line
    else:
        assert "testing " + tested in line[0], line
    # Each answers as the test after the walk, which a disjunction keeps there.
    params = {"skip": 3}
    after = START + "(" + where + ") OR false RETURN b.i AS i"
    assert "testing" not in walk_line(connected, after)[0]
    got = sorted(r["i"] for r in connected.query(query, params))
    assert got == sorted(r["i"] for r in connected.query(after, params))


def test_a_walk_under_an_optional_match_is_tested_after_it_one_after_with_during_it(connected):
    query = ("MATCH (a:N {i: 0}) OPTIONAL MATCH (a)-[r:R*1..3]->(b) WITH a, r, b "
             "WHERE all(x IN r WHERE x.kind = 'a') RETURN b.i AS i")
    assert all("testing" not in line for line in walk_line(connected, query)), query
    # After WITH, the walk runs for each row, and its test may read that row's names.
    query = ("MATCH (a:N {i: 0}) WITH a, 'a' AS kind MATCH (a)-[r:R*1..3]->(b) "
             "WHERE all(x IN r WHERE x.kind = kind) RETURN b.i AS i")
    assert "testing each relationship all(x" in walk_line(connected, query)[0]
    after = query.replace(" RETURN", " OR false RETURN")
    assert "testing" not in walk_line(connected, after)[0]
    assert sorted(r["i"] for r in connected.query(query)) == sorted(
        r["i"] for r in connected.query(after))


CHILD = """
import json, sys
import _tessaryn
from memory_child import bound_address_space, measure_checks

setup, checks, runs = json.load(sys.stdin)
db = _tessaryn.Database.open_memory()
for statement in setup:
    db.execute(statement)
bound_address_space()
print(json.dumps(measure_checks(db, checks, runs)))
"""


def measure(setup, checks, runs=3):
    """Each check's rows, the growth of the child's peak while it first runs, and the best time of
    `runs` more runs."""
    done = subprocess.run([sys.executable, "-c", CHILD], input=json.dumps([setup, checks, runs]),
                          capture_output=True, text=True, env=measuring_env(), timeout=600)
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout)


def test_each_quantifier_costs_what_its_inline_form_costs():
    setup = ["UNWIND range(0, 9) AS i CREATE (:N {i: i})",
             "MATCH (a:N), (b:N) WHERE a <> b CREATE (a)-[:R {kind: CASE WHEN a.i < b.i "
             "THEN 'a' ELSE 'b' END}]->(b)",
             "MATCH (n:N) SET n.ok = true"]
    walk = "MATCH p = (a:N)-[r:R*1..7]->(b) "
    tail = " RETURN count(*) AS c, sum(b.i) AS s"
    got = measure(setup, {
        "inline": "MATCH p = (a:N)-[r:R*1..7 {kind: 'a'}]->(b)" + tail,
        "all": walk + "WHERE all(x IN r WHERE x.kind = 'a')" + tail,
        "none": walk + "WHERE none(x IN r WHERE x.kind = 'b')" + tail,
        "relationships": walk + "WHERE all(x IN relationships(p) WHERE x.kind = 'a')" + tail,
        "nodes": walk + "WHERE all(x IN relationships(p) WHERE x.kind = 'a') "
                 "AND all(n IN nodes(p) WHERE n.ok)" + tail,
    })
    for name in ("all", "none", "relationships", "nodes"):
        assert got[name]["rows"] == got["inline"]["rows"], (name, got)
        assert within(got[name]["seconds"], got["inline"]["seconds"], 5), (name, got)


def test_a_pattern_comprehension_holds_its_values_not_its_rows():
    # Eight nodes on a ring, each also joined to the node two further on: 90,146 trails of two
    # or more relationships leave node 0.
    setup = ["UNWIND range(0, 7) AS i CREATE (:N {i: i, x: 1})",
             "MATCH (a:N), (b:N) WHERE b.i = (a.i + 1) % 8 OR b.i = (a.i + 2) % 8 "
             "CREATE (a)-[:R]->(b)"]
    got = measure(setup, {
        "comprehension": "MATCH (a:N {i: 0}) RETURN size([(a)-[*2..]-({x: 1}) | 1]) AS n",
        "match": "MATCH (a:N {i: 0})-[*2..]-(b {x: 1}) RETURN count(b) AS n",
    }, runs=0)
    assert got["comprehension"]["rows"] == got["match"]["rows"], got
    assert got["comprehension"]["rows"] == [{"n": 90_146}], got
    assert got["comprehension"]["grown_mb"] < 64, got


def dead_end_graph(first_to_last):
    """a -[k: 1]-> m -[k: 1]-> t:T, and a dead end a -[k: 's']-> d whose `i` is a text too; the
    nodes and relationships created in one order or the other."""
    db = _tessaryn.Database.open_memory()
    nodes = ["CREATE (:X {i: 0})", "CREATE (:X {i: 1})", "CREATE (:T {i: 3})", "CREATE (:X {i: 's'})"]
    rels = ["MATCH (a {i: 0}), (m {i: 1}) CREATE (a)-[:R {k: 1}]->(m)",
            "MATCH (m {i: 1}), (t {i: 3}) CREATE (m)-[:R {k: 1}]->(t)",
            "MATCH (a {i: 0}), (d {i: 's'}) CREATE (a)-[:R {k: 's'}]->(d)"]
    step = 1 if first_to_last else -1
    for statement in nodes[::step] + rels[::step]:
        db.execute(statement)
    return db


@pytest.mark.parametrize("first_to_last", [True, False])
@pytest.mark.parametrize("query, answer", [
    # The dead end is shorter than the lower bound, fails the end's label, or is dropped at an
    # earlier element: its error belongs to no row.
    ("MATCH (a {i: 0})-[r*2..2]->(b) WHERE all(x IN r WHERE x.k - 1 >= 0) RETURN b.i", [3]),
    ("MATCH (a {i: 0})-[r*]->(b:T) WHERE all(x IN r WHERE x.k - 1 >= 0) RETURN b.i", [3]),
    ("MATCH p = (a {i: 0})-[*]->(b:T) WHERE none(n IN nodes(p) WHERE n.i - 1 > 5) RETURN b.i",
     [3]),
    ("MATCH (a {i: 0})-[r*]->(b) WHERE all(x IN r WHERE x.k - 1 >= 0) AND b.i = 3 RETURN b.i",
     [3]),
    ("MATCH p = (a {i: 0})-[*]->(b) WHERE all(n IN nodes(p) WHERE n.i - 1 > 0) RETURN b.i", []),
    # More pattern after the walk: the dead end makes no row and raises nothing.
    ("MATCH (a {i: 0})-[r*]->(b)-[:R]->(c) WHERE all(x IN r WHERE x.k - 1 >= 0) RETURN c.i", [3]),
    # A row that meets the error fails the statement, as the test after the walk does.
    ("MATCH (a {i: 0})-[r*]->(b) WHERE all(x IN r WHERE x.k - 1 >= 0) RETURN b.i", None),
    ("MATCH p = (a {i: 0})-[*]->(b) WHERE none(n IN nodes(p) WHERE n.i - 1 > 5) RETURN b.i",
     None),
])
def test_a_test_during_the_walk_raises_only_for_its_rows(first_to_last, query, answer):
    db = dead_end_graph(first_to_last)
    assert any("testing each" in line for line in walk_line(db, query))
    if answer is None:
        with pytest.raises(Exception, match="cannot apply `-` to String and Integer"):
            db.query(query)
    else:
        assert sorted(row["b.i" if "b.i" in row else "c.i"] for row in db.query(query)) == answer
