"""One seeded differential of every rewrite against its plain form.

Each generated statement is built from one description (parts, keys, a context around them) and
rendered twice: as written, where the planner may look keys up, probe parts by join keys, move
tests and cut walks; and plain, with every key, join key and moved test hidden from the planner
(`[x][0]` around the subject, `WITH * WHERE` after a comma MATCH), so that it runs as label scans,
cross products, re-scans per row and Filters. The plain form's EXPLAIN is checked to show exactly
that, so that the hiding cannot silently stop hiding.

The two forms are compared on one graph, each in a write transaction rolled back after the graph
is read: rows (in order where the statement orders them or a comma join keeps the cross product's
order, else as multisets), errors by the one error rule, and the graph after writes. On graphs of
two sizes the SQL work (costs.py) of the written form must stay within that of the plain form plus
a small constant, and flat where an id or a key naming the same nodes drives it. A few statements
are measured for peak memory at a larger size, and text lookups on an older file whose full-text
rows are not yet whole are compared with the same data in a whole file.

Every finding carries a class (the `CLASS_*` names below) and a reproducer: the graph's creation
statements, the statement, its plain form, parameters and both outcomes.

    python tests/python/rewrite_differential.py --seed 1 --count 400 --size 300
    python tests/python/rewrite_differential.py --seed 1 --record build.jsonl
    python tests/python/rewrite_differential.py --diff old.jsonl new.jsonl
"""

import argparse
import collections
import json
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

import _tessaryn  # noqa: E402

# ---- classes of findings, each a rule the written form breaks

CLASS_MORE_ERRORS = "raises where the plain form answers"
CLASS_FAILING_KEY = "a failing key answers where the plain form raises"
CLASS_OTHER_ERROR = "raises another error than the plain form"
CLASS_ROWS = "other rows than the plain form"
CLASS_ORDER = "rows in another order than the plain form"
CLASS_GRAPH = "another graph after its writes than the plain form"
CLASS_NOT_PLAIN = "the plain form's EXPLAIN shows a lookup, probe or moved test"
CLASS_WORK = "more work than the plain form plus a constant"
CLASS_NOT_FLAT = "work grows with the graph where its answer stays the same"
CLASS_MEMORY = "more peak memory than the plain form plus the bound"
CLASS_FILE_ROWS = "other rows on an older file not yet whole than on the whole file"
CLASS_FILE_WORK = "more work on an older file not yet whole than on the whole file"

# The classes by a short name, for a test per class.
CLASSES = {
    "more-errors": CLASS_MORE_ERRORS, "failing-key": CLASS_FAILING_KEY,
    "other-error": CLASS_OTHER_ERROR, "rows": CLASS_ROWS, "order": CLASS_ORDER,
    "graph": CLASS_GRAPH, "not-plain": CLASS_NOT_PLAIN, "work": CLASS_WORK,
    "not-flat": CLASS_NOT_FLAT, "memory": CLASS_MEMORY, "file-rows": CLASS_FILE_ROWS,
    "file-work": CLASS_FILE_WORK,
}

# Work is counted as VM steps plus STATEMENT_STEPS for each SQL statement run: a lookup runs a
# statement of a few steps where a scan runs one statement of many, and either may be the cheaper.
STATEMENT_STEPS = 50
# Work of the written form allowed beyond the plain form's: a share and a constant.
WORK_SHARE, WORK_CONSTANT = 1.25, 4000
# Work allowed at ten times the nodes, where the answer stays the same: twice, plus a constant.
FLAT_SHARE, FLAT_CONSTANT = 2, 4000
# Peak memory allowed beyond the plain form's growth, in megabytes.
MEMORY_BOUND_MB = 16

# ---- values and graphs

NAN = float("nan")
# Property values of every kind a parameter can carry; temporal values are stored by Cypher.
DEEP = [[[[[[[[[["d" * 100]]]]]]]]]]  # deeper than eight lists
VALUES = [None, None, 0, 1, 2, 1.0, 2.0, -0.0, NAN, "a", "k1", "a\x00b", "é€\U0001f600", True,
          [1], [1, [2]], [], "w000001x", "k3", DEEP]
TEMPORALS = ["date('2000-01-02')", "localdatetime('2000-01-02T03:04')",
             "datetime('2000-01-02T03:04+01:00')", "time('03:04+01:00')",
             "localtime('03:04')", "duration({days: 1})"]
PROPERTIES = ["id", "k", "u", "w", "t"]


@dataclass
class Graph:
    """A graph as the statements that build it: ("cypher", text, params), ("index", label,
    properties) or ("fulltext", label, property)."""
    steps: list = field(default_factory=list)

    def build(self, db):
        with db.begin_write() as tx:
            for step in self.steps:
                if step[0] == "cypher":
                    tx.execute(step[1], step[2])
                elif step[0] == "index":
                    tx.execute(f"CREATE INDEX ON :{step[1]}({', '.join(step[2])})")
                else:
                    tx.create_fulltext_index(step[1], step[2])

    def lines(self):
        out = []
        for step in self.steps:
            if step[0] == "cypher":
                out.append(f"tx.execute({step[1]!r}, {step[2]!r})")
            elif step[0] == "index":
                out.append(f"tx.execute('CREATE INDEX ON :{step[1]}({', '.join(step[2])})')")
            else:
                out.append(f"tx.create_fulltext_index({step[1]!r}, {step[2]!r})")
        return out


def random_graph(draw):
    """A small graph: :P nodes (some also :Q) with values of every kind under the keys' properties,
    :R nodes for outer rows, :E ends; parallel :R relationships, self-loops and a hub."""
    graph = Graph()
    for _ in range(draw.randrange(0, 9)):
        labels = draw.choice([":P", ":P", ":P", ":P:Q", ":P:Q", ":Q", ":E"])
        props = {}
        for prop in PROPERTIES + ["l"]:
            value = draw.choice(VALUES)
            if value is not None:
                props[prop] = value
        temporal = ""
        if draw.random() < 0.2:
            temporal = f" SET n.{draw.choice(['k', 'u'])} = {draw.choice(TEMPORALS)}"
        graph.steps.append(("cypher", f"CREATE (n{labels}) SET n = $p{temporal}", {"p": props}))
    for i in range(draw.randrange(0, 4)):
        graph.steps.append(("cypher", "CREATE (:R {i: $i, k: $k})",
                            {"i": draw.choice([0, 1, 2, 1.0, None, "a"]),
                             "k": draw.choice(["k1", "k3", None])}))
    for _ in range(draw.randrange(0, 12)):
        kind = draw.random()
        if kind < 0.2:   # self-loop
            text = "MATCH (a) WITH a SKIP $s LIMIT 1 CREATE (a)-[:R {w: $w}]->(a)"
            params = {"s": draw.randrange(0, 8), "w": draw.choice([0, 1, 2])}
        elif kind < 0.4:  # a hub: the first node to every other
            text = "MATCH (h) WITH h LIMIT 1 MATCH (b) WHERE b <> h CREATE (h)-[:R {w: $w}]->(b)"
            params = {"w": draw.choice([0, 1])}
        else:            # parallel relationships come from drawing a pair twice
            text = ("MATCH (a) WITH a SKIP $s LIMIT 1 MATCH (b) WITH a, b SKIP $t LIMIT 1 "
                    "CREATE (a)-[:R {w: $w}]->(b)")
            params = {"s": draw.randrange(0, 4), "t": draw.randrange(0, 4),
                      "w": draw.choice([0, 1, 2, None])}
        graph.steps.append(("cypher", text, params))
    for index in draw.choice([[], [("P", ["id"])], [("P", ["id"])], [("P", ["k"])],
                              [("P", ["id"]), ("P", ["k"])], [("P", ["id"]), ("P", ["k"])],
                              [("P", ["k", "id"])], [("P", ["id", "k"])], [("P", ["t"])]]):
        graph.steps.append(("index",) + index)
    if draw.random() < 0.3:
        graph.steps.append(("fulltext", "P", "t"))
    return graph


def sized_graph(nodes, composite=False):
    """The graph the work is counted on, at `nodes` :P nodes: :P {id: i, k: 'k' + i % 7, u: i + 1,
    w: i % 5, t: a text naming i}, one in ten also :Q, one in seven with an :R hop to an :E;
    :A, a fiftieth as many, with keys into :P; two hubs with an :H to or from every :P; three
    :R rows. Indexes on :P(id) and :P(k), or one on :P(k, id); a full-text index on :P(t)."""
    graph = Graph()
    graph.steps.append(("cypher", (
        "UNWIND range(0, $n - 1) AS i "
        "CREATE (p:P {id: i, k: 'k' + toString(i % 7), u: i + 1, w: i % 5, l: [i, i + 1], "
        "t: 'w' + right('00000' + toString(i), 6) + 'x', "
        "d: date('2000-01-01') + duration({days: i % 7})})"), {"n": nodes}))
    graph.steps.append(("cypher", "MATCH (p:P) WHERE p.id % 10 = 0 SET p:Q", {}))
    graph.steps.append(("cypher", "MATCH (p:P) WHERE p.id % 7 = 3 "
                        "CREATE (p)-[:R {w: p.id % 3}]->(:E {id: p.id})", {}))
    graph.steps.append(("cypher", (
        "UNWIND range(0, $n / 50 - 1) AS i "
        "CREATE (:A {id: i, u: (i * 7) % $n, k: 'k' + toString(i % 7), w: i % 5, "
        "d: date('2000-01-01') + duration({days: i % 7})})"), {"n": nodes}))
    graph.steps.append(("cypher", "CREATE (h:Hub {id: 0}), (g:Hub2 {id: 0}) WITH h, g "
                        "MATCH (p:P) CREATE (h)-[:H {w: p.id % 3}]->(p), (p)-[:H {w: 1}]->(g)",
                        {}))
    graph.steps.append(("cypher", "UNWIND [5, 6, 7] AS i CREATE (:R {i: i, k: 'k1'})", {}))
    graph.steps.append(("cypher", "UNWIND range(0, 9) AS i CREATE (:S {id: i, u: i * 3, w: i % 2, "
                        "k: 'k' + toString(i % 7)})", {}))
    if composite:
        graph.steps.append(("index", "P", ["k", "id"]))
    else:
        graph.steps += [("index", "P", ["id"]), ("index", "P", ["k"])]
    graph.steps += [("index", "A", ["id"]), ("fulltext", "P", "t")]
    return graph


# ---- keys and tests

@dataclass
class Test:
    """A test of the WHERE (or of a pattern's map): `subject op value`. A key is a test the
    planner may answer by a lookup or a probe; the plain form hides every test's subject."""
    subject: str
    op: str
    value: str
    kind: str = "test"
    in_map: bool = False
    selective: bool = False  # names one node of the sized graph wherever it drives

    def variables(self):
        return set(re.findall(r"\b([a-z])\.", self.subject + " " + self.value)) | set(
            re.findall(r"id\(([a-z])\)", self.subject))

    def text(self, hidden):
        if not hidden:
            return f"{self.subject} {self.op} {self.value}"
        # Either side of a join may be taken for the key: both are hidden.
        value = re.sub(r"(?<![$\w])([a-z]\.\w+)", r"[\1][0]", self.value)
        return f"[{self.subject}][0] {self.op} {value}"

    def map_entry(self):
        return f"{self.subject.split('.')[1]}: {self.value}"


# Keys of one node `v`: (kind, subject, op, value, selective on the sized graph). `r` is an outer
# row's node, where the context has one.
KEYS = [
    ("id written", "id(v)", "=", "$n", True),
    ("id computed", "id(v)", "=", "$n + 0", True),
    ("id computed", "id(v)", "=", "$m.i", True),
    ("id list", "id(v)", "IN", "$ns", True),
    ("literal", "v.id", "=", "17", True),
    ("parameter", "v.id", "=", "$a", True),
    ("parameter", "v.k", "=", "$q", False),
    ("literal", "v.k", "=", "'k3'", False),
    ("computed", "v.id", "=", "$m.id", True),
    ("computed", "v.id", "=", "toInteger($s)", True),
    ("computed", "v.k", "=", "coalesce($m.k, $q)", False),
    ("failing", "v.id", "=", "toInteger($m)", True),
    ("failing", "v.id", "=", "toInteger($m)", True),
    ("failing", "v.id", "=", "1 - $s", True),
    ("failing", "v.k", "IN", "[1 - $s]", False),
    ("failing", "v.k", "=", "$m + 1", False),
    ("comprehension", "v.id", "IN", "[x IN $l | x + 1]", True),
    ("comprehension", "v.id", "=", "[x IN $l | x][0] + 1", True),
    ("quantifier", "v.id", "=", "CASE WHEN any(x IN $l WHERE x = 16) THEN 17 END", True),
    ("list", "v.id", "IN", "$ks", True),
    ("outer row", "v.id", "=", "r.i", False),
    ("outer row", "v.k", "=", "r.k", False),
    # A trigram index reads the lists of each of the text's trigrams, which grow with the graph.
    ("text", "v.t", "CONTAINS", "$c", False),
    ("text", "v.t", "STARTS WITH", "$c", False),
    ("text", "v.t", "ENDS WITH", "'17x'", False),
]
# Tests of a node that are no keys (a part's own test; the planner may move them).
OWN_TESTS = [("v.w", ">", "1"), ("v.w", "<", "$w"), ("v.u", "IS NOT", "NULL"),
             ("v.w", "<>", "$m.w"), ("v.id", "<", "20")]
# Join keys of `b` on the values of `a` (and `c`, the third part).
JOINS = [
    ("join", "b.id", "=", "a.u", True), ("join", "b.k", "=", "a.k", False),
    ("join", "b.id", "IN", "a.l", True), ("join", "b.id", "=", "a.u + 1", True),
    ("join", "b.d", "=", "a.d", False), ("join", "b.k", "=", "a.u", False),
    ("join", "b.id", "=", "toInteger(a.k)", True), ("join", "b.u", "=", "a.id", False),
]
# Keys of `b` on `a` and the third part `c`, the second failing where `c.w` is no number: on a
# pair whose c the own test `c.id < 3` rules out, too.
THIRD_KEYS = [("join", "b.id", "=", "a.u + c.w", True), ("join", "b.id", "=", "a.u - c.w", True)]
# Keys of `c`, or ties between `c` and `b` that leave `a` and `c` crossed.
THIRD_JOINS = [("join", "c.id", "=", "b.u", True), ("join", "c.k", "=", "a.k", False)]
# Hops from a node v to a node h: the pattern after (v), and its tests.
HOPS = [("-[e:R]->(h)", "e.w"), ("<-[e:R]-(h)", "e.w"), ("-[e:R]-(h)", "e.w"),
        ("-[:R*1..2]->(h)", None), ("<-[:R*0..2]-(h)", None), ("-[e:R]->(h:E)", "e.w")]


def key_test(spec, var):
    kind, subject, op, value, selective = spec
    return Test(subject.replace("v", var, 1) if subject.startswith("v") else
                subject.replace("(v)", f"({var})"), op, value, kind, selective=selective)


# ---- statements

@dataclass
class Part:
    var: str
    labels: str
    hop: str = ""
    far: str = ""


@dataclass
class Statement:
    """One generated statement: `prefix`, a core of parts and tests, and a context around it."""
    shape: str
    parts: list
    tests: list
    context: str
    joined: str = "comma"  # how the core's parts join: "comma", "later" or "uncorrelated"
    limit: int = 0

    def names(self):
        out = []
        for part in self.parts:
            out.append(part.var)
            if part.far:
                out.append(part.far)
        return out

    def core_clauses(self, hidden, optional=False, bare_where=False):
        """The core's MATCH clauses. Hidden: no maps, every test hidden, the tests of comma parts
        after `WITH *` where the context allows it (`bare_where` false), else in the WHERE."""
        keyword = "OPTIONAL MATCH" if optional else "MATCH"
        map_tests = [t for t in self.tests if t.in_map]
        where_tests = [t for t in self.tests if not t.in_map]

        def pattern(part):
            entries = [t.map_entry() for t in map_tests
                       if t.subject.startswith(part.var + ".") and not hidden]
            body = f"({part.var}{part.labels}{' {' + ', '.join(entries) + '}' if entries else ''})"
            return body + part.hop

        def where(tests):
            return " WHERE " + " AND ".join(t.text(hidden) for t in tests) if tests else ""

        ordered = (map_tests if hidden else []) + where_tests
        if hidden and map_tests and self.parts[0].hop:
            # A map is tested where the pattern binds its node, before the hop.
            part = self.parts[0]
            return (f"{keyword} ({part.var}{part.labels}) WITH * WHERE " +
                    " AND ".join(t.text(True) for t in map_tests) +
                    f" {keyword} ({part.var}){part.hop}" + where(where_tests))
        if hidden and not optional and not bare_where and len(self.parts) > 1 and ordered \
                and self.joined in ("comma", "uncorrelated"):
            # Tests after `WITH *` over a comma MATCH are tested over whole rows of the cross
            # product: nothing moves into a part (after a later MATCH they would move).
            return (f"{keyword} " + ", ".join(pattern(p) for p in self.parts) + " WITH * WHERE " +
                    " AND ".join(t.text(True) for t in ordered))
        if self.joined == "later":
            clauses, bound = [], set()
            for part in self.parts:
                bound |= {part.var, part.far} - {""}
                mine = [t for t in ordered if t.variables() <= bound and t not in placed(clauses)]
                clauses.append((f"{keyword} {pattern(part)}", mine))
            if hidden and not optional and not bare_where:
                # Each clause's tests after `WITH *`, so that none moves into the next clause.
                return " ".join(c + (" WITH * WHERE " + " AND ".join(t.text(True) for t in tests)
                                     if tests else "") for c, tests in clauses)
            return " ".join(c + where(tests) for c, tests in clauses)
        head = f"{keyword} " + ", ".join(pattern(p) for p in self.parts)
        if self.joined == "uncorrelated":
            first, rest = self.parts[0], self.parts[1:]
            return (f"{keyword} {pattern(first)} " + " ".join(
                f"{keyword} {pattern(p)}" for p in rest) + where(ordered))
        return head + where(ordered)

    def render(self, hidden):
        """The statement's text, as written or plain."""
        v = self.parts[0].var
        names = self.names()
        cols = ", ".join(f"id({n}) AS {n}" for n in names) + f", {v}.k AS k"
        order = " ORDER BY " + ", ".join(names) + ", k"
        ctx = self.context
        if ctx in ("exists", "not exists", "not exists create"):
            inner = self.core_clauses(hidden, bare_where=True)
            neg = "NOT " if ctx.startswith("not") else ""
            tail = " CREATE (r)-[:N]->(:Z) RETURN count(*) AS c" if "create" in ctx else \
                " RETURN id(r) AS r ORDER BY r"
            return f"MATCH (r:R) WHERE {neg}EXISTS {{ {inner} }}{tail}"
        if ctx == "comprehension":
            part = self.parts[0]
            tests = [t for t in self.tests if t.in_map and hidden] + [
                t for t in self.tests if not t.in_map]
            entries = [t.map_entry() for t in self.tests if t.in_map and not hidden]
            body = f"({part.var}{part.labels}{' {' + ', '.join(entries) + '}' if entries else ''})"
            where = " WHERE " + " AND ".join(t.text(hidden) for t in tests) if tests else ""
            return (f"MATCH (r:R) RETURN id(r) AS r, [{body}{part.hop}{where} | id({v})] AS l "
                    "ORDER BY r")
        optional = ctx in ("optional", "optional after")
        core = self.core_clauses(hidden, optional=optional, bare_where=optional)
        prefix = {"optional after": "MATCH (r:R) ",
                  "with before": "UNWIND $rows AS r WITH r ",
                  "create before": "CREATE (:P {id: 17, k: 'k3', u: 1, w: 4}) WITH count(*) AS c0 "
                  }.get(ctx, "")
        if ctx == "optional after":
            cols = "id(r) AS r0, " + cols
            order = " ORDER BY r0, " + ", ".join(names) + ", k"
        tails = {
            "match": f" RETURN {cols}",
            "optional": f" RETURN {cols}",
            "optional after": f" RETURN {cols}",
            "with before": f" RETURN r.i AS ri, {cols}",
            "create before": f" RETURN {cols}",
            "order": f" RETURN {cols}{order} SKIP 1 LIMIT 3",
            "distinct": f" RETURN DISTINCT {v}.k AS k",
            "limit": f" RETURN {cols} LIMIT {self.limit or 2}",
            "count": " RETURN count(*) AS c",
            "aggregates": (f" RETURN count(*) AS c, min({v}.w) AS lo, max({v}.w) AS hi, "
                           f"collect(id({v})) AS l"),
            "set": f" SET {v}.s = 1 RETURN count(*) AS c",
            "create": f" CREATE ({v})-[:N]->(:Z) RETURN count(*) AS c",
            "merge": f" MERGE ({v})-[:G]->(:Z) RETURN count(*) AS c",
            "delete": f" DETACH DELETE {v} RETURN count(*) AS c",
        }
        return prefix + core + tails[ctx]

    def ordered(self):
        """Whether the rows' order is defined: by ORDER BY, or by the cross product of a comma
        MATCH whose plain form keeps the comma parts' order."""
        if self.context in ("order", "exists", "not exists", "comprehension"):
            return True
        return (self.joined == "comma" and len(self.parts) > 1 and
                self.context in ("match", "create before"))

    def without_limit(self):
        return Statement(self.shape, self.parts, self.tests, "match", self.joined)


def placed(clauses):
    return [t for _, tests in clauses for t in tests]


CONTEXTS = ["match", "optional", "optional after", "with before", "create before", "order",
            "distinct", "limit", "count", "aggregates", "exists", "not exists",
            "not exists create", "comprehension", "set", "create", "merge", "delete"]
# Contexts that allow no `WITH *` between a MATCH and its WHERE: there the plain form's hidden
# tests of a join still go into its right side, as Filters over a re-scan.
MOVED_ALLOWED = {"optional", "optional after", "exists", "not exists", "not exists create",
                 "comprehension"}
OUTER = {"optional after", "with before", "exists", "not exists", "not exists create",
         "comprehension"}


def draw_keys(draw, var, outer, count, maps=True):
    specs = [k for k in KEYS if outer or "r." not in k[3]]
    tests = []
    for spec in draw.sample(specs, count):
        test = key_test(spec, var)
        if test.op == "=" and "." in test.subject and not test.subject.startswith("id(") and \
                maps and draw.random() < 0.4 and not any(t.in_map and t.subject == test.subject
                                                for t in tests):
            test.in_map = True
        tests.append(test)
    return tests


def own_test(draw, var):
    subject, op, value = draw.choice(OWN_TESTS)
    return Test(subject.replace("v", var, 1), op, value)


def hop_test(draw, hop_var_test):
    return Test(hop_var_test, draw.choice(["=", "<>", ">"]), draw.choice(["$h", "1", "$m.w"]),
                "hop test")


# Families of shapes, for a test per class and family: one node's keys, keys before a hop, comma
# parts joined by keys, later MATCHes (joined or not) and a hop from a hub under LIMIT.
SHAPE_FAMILIES = ["keys", "hop", "comma", "later", "hub limit"]
FAMILY_OF = {"comma hop": "comma", "comma own test": "comma", "three parts": "comma",
             "uncorrelated": "later"}
SHAPES = ["keys", "keys", "hop", "comma", "comma hop", "comma own test", "three parts", "later",
          "uncorrelated", "hub limit"]


def draw_statement(draw, sized=False):
    """A statement of a drawn shape and context. `sized`: for the sized graph (the comma parts'
    left side is :A there, so that the cross product stays small)."""
    shape = draw.choice(SHAPES)
    context = draw.choice(CONTEXTS)
    outer = context in OUTER
    if shape in ("keys", "hop"):
        labels = draw.choice([":P", ":P", ":P:Q"])
        part = Part("p", labels)
        # A map before a hop is hidden by a clause of its own, which only a context that allows
        # a WITH can hold.
        maps = shape == "keys" or context not in MOVED_ALLOWED
        tests = draw_keys(draw, "p", outer, draw.randrange(1, 4), maps)
        if sized and draw.random() < 0.3:
            # Rivals: a key a seventh of the nodes share beside one that names a node.
            tests = [key_test(draw.choice([k for k in KEYS if k[1] == "v.k" and k[4] is False
                                           and "r." not in k[3]]), "p"), tests[0]]
        if draw.random() < 0.3:
            tests.append(own_test(draw, "p"))
        if shape == "hop":
            hop, tested = draw.choice(HOPS)
            part.hop, part.far = hop, "h"
            if tested and draw.random() < 0.6:
                tests.append(hop_test(draw, tested))
        draw.shuffle(tests)
        return Statement(shape, [part], tests, context)
    if shape == "hub limit":
        hop = draw.choice(["-[e:H]->(m)", "-[e:H]-(m)"])
        hub = draw.choice([":Hub", ":Hub2"])
        if hub == ":Hub2":
            hop = hop.replace("-[e:H]->", "<-[e:H]-")
        tests = [Test("h.id", "=", "0", "literal", selective=True)]
        if draw.random() < 0.5:
            tests.append(Test("e.w", draw.choice(["<", "<>"]), "$h", "hop test"))
        context = draw.choice(["limit", "limit", "match", "count"])
        return Statement(shape, [Part("h", hub, hop, "m")], tests, context, limit=1)
    if context == "comprehension":
        context = "match"
    left = ":A" if sized else draw.choice([":P", ":Q"])
    right = draw.choice([":P", ":P", ":Q"]) if not sized else ":P"
    a, b = Part("a", left), Part("b", right)
    parts = [a, b]
    join = key_test(draw.choice(JOINS), "b")
    tests = [join]
    if draw.random() < 0.5:
        tests += draw_keys(draw, "a", outer, 1, maps=False)
    if shape == "comma hop":
        b.hop, b.far = "-[:R]->(h)", "h"
    if shape == "comma own test":
        tests.append(own_test(draw, "b"))
        if draw.random() < 0.5:
            tests.append(Test("b.k", "=", "'k3'", "literal"))
    if shape == "three parts" and sized and outer:
        context = "match"  # three cross products per outer row are too many to count
    if shape == "three parts":
        c = Part("c", ":S" if sized else draw.choice([":P", ":Q"]))
        parts = [a, c, b]
        join = key_test(draw.choice(THIRD_KEYS), "b")
        tests = [join, Test("c.id", "<", "3"), key_test(draw.choice(THIRD_JOINS), "c")]
    if draw.random() < 0.3:
        parts.reverse()  # a part planned before the part its key reads
    if context in ("exists", "not exists", "not exists create") and shape in ("later",
                                                                             "uncorrelated"):
        context = "match"  # EXISTS { } holds one MATCH
    if context in ("with before", "create before") and shape in ("later", "uncorrelated"):
        context = "match"  # after WITH, a MATCH is followed by no MATCH
    joined = "comma"
    if shape == "later":
        joined = "later"
    if shape == "uncorrelated":
        # On the sized graph: a seventh of :P hops, each row reading :A again (or once).
        parts = [Part("a", ":P", "-[:R]->(h)", "h"), Part("m", ":A" if sized else ":P")]
        tests = [Test("m.id", "<", "2")] + (
            [own_test(draw, "m")] if draw.random() < 0.3 else [])
        joined = "uncorrelated"
    draw.shuffle(tests)
    return Statement(shape, parts, tests, context, joined)


# ---- parameters

def random_params(draw, ids):
    pick = list(ids) + [10_000, -1, "x", None, 1.5]
    return {
        "n": draw.choice(pick), "ns": draw.choice([draw.sample(pick, 2), None, [], 5]),
        "a": draw.choice(VALUES), "q": draw.choice(VALUES), "k": draw.choice(VALUES),
        "ks": draw.choice([draw.sample([0, 1, 2, 1.0, "a", None], 3), None, "x"]),
        "m": draw.choice([{"id": draw.choice(VALUES), "k": draw.choice(VALUES),
                           "i": draw.choice(pick), "w": draw.choice([0, 1, None])},
                          {}, {"id": 1}, "text", 3]),
        "s": draw.choice(["1", "x", 2, "17"]), "l": draw.choice([[0], [16], [1.0], ["x"], []]),
        "c": draw.choice(["w00", "\x00", "é€", "a", "w000001x", "zz", ""]),
        "w": draw.choice([1, 3, None, "x"]), "h": draw.choice([0, 1, None]),
        "rows": [{"i": draw.choice([0, 1, 17, None, "a"]), "k": draw.choice(["k1", "k3", None])}
                 for _ in range(draw.randrange(0, 3))],
    }


def sized_params(ids):
    """Parameters under which each key of KEYS names :P 17 (or fails) on the sized graph."""
    return {"n": ids[17], "ns": [ids[17], ids[18]], "a": 17, "q": "k3", "k": 17,
            "ks": [17, 19], "m": {"id": 17, "k": "k3", "i": ids[17], "w": 1}, "s": "17",
            "l": [16], "c": "w000017x", "w": 3, "h": 1, "rows": [{"i": 17, "k": "k3"}]}


def named(text, params):
    return {k: v for k, v in params.items() if re.search(rf"\${k}\b", text)}


# ---- running and comparing

def canonical(value):
    if isinstance(value, float):
        return ["f", "nan" if math.isnan(value) else repr(value)]
    if isinstance(value, list):
        return [canonical(v) for v in value]
    if isinstance(value, dict):
        return {k: canonical(v) for k, v in sorted(value.items())}
    return value


def key_of(value):
    return json.dumps(value, sort_keys=True, ensure_ascii=False)


def error_kind(text):
    return text.split(" at ")[0]


def error_text(err):
    return f"{type(err).__name__}: {err}".split("\n")[0]


GRAPH_READ = ("MATCH (n) OPTIONAL MATCH (n)-[e]->(m) "
              "RETURN id(n) AS n, labels(n) AS l, properties(n) AS p, type(e) AS t, "
              "properties(e) AS ep, id(m) AS m")


def run(db, text, params, old_ids=None):
    """(outcome, graph): the rows or the text of the error, and given the ids of the nodes before
    it, the whole graph after the statement (a node it created named "new"); all in a write
    transaction that is rolled back."""
    tx = db.begin_write()
    try:
        try:
            rows = tx.execute(text, named(text, params))
            outcome = {"rows": [canonical(list(r.values())) for r in rows]}
        except Exception as err:  # noqa: BLE001 (every error is an outcome to compare)
            outcome = {"error": error_text(err)}
        graph = None
        if old_ids is not None and "error" not in outcome:
            old = set(old_ids)
            graph = sorted(key_of(canonical([
                v if k not in ("n", "m") or v is None or v in old else "new"
                for k, v in r.items()])) for r in tx.query(GRAPH_READ))
        return outcome, graph
    finally:
        tx.rollback()


def sorted_lists(rows):
    """Rows with every list value sorted, for contexts whose lists (collect, comprehensions)
    come in the rows' order, which the statement does not define."""
    def fix(v):
        return sorted((fix(x) for x in v), key=key_of) if isinstance(v, list) else v
    return [[fix(c) for c in row] for row in rows]


FORBIDDEN_IN_PLAIN = ["IdLookup", "IndexLookup", "FullTextLookup", "probed per left row",
                      "test moved into the right side"]


def plain_plan_fault(db, text, params, allowed=()):
    try:
        plan = db.query("EXPLAIN " + text, named(text, params))[0]["plan"]
    except Exception as err:  # noqa: BLE001
        return None if "rror" in str(err) else str(err)
    found = [word for word in FORBIDDEN_IN_PLAIN if word in plan and word not in allowed]
    return " | ".join(line.strip() for line in plan.split("\n")
                      if any(word in line for word in found)) if found else None


@dataclass
class Finding:
    cls: str
    case: str  # the phase, seed and index; then the statement's shape and context
    graph: list
    text: str
    plain: str
    params: dict
    written: object
    expected: object

    def family(self):
        """The shape's family (SHAPE_FAMILIES), the memory form or the file's form: with the
        class, what a test names."""
        return FAMILY_OF.get(self.case.split(" ", 1)[1].split(" / ")[0],
                             self.case.split(" ", 1)[1].split(" / ")[0])

    def report(self):
        out = [f"[{self.cls}] {self.case}"]
        out += ["  graph: " + line for line in self.graph]
        out += [f"  written: {self.text}", f"  plain:   {self.plain}",
                f"  params:  {self.params!r}", f"  written gave: {str(self.written)[:400]}",
                f"  plain gave:   {str(self.expected)[:400]}"]
        return "\n".join(out)


def reach_probe(statement, hidden_without):
    """The plain core with only its keys (the failing ones removed) as one MATCH after the
    context's outer rows, counting the rows on which the failing key would be tested."""
    keep = [t for t in statement.tests if t not in hidden_without and t.kind != "test"]
    probe = Statement(statement.shape, statement.parts, keep, "count", statement.joined)
    core = probe.core_clauses(True, bare_where=True)
    prefix = {"optional after": "MATCH (r:R) ", "with before": "UNWIND $rows AS r WITH r ",
              "exists": "MATCH (r:R) ", "not exists": "MATCH (r:R) ",
              "not exists create": "MATCH (r:R) ", "comprehension": "MATCH (r:R) ",
              "create before": "CREATE (:P {id: 17, k: 'k3', u: 1, w: 4}) WITH count(*) AS c0 "
              }.get(statement.context, "")
    return prefix + core + " RETURN count(*) AS c"


def failing_keys(db, statement, params):
    """The keys whose value fails on its own under `params`, each with its error. A join key's
    value fails on a row of the parts it reads that their own keys keep, whatever their tests make
    of it; only a key its part is joined by counts (EXPLAIN names the probe of its index), the
    others being tests made on the nodes that part's key finds."""
    out = []
    for t in statement.tests:
        if t.kind == "test":
            continue
        read = set(re.findall(r"\b([a-z])\.", t.value))
        if not read:
            outcome, _ = run(db, f"RETURN {t.value} AS v", params)
            if "error" in outcome:
                out.append((t, outcome["error"]))
            continue
        parts = [p for p in statement.parts if p.var in read]
        if t.kind != "join" or {p.var for p in parts} != read or statement.context in OUTER:
            continue
        var, prop = t.subject.split(".")
        plan, _ = run(db, "EXPLAIN " + statement.render(False), params)
        if f"AS {var} probed per left row by index ({prop})" not in str(plan):
            continue
        ties = [k.text(False) for k in statement.tests
                if k.kind != "test" and k is not t and k.variables() and k.variables() <= read]
        head = "MATCH " + ", ".join(f"({p.var}{p.labels})" for p in parts)
        where = " WHERE " + " AND ".join(ties) if ties else ""
        outcome, _ = run(db, f"{head}{where} RETURN {t.value} AS v", params)
        if "error" in outcome:
            out.append((t, outcome["error"]))
    return out


def compare(db, statement, params, case, graph):
    """Findings of one statement against its plain form on `db`, and the two outcomes."""
    text, plain = statement.render(False), statement.render(True)
    writes = statement.context in ("set", "create", "merge", "delete", "not exists create",
                                   "create before")
    old = [r["i"] for r in db.query("MATCH (n) RETURN id(n) AS i")] if writes else None
    got, got_graph = run(db, text, params, old)
    expected, expected_graph = run(db, plain, params, old)
    findings = []

    def found(cls, written=got, plain_gave=expected):
        findings.append(Finding(cls, case, graph.lines(), text, plain, named(
            text + plain, params), written, plain_gave))

    allowed = ["test moved into the right side"] if statement.context in MOVED_ALLOWED else []
    fault = plain_plan_fault(db, plain, params, allowed)
    if fault:
        found(CLASS_NOT_PLAIN, plain_gave=fault)
    if "error" in got and "error" not in expected:
        found(CLASS_MORE_ERRORS)
    elif "error" in expected and "error" not in got:
        for key, error in failing_keys(db, statement, params):
            if error != expected["error"]:
                continue
            reached, _ = run(db, reach_probe(statement, [key]), params)
            if "rows" in reached and reached["rows"][0][0] > 0:
                found(CLASS_FAILING_KEY)
                break
    elif "error" in got:
        # Rows met in another order may fail on another value: the kind of error must agree.
        if error_kind(got["error"]) != error_kind(expected["error"]):
            found(CLASS_OTHER_ERROR)
    else:
        a, b = got["rows"], expected["rows"]
        if statement.context in ("aggregates", "comprehension"):
            a, b = sorted_lists(a), sorted_lists(b)
        if statement.context == "limit":
            # Any rows of the plain form without the LIMIT, as many as it gives with it (where the
            # whole cross product fails, the rows a LIMIT stops before cannot be judged).
            full, _ = run(db, statement.without_limit().render(True), params)
            pool = collections.Counter(key_of(r) for r in full.get("rows", []))
            ok = a == b or "error" in full or len(a) == len(b) and all(
                pool[k] >= n for k, n in collections.Counter(key_of(r) for r in a).items())
            if not ok:
                found(CLASS_ROWS)
        elif statement.ordered():
            if a != b:
                same = sorted(map(key_of, a)) == sorted(map(key_of, b))
                found(CLASS_ORDER if same else CLASS_ROWS)
        elif sorted(map(key_of, a)) != sorted(map(key_of, b)):
            found(CLASS_ROWS)
        if writes and got_graph != expected_graph:
            found(CLASS_GRAPH, written=diff_lines(got_graph, expected_graph),
                  plain_gave="(the graph above as the plain form left it)")
    return findings, got, expected


def diff_lines(a, b):
    ca, cb = collections.Counter(a), collections.Counter(b)
    return {"only after the written form": list((ca - cb).elements())[:4],
            "only after the plain form": list((cb - ca).elements())[:4]}


# ---- the rows phase: small random graphs

def rows_phase(seed, count, record=None):
    """`count` statements drawn from `seed`, 25 on each small random graph, compared with their
    plain forms on rows, errors and the graph after writes."""
    draw = random.Random(seed)
    findings, compared = [], collections.Counter()
    statements_per_graph = 25
    done = 0
    while done < count:
        graph = random_graph(draw)
        db = _tessaryn.Database.open_memory()
        try:
            graph.build(db)
            ids = [r["i"] for r in db.query("MATCH (n) RETURN id(n) AS i")]
            for _ in range(min(statements_per_graph, count - done)):
                statement = draw_statement(draw)
                params = random_params(draw, ids)
                case = f"rows-{seed}-{done} {statement.shape} / {statement.context}"
                got_findings, got, expected = compare(db, statement, params, case, graph)
                findings += got_findings
                compared["error" in got, "error" in expected] += 1
                if record is not None:
                    record.append({"id": case.split(" ")[0], "text": statement.render(False),
                                   "plain": statement.render(True),
                                   "params": named(statement.render(False), params),
                                   "outcome": got})
                done += 1
        finally:
            db.close()
    return findings, compared


# ---- the work phase: the sized graph at two sizes

def counted_db(graph):
    from costs import WorkCounter
    counter = WorkCounter()
    graph.build(counter.db)
    return counter


def counted_run(counter, text, params):
    run(counter.db, text, params)  # once to plan and warm the statement cache
    outcome, work = counter.work(lambda: run(counter.db, text, params))
    return outcome[0], work


def flat_candidate(statement, composite):
    """Whether the statement's answer is made of nodes its selective keys name: every part keyed
    by an id or a key naming one node (or a join key on :P's id), no outer label that grows.
    With the composite index (k, id) only, a key of id is served beside a key of k."""
    if statement.joined == "uncorrelated":
        return False
    if statement.shape == "hub limit" and statement.context != "limit":
        return False  # every neighbour of the hub is read for its answer
    for part in statement.parts:
        mine = [t for t in statement.tests if t.selective and
                (t.subject.startswith(part.var + ".") or t.subject == f"id({part.var})")]
        if composite and not any(t.subject.startswith("id(") for t in mine):
            if not any(t.subject == f"{part.var}.k" and t.op == "=" for t in statement.tests):
                return False
        if not mine:
            return False
    return statement.context not in ("delete",)


def cost(work):
    return work.steps + STATEMENT_STEPS * work.statements


def within(work, floor, share, constant):
    return cost(work) <= share * cost(floor) + constant


def work_phase(seed, count, size, record=None):
    draw = random.Random(seed * 7919 + 1)
    findings = []
    compared = collections.Counter()
    sizes = (size, 10 * size)
    for composite in (False, True):
        graphs = [sized_graph(n, composite) for n in sizes]
        counters = [counted_db(g) for g in graphs]
        try:
            ids = [r["i"] for r in counters[0].db.query(
                "MATCH (p:P) RETURN id(p) AS i ORDER BY p.id LIMIT 40")]
            params = sized_params(ids)
            for i in range(count // 2):
                statement = draw_statement(draw, sized=True)
                if statement.context in ("comprehension",):
                    continue
                text, plain = statement.render(False), statement.render(True)
                case = f"work-{seed}-{int(composite)}-{i} {statement.shape} / {statement.context}"
                works, outcomes, floors = [], [], []
                for counter, n in zip(counters, sizes):
                    got, work = counted_run(counter, text, params)
                    expected, floor = counted_run(counter, plain, params)
                    works.append(work)
                    outcomes.append(got)
                    compared[statement.shape] += 1
                    floors.append(floor)
                    if not within(work, floor, WORK_SHARE, WORK_CONSTANT):
                        findings.append(Finding(
                            CLASS_WORK, case, [f"sized_graph({n}, composite={composite})"],
                            text, plain, named(text + plain, params),
                            f"{work} {str(got)[:120]}", f"{floor} {str(expected)[:120]}"))
                same = "rows" in outcomes[0] and (outcomes[0] == outcomes[1] or (
                    "rows" in outcomes[0] and "rows" in outcomes[1] and
                    statement.context in ("limit",) and
                    len(outcomes[0]["rows"]) == len(outcomes[1]["rows"])))
                if flat_candidate(statement, composite) and same and not within(
                        works[1], works[0], FLAT_SHARE, FLAT_CONSTANT):
                    findings.append(Finding(
                        CLASS_NOT_FLAT, case, [f"sized_graph(n, composite={composite})"],
                        text, plain, named(text + plain, params),
                        f"{works[0]} at {sizes[0]}, {works[1]} at {sizes[1]}",
                        f"{floors[0]} at {sizes[0]}, {floors[1]} at {sizes[1]}; "
                        f"{str(outcomes[0])[:200]}"))
                if record is not None:
                    record.append({"id": case.split(" ")[0], "text": text, "plain": plain,
                                   "params": named(text, params), "outcome": outcomes[0],
                                   "work": [[w.statements, w.steps] for w in works]})
        finally:
            for counter in counters:
                counter.db.close()
    return findings, compared


# ---- the memory phase: a stated few statements at a larger size, each in a child process

# Each: (what it holds if it holds rows, the written form, the plain form). :P has `size` nodes,
# :A ten, whose dates and keys each name a seventh of :P.
MEMORY_FORMS = [
    ("an ungroupable key's right side",
     "MATCH (a:A), (b:P) WHERE b.d = a.d RETURN count(*) AS c",
     "MATCH (a:A), (b:P) WITH * WHERE [b.d][0] = [a.d][0] RETURN count(*) AS c"),
    ("a node in the key",
     "MATCH (a:A), (b:P) WHERE b.d IN [a.d, a] RETURN count(*) AS c",
     "MATCH (a:A), (b:P) WITH * WHERE [b.d][0] IN [[a.d][0], a] RETURN count(*) AS c"),
    ("a shared key's right side with a hop",
     "MATCH (a:A), (b:P)-[:R]->(h) WHERE b.k = a.k RETURN count(*) AS c",
     "MATCH (a:A), (b:P)-[:R]->(h) WITH * WHERE [b.k][0] = [a.k][0] RETURN count(*) AS c"),
    ("an uncorrelated later MATCH",
     "MATCH (a:A) MATCH (m:P) WHERE m.w < 2 RETURN count(*) AS c",
     "MATCH (a:A), (m:P) WITH * WHERE [m.w][0] < 2 RETURN count(*) AS c"),
    ("a hop under LIMIT",
     "MATCH (h:Hub)-[e:H]->(m) RETURN m.id AS i LIMIT 1",
     "MATCH (h:Hub)-[e:H]->(m) WHERE [h.id][0] = 0 RETURN m.id AS i LIMIT 1"),
    ("a failing key under OPTIONAL MATCH",
     "OPTIONAL MATCH (p:P {id: toInteger($m)}) RETURN p.k AS k",
     "OPTIONAL MATCH (p:P) WHERE [p.id][0] = toInteger($m) RETURN p.k AS k"),
    ("a failing key past a hop",
     "MATCH (p:P)-[:R]->(h) WHERE p.id = toInteger($m) RETURN p.k AS k",
     "MATCH (p:P)-[:R]->(h) WHERE [p.id][0] = toInteger($m) RETURN p.k AS k"),
    ("a failing id list past a hop no node takes",
     "MATCH (p:P)-[:N]->(h) WHERE id(p) IN $m RETURN p.k AS k",
     "MATCH (p:P)-[:N]->(h) WHERE [id(p)][0] IN $m RETURN p.k AS k"),
]

MEMORY_CHILD = """
import json, sys
from memory_child import bound_address_space, peak_growth
import _tessaryn
size, forms = json.load(sys.stdin)
db = _tessaryn.Database.open_memory()
db.execute("UNWIND range(0, $n - 1) AS i CREATE (:P {id: i, k: 'k' + toString(i % 7), w: i % 5, "
           "d: date('2000-01-01') + duration({days: i % 7})})", {"n": size})
db.execute("MATCH (p:P) WHERE p.id % 7 = 3 CREATE (p)-[:R]->(:E)")
db.execute("UNWIND range(0, 9) AS i CREATE (:A {id: i, k: 'k' + toString(i % 7), "
           "d: date('2000-01-01') + duration({days: i % 7})})")
db.execute("CREATE (:Hub {id: 0})")
db.execute("MATCH (h:Hub), (p:P) CREATE (h)-[:H]->(p)")
db.execute("CREATE INDEX ON :P(id)")
db.execute("CREATE INDEX ON :P(k)")
# Warm the page cache, so that no statement's peak counts the graph's pages.
db.query("MATCH (p:P) OPTIONAL MATCH (p)-[r]-() RETURN count(p.d), count(r)")
bound_address_space()
out = []
for text in forms:
    def run():
        try:
            return db.query(text, {"m": {"id": 1}})
        except Exception as err:
            return "error: " + str(err).split(chr(10))[0]
    out.append(peak_growth(run))
print(json.dumps(out))
"""


def memory_phase(size):
    from conftest import measuring_env
    forms = [text for _, written, plain in MEMORY_FORMS for text in (written, plain)]
    done = subprocess.run([sys.executable, "-c", MEMORY_CHILD], input=json.dumps([size, forms]),
                          capture_output=True, text=True, env=measuring_env(), check=True)
    grown = json.loads(done.stdout)
    findings, figures = [], []
    for i, (what, written, plain) in enumerate(MEMORY_FORMS):
        (got, got_mb), (expected, expected_mb) = grown[2 * i], grown[2 * i + 1]
        figures.append((what, round(got_mb, 1), round(expected_mb, 1)))
        if got_mb > expected_mb + MEMORY_BOUND_MB or canonical(got) != canonical(expected):
            findings.append(Finding(
                CLASS_MEMORY if canonical(got) == canonical(expected) else CLASS_ROWS,
                f"memory-{size} {what} / memory", [f"memory graph of {size} :P (MEMORY_CHILD)"],
                written, plain, {"m": {"id": 1}}, f"+{got_mb:.1f} MB {str(got)[:100]}",
                f"+{expected_mb:.1f} MB {str(expected)[:100]}"))
    return findings, figures


# ---- the file phase: text lookups on an older file whose full-text rows are not yet whole

def file_texts(nodes):
    """:P texts, a fifth of them holding a NUL, a third non-ASCII."""
    return [f"w{i:06d}x" + " tail" * (1 + i % 4) + ("\x00cut tail" if i % 5 == 0 else "") +
            (" é€" if i % 3 == 0 else "") for i in range(nodes)]


FILE_SEARCHES = ["w000017x", "w0000", "tail", "il\x00cu", "\x00cut", "é€", "17x tail",
                 "ail tai", "cut tail"]
FILE_FORMS = [
    "MATCH (p:P) WHERE p.t CONTAINS $c RETURN p.id AS i ORDER BY i",
    "MATCH (p:P) WHERE p.t STARTS WITH $c RETURN count(*) AS c",
    "MATCH (p:P) WHERE p.t ENDS WITH $c AND p.id < 50 RETURN p.id AS i ORDER BY i",
    "OPTIONAL MATCH (p:P) WHERE p.t CONTAINS $c RETURN p.id AS i ORDER BY i LIMIT 3",
    "MATCH (r:R) WHERE EXISTS { MATCH (p:P) WHERE p.t CONTAINS $c } RETURN count(*) AS c",
    "MATCH (r:R) RETURN [(p:P) WHERE p.t CONTAINS $c | p.id][0..3] AS l",
]
# The top three by score (the scores themselves may differ in their last digits).
FTS_FORM = ("CALL fts.search('P', 't', $q) YIELD node, score "
            "WITH node, score ORDER BY score DESC, node.id LIMIT 3 RETURN node.id AS i")


def file_phase(size):
    """The statements of FILE_FORMS and fts.search over one graph in an older file not yet whole
    (opened while another process holds the write lock, so that the open cannot index the rows
    again) and in a whole file: the same rows, and the older file's work within twice the
    whole file's, at `size` and ten times `size` texts."""
    from costs import WorkCounter
    from test_fulltext_nul import CUT_ROWS
    from test_storage_errors import HOLDER
    findings, compared = [], 0
    folder = tempfile.mkdtemp()
    try:
        for nodes in (size, 10 * size):
            paths = {}
            for state in ("whole", "older"):
                path = paths[state] = os.path.join(folder, f"{state}-{nodes}.db")
                db = _tessaryn.Database(path)
                with db.begin_write() as tx:
                    tx.create_fulltext_index("P", "t")
                    tx.batch_create_nodes("P", [{"id": i, "t": t}
                                                for i, t in enumerate(file_texts(nodes))])
                    tx.execute("UNWIND [1, 2] AS i CREATE (:R {i: i})")
                db.close()
            subprocess.run([sys.executable, "-c", CUT_ROWS, paths["older"]], check=True)
            holder = subprocess.Popen([sys.executable, "-c", HOLDER, paths["older"], "new file"],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            try:
                assert holder.stdout.readline() == "holding\n"
                older = WorkCounter(lambda: _tessaryn.Database(paths["older"]))
                whole = WorkCounter(lambda: _tessaryn.Database(paths["whole"]))
                statements = [(FTS_FORM, {"q": f'"{c}"'}) for c in FILE_SEARCHES
                              if "\x00" not in c and len(c) >= 3]
                statements += [(form, {"c": c}) for form in FILE_FORMS for c in FILE_SEARCHES]
                for text, params in statements:
                    outcomes, works = [], []
                    for counter in (older, whole):
                        def once():
                            try:
                                return {"rows": canonical(
                                    [list(r.values()) for r in counter.db.query(text, params)])}
                            except Exception as err:  # noqa: BLE001
                                return {"error": error_text(err)}
                        once()  # the connection's first statement reads what it may trust
                        outcome, work = counter.work(once)
                        outcomes.append(outcome)
                        works.append(work)
                    compared += 1
                    family = "fts.search" if "fts.search" in text else "text lookups"
                    case = f"file-{nodes} {family} / {text.split(' RETURN')[0][:44]}"
                    graph = [f"older file of {nodes} texts: file_texts({nodes}), cut by CUT_ROWS,"
                             " opened while HOLDER holds the write lock"]
                    if outcomes[0] != outcomes[1]:
                        findings.append(Finding(CLASS_FILE_ROWS, case, graph, text,
                                                "(the same on the whole file)", params,
                                                outcomes[0], outcomes[1]))
                    if not within(works[0], works[1], 2, WORK_CONSTANT):
                        findings.append(Finding(CLASS_FILE_WORK, case, graph, text,
                                                "(the same on the whole file)", params,
                                                works[0], works[1]))
                older.db.close()
                whole.db.close()
                holder.communicate("\n", timeout=30)
            finally:
                holder.kill()
    finally:
        shutil.rmtree(folder)
    return findings, compared


# ---- findings, recordings

def summarize(findings, out=sys.stdout, per_kind=1):
    """Prints the findings by class, and in each by the statement's shape and context, with
    `per_kind` reproducers of each."""
    by_class = collections.defaultdict(lambda: collections.defaultdict(list))
    for f in findings:
        by_class[f.cls][f.case.split(" ", 1)[1]].append(f)
    for cls, kinds in sorted(by_class.items()):
        total = sum(len(items) for items in kinds.values())
        print(f"== {total} x {cls}: " + ", ".join(
            f"{kind} {len(items)}" for kind, items in sorted(kinds.items())), file=out)
        for items in kinds.values():
            for f in items[:per_kind]:
                print(f.report(), file=out)
    return by_class


def write_record(path, entries):
    with open(path, "w") as out:
        for entry in entries:
            out.write(json.dumps(entry, ensure_ascii=False, sort_keys=True) + "\n")


def read_record(path):
    with open(path) as lines:
        return {e["id"]: e for e in map(json.loads, lines)}


def moved_work(a, b):
    """Whether counted work moved by more than a tenth (and a few statements) between builds."""
    for (sa, ta), (sb, tb) in zip(a, b):
        if abs(sa - sb) > max(4, sa // 10) or abs(ta - tb) > max(200, ta // 10):
            return True
    return False


def diff_records(old_path, new_path, out=sys.stdout):
    old, new = read_record(old_path), read_record(new_path)
    moved = 0
    for key, entry in new.items():
        before = old.get(key)
        if before is None or before["text"] != entry["text"]:
            continue
        answer = before["outcome"] != entry["outcome"]
        work = "work" in entry and moved_work(before["work"], entry["work"])
        if answer or work:
            moved += 1
            print(f"{key}: {entry['text']}\n  params: {entry['params']!r}", file=out)
            if answer:
                print(f"  answer: {str(before['outcome'])[:300]}\n"
                      f"      ->  {str(entry['outcome'])[:300]}", file=out)
            if work:
                print(f"  work [statements, steps] per size: {before['work']} -> {entry['work']}",
                      file=out)
    print(f"{moved} of {len(new)} statements moved", file=out)
    return moved


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=2000,
                        help="statements on small random graphs")
    parser.add_argument("--work-count", type=int, default=100,
                        help="statements counted on the graphs of two sizes")
    parser.add_argument("--size", type=int, default=300,
                        help="nodes of the smaller counted graph (the larger has ten times)")
    parser.add_argument("--record", help="write each statement's outcome and work here")
    parser.add_argument("--diff", nargs=2, metavar=("OLD", "NEW"),
                        help="print the statements whose answer or work moved between two records")
    parser.add_argument("--memory-size", type=int, default=40_000,
                        help=":P nodes of the graph on which memory is measured")
    parser.add_argument("--phases", default="rows,work,memory,file",
                        help="which of rows, work, memory and file to run")
    args = parser.parse_args(argv)
    if args.diff:
        diff_records(*args.diff)
        return 0
    record = [] if args.record else None
    findings = []
    phases = args.phases.split(",")
    if "rows" in phases:
        got, compared = rows_phase(args.seed, args.count, record=record)
        findings += got
        print(f"rows: {sum(compared.values())} statements, (written raised, plain raised): "
              f"{dict(compared)}")
    if "work" in phases:
        got, compared = work_phase(args.seed, args.work_count, args.size, record)
        findings += got
        print(f"work: {dict(compared)}")
    if "memory" in phases:
        got, figures = memory_phase(args.memory_size)
        findings += got
        print("memory (written MB, plain MB): " + "; ".join(
            f"{what} {a} / {b}" for what, a, b in figures))
    if "file" in phases:
        got, compared = file_phase(args.size * 10)
        findings += got
        print(f"file: {compared} statements on an older file not yet whole at two sizes")
    summarize(findings)
    if record is not None:
        write_record(args.record, record)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
