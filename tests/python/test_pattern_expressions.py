"""Pattern predicates, EXISTS and pattern comprehensions on graphs made with CREATE: patterns run
for each row from what the row binds, variable-length patterns with property maps, variables
that are null after OPTIONAL MATCH, outer variables read inside EXISTS, subqueries with their own
LIMIT, DISTINCT and ORDER BY, comprehensions reading the outer row; and, on a generated graph,
the four ways of asking whether a pattern matches agreeing with each other and with MATCH."""

import random

import pytest

import _tessaryn

PEOPLE = (
    "CREATE (ann:Person {name: 'Ann', age: 30}), (bo:Person {name: 'Bo', age: 40}), "
    "(cy:Person {name: 'Cy', age: 50}), (dee:Person {name: 'Dee', age: 60}), "
    "(ann)-[:KNOWS {since: 2020}]->(bo), (ann)-[:KNOWS {since: 2021}]->(cy), "
    "(bo)-[:KNOWS {since: 2019}]->(cy), (cy)-[:KNOWS {since: 2020}]->(ann)"
)

NAMES = " RETURN p.name AS n ORDER BY n"

ROWS = [
    # Pattern predicates, as they are and negated.
    ("MATCH (p:Person) WHERE (p)-[:KNOWS]->()" + NAMES, ["Ann", "Bo", "Cy"]),
    ("MATCH (p:Person) WHERE NOT (p)-[:KNOWS]->()" + NAMES, ["Dee"]),
    ("MATCH (p:Person) WHERE (p)-[:KNOWS]->(:Person {name: 'Cy'})" + NAMES, ["Ann", "Bo"]),
    ("MATCH (p:Person) WHERE (p)<-[:KNOWS]-({age: 30})" + NAMES, ["Bo", "Cy"]),
    # A variable-length property map filters every hop: only Ann and Cy start a 2020 chain.
    ("MATCH (p:Person) WHERE (p)-[:KNOWS*1..2 {since: 2020}]->()" + NAMES, ["Ann", "Cy"]),
    # Zero hops reach the start node itself.
    ("MATCH (p:Person) WHERE (p)-[:KNOWS*0..1]->(p)" + NAMES, ["Ann", "Bo", "Cy", "Dee"]),
    ("MATCH (p:Person) WHERE (p)-[:KNOWS*1..1]->(p)" + NAMES, []),
    # Both ends bound by the row.
    ("MATCH (p:Person), (q:Person {name: 'Ann'}) WHERE (p)-[:KNOWS*2..2]->(q)" + NAMES,
     ["Ann", "Bo"]),
    # A node variable that OPTIONAL MATCH left null matches nothing.
    ("MATCH (p:Person {name: 'Dee'}) OPTIONAL MATCH (p)-[:KNOWS]->(x) WITH p, x "
     "WHERE NOT (x)-[:KNOWS]->()" + NAMES, ["Dee"]),
    # A node held as a value (not as a matched variable's columns) is matched by its id.
    ("MATCH (p:Person) WITH p ORDER BY p.name WITH head(collect(p)) AS p "
     "WHERE (p)-[:KNOWS]->()" + NAMES, ["Ann"]),
    # A relationship the row binds is checked, not searched for.
    ("MATCH (p:Person)-[r:KNOWS]->(q) WHERE (q)<-[r]-(p) AND r.since = 2019" + NAMES, ["Bo"]),
    ("MATCH (p:Person)-[r:KNOWS]->(q) WHERE (q)-[r]->(p)" + NAMES, []),
    # EXISTS over patterns: its WHERE reads the outer row's variables.
    ("MATCH (p:Person), (o:Person) WHERE EXISTS { (p)-[:KNOWS]->(x) WHERE x.name = o.name } "
     "RETURN p.name + '>' + o.name AS n ORDER BY n", ["Ann>Bo", "Ann>Cy", "Bo>Cy", "Cy>Ann"]),
    ("MATCH (p:Person) WHERE EXISTS { (p)-[:KNOWS]->(x), (x)-[:KNOWS]->(p) }" + NAMES,
     ["Ann", "Cy"]),
    # EXISTS subqueries, with the row's variables in their WHERE and their own row operators.
    ("MATCH (p:Person) WHERE EXISTS { MATCH (p)-[:KNOWS]->(q) WHERE q.age > p.age + 15 }"
     + NAMES, ["Ann"]),
    ("MATCH (p:Person) WHERE EXISTS { MATCH (p)-[:KNOWS]->(q) RETURN q LIMIT 1 }" + NAMES,
     ["Ann", "Bo", "Cy"]),
    ("MATCH (p:Person) WHERE EXISTS { MATCH (p)-[:KNOWS]->(q) RETURN q.name AS x ORDER BY x "
     "SKIP 1 }" + NAMES, ["Ann"]),
    ("MATCH (p:Person) WHERE EXISTS { MATCH (p)-[:KNOWS]->(q) RETURN DISTINCT p }" + NAMES,
     ["Ann", "Bo", "Cy"]),
    ("MATCH (p:Person) WHERE NOT EXISTS { MATCH (p)<-[:KNOWS]-(q) RETURN q LIMIT 0 }" + NAMES,
     ["Ann", "Bo", "Cy", "Dee"]),
]


@pytest.fixture
def people(db):
    db.execute(PEOPLE)
    return db


@pytest.mark.parametrize("query, names", ROWS, ids=[r[0] for r in ROWS])
def test_selected_rows(people, query, names):
    assert [row["n"] for row in people.query(query)] == names


COMPREHENSIONS = [
    # One list per row, empty (never null) without a match.
    ("MATCH (p:Person) RETURN p.name AS n, [(p)-[:KNOWS]->(q) | q.name] AS v ORDER BY n",
     [["Bo", "Cy"], ["Cy"], ["Ann"], []]),
    # WHERE, and a map expression reading the outer row.
    ("MATCH (p:Person) RETURN p.name AS n, "
     "[(p)-[r:KNOWS]->(q) WHERE r.since >= 2020 | p.name + '>' + q.name] AS v ORDER BY n",
     [["Ann>Bo", "Ann>Cy"], [], ["Cy>Ann"], []]),
    # The outer row's own column under a name the pattern binds is the pattern's.
    ("MATCH (p:Person), (q:Person {name: 'Dee'}) RETURN p.name AS n, "
     "[(p)-[:KNOWS]->(q2) | q.name + '/' + q2.name] AS v ORDER BY n",
     [["Dee/Bo", "Dee/Cy"], ["Dee/Cy"], ["Dee/Ann"], []]),
    # A path variable before the pattern.
    ("MATCH (p:Person) RETURN p.name AS n, [x = (p)-[:KNOWS*1..2]->() | length(x)] AS v "
     "ORDER BY n", [[1, 2, 1, 2], [1, 2], [1, 2, 2], []]),
    # Nodes unwound from a list reach the sub-plan with their labels and properties.
    ("MATCH (p:Person) WITH collect(p) AS ps UNWIND ps AS p "
     "RETURN p.name AS n, [(p:Person {age: p.age})-[:KNOWS]->(q) | q.age] AS v ORDER BY n",
     [[40, 50], [50], [30], []]),
]


@pytest.mark.parametrize("query, lists", COMPREHENSIONS, ids=[c[0] for c in COMPREHENSIONS])
def test_comprehensions(people, query, lists):
    assert [sorted(row["v"]) for row in people.query(query)] == [sorted(v) for v in lists]


def test_sub_runs_have_no_depth_check_and_report_their_errors(people):
    # 70 hops is over the statement's traversal depth, which does not reach a sub-run.
    rows = people.query("MATCH (a:Person {name: 'Ann'}) RETURN [(a)-[:KNOWS*1..70]->(x) | x] AS xs")
    assert len(rows[0]["xs"]) == 8
    with pytest.raises(_tessaryn.ParseError, match="cannot apply `\\+` to String and Integer"):
        people.query("MATCH (p:Person) WHERE EXISTS { MATCH (p)-[:KNOWS]->(q) "
                     "WHERE q.name + 1 > 0 } RETURN p")


# ---- the four forms of one question on a generated graph ----

SHAPES = [
    "(n)-[:X]->()",
    "(n)<-[:X]-()",
    "(n)-[:X]-()",
    "(n)-[:X|Y]->(:B)",
    "(n)-[:Y]->({v: 2})",
    "(n)-[:X]->(m)",
    "(n)<-[:Y]-(m)",
    "(n)-->(m)",
    "(n)-[:X]->()-[:Y]->(m)",
    "(n)-[:X*1..2]->()",
    "(n)-[:X*1..2]->(m)",
    "(n)-[:X*0..1]->(n)",
    "(n)-[:Y*2..2]-(m)",
    "(n)-[:X*1..3 {w: 1}]->()",
    "(n)-[:X*1..2 {w: 2}]-(m)",
    "(n)-[*0..2]->(:A {v: 1})",
]


def generated_graph(db, seed):
    rng = random.Random(seed)
    nodes = 30
    parts = [f"(n{i}:{'A' if i % 2 else 'B'} {{v: {rng.randrange(4)}}})" for i in range(nodes)]
    for _ in range(70):
        a, b = rng.randrange(nodes), rng.randrange(nodes)  # self-loops and parallels included
        parts.append(f"(n{a})-[:{rng.choice('XY')} {{w: {rng.randrange(1, 3)}}}]->(n{b})")
    db.execute("CREATE " + ", ".join(parts))


@pytest.mark.parametrize("shape", SHAPES)
def test_forms_of_a_pattern_agree(db, shape):
    generated_graph(db, 7)
    outer = "MATCH (n:A), (m) " if "(m)" in shape else "MATCH (n:A) "
    ret = " RETURN id(n) AS n" + (", id(m) AS m" if "(m)" in shape else "")
    selected = {}
    for name, where in {
        "predicate": shape,
        "exists": f"EXISTS {{ {shape} }}",
        "exists match": f"EXISTS {{ MATCH {shape} }}",
        "comprehension": f"size([{shape} | 1]) > 0",
    }.items():
        rows = db.query(outer + "WHERE " + where + ret)
        selected[name] = sorted(tuple(sorted(r.items())) for r in rows)
    # And the rows for which a MATCH of the pattern finds anything.
    rows = db.query(outer + "MATCH " + shape + ret.replace("RETURN", "RETURN DISTINCT"))
    selected["match"] = sorted(tuple(sorted(r.items())) for r in rows)
    assert selected["predicate"], "the shape selects nothing on this graph"
    for name in ("exists", "exists match", "comprehension", "match"):
        assert selected[name] == selected["predicate"], name
