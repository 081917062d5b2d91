"""Seeded fuzz inputs: the corpus as written, mutated (byte and token flips, truncation,
splicing), generated statements, deep nesting and texts near the size limit, each with a way
of calling the module and, usually, a recipe for random parameters.

Input `i` of seed `s` depends on nothing but (s, i, corpus), so a finding is replayed from its
number alone. Parameters are built in the worker from their recipe seed, so values that cannot
cross a pipe (nesting deeper than pickle's recursion, lone surrogates) are still possible.
"""
import math
import random
import re

MAX_QUERY_BYTES = 1 << 20
MAX_NESTING = 256

MODES = ("query", "execute", "write_tx", "read_tx")
MODE_WEIGHTS = (4, 3, 2, 1)

LABELS = ("Person", "City", "P", "A", "B", "N", "L", "Doc", "Movie", "X")
TYPES = ("KNOWS", "LIVES_IN", "FOLLOWS", "R", "N", "X", "LIKES")
PROPS = ("name", "age", "x", "i", "w", "bio", "score", "born", "tags", "body", "a", "b")
VARS = ("n", "m", "a", "b", "c", "r", "p", "x", "y", "s")

FUNCTIONS = (
    "count", "sum", "avg", "min", "max", "collect", "percentileDisc", "percentileCont", "stDev",
    "stDevP", "length", "nodes", "relationships", "toLower", "toUpper", "toBoolean", "toString",
    "toInteger", "toFloat", "keys", "labels", "id", "coalesce", "type", "head", "tail", "last",
    "size", "abs", "sqrt", "sign", "ceil", "floor", "round", "log10", "log", "startNode",
    "endNode", "exists", "exp", "e", "pi", "substring", "left", "right", "lTrim", "rTrim",
    "replace", "split", "trim", "reverse", "range", "rand", "properties", "localdatetime",
    "localtime", "datetime", "date", "duration", "time", "score", "date.truncate",
    "datetime.truncate", "localdatetime.truncate", "localtime.truncate", "time.truncate",
    "datetime.fromepoch", "datetime.fromepochmillis", "duration.between", "duration.inDays",
    "duration.inMonths", "duration.inSeconds", "date.statement", "datetime.transaction",
    "localtime.realtime", "nosuchfunction", "my.proc")

KEYWORDS = (
    "MATCH", "OPTIONAL", "WHERE", "RETURN", "WITH", "UNWIND", "AS", "CREATE", "MERGE", "ON",
    "SET", "REMOVE", "DELETE", "DETACH", "CALL", "YIELD", "UNION", "ALL", "DISTINCT", "ORDER",
    "BY", "ASC", "DESC", "SKIP", "LIMIT", "AND", "OR", "XOR", "NOT", "IN", "IS", "NULL", "TRUE",
    "FALSE", "CASE", "WHEN", "THEN", "ELSE", "END", "EXISTS", "STARTS", "ENDS", "CONTAINS",
    "INDEX", "DROP", "EXPLAIN", "ANY", "NONE", "SINGLE", "shortestPath", "allShortestPaths")
PUNCTUATION = ("(", ")", "[", "]", "{", "}", ",", ".", ":", "|", "..", "*", "-", "->", "<-",
               "--", "=", "<>", "<", ">", "<=", ">=", "=~", "+", "+=", "/", "%", "^", "$", "`",
               "'", '"', ";", "//", "/*", "*/", "\\")
ODD_LITERALS = ("9223372036854775807", "-9223372036854775808", "9223372036854775808",
                "1e308", "1e309", "-0.0", "0x7FFFFFFFFFFFFFFF", "0o777", ".5", "1.", "1e",
                "''", "'\\u0000'", "'\\uD800'", "'\\'", "'\U0001F600'", "'\u00df'", "`a``b`",
                "$0", "$`p q`", "NaN", "Infinity")

_TOKEN = re.compile(r"""'(?:[^'\\]|\\.)*'?|"(?:[^"\\]|\\.)*"?|`(?:[^`]|``)*`?"""
                    r"""|\$?[A-Za-z_][A-Za-z_0-9]*|\d+(?:\.\d*)?(?:[eE][-+]?\d+)?"""
                    r"""|\.\.|->|<-|<>|<=|>=|=~|\+=|//|/\*|\*/|\s+|.""", re.DOTALL)


def tokens(text):
    return _TOKEN.findall(text)


def param_names(text):
    return sorted(set(re.findall(r"\$([A-Za-z_][A-Za-z_0-9]*)", text)))


class Input:
    """One fuzz input: how to call the module, the text, and the parameter recipe."""

    def __init__(self, index, kind, mode, text, params):
        self.index = index
        self.kind = kind
        self.mode = mode
        self.text = text
        # None (no parameter map), or (recipe seed, names to fill, drop one name).
        self.params = params

    def describe(self, limit=400):
        text = self.text if len(self.text) <= limit else (
            self.text[:limit // 2] + f" ...[{len(self.text)} chars]... " + self.text[-limit // 2:])
        return f"#{self.index} {self.kind} via {self.mode}: {text!r} params={self.params}"


# ---- mutations ----

def byte_flips(rng, text):
    data = bytearray(text.encode("utf-8", "surrogatepass"))
    for _ in range(rng.randint(1, 4)):
        op = rng.randrange(4)
        pos = rng.randrange(len(data) + 1)
        if op == 0 and pos < len(data):
            data[pos] ^= 1 << rng.randrange(8)
        elif op == 1 and pos < len(data):
            data[pos] = rng.choice(b"()[]{}'\"`$:.,-><=*|\\ \n\x00\xff\xc3\xe2\x80")
        elif op == 2:
            data[pos:pos] = bytes([rng.randrange(256)])
        elif pos < len(data):
            del data[pos]
    # Mostly replaced as a caller would, sometimes kept as lone surrogates.
    errors = "replace" if rng.random() < 0.8 else "surrogateescape"
    return data.decode("utf-8", errors)


def token_flips(rng, text, vocabulary):
    toks = tokens(text) or [""]
    for _ in range(rng.randint(1, 3)):
        op = rng.randrange(5)
        pos = rng.randrange(len(toks))
        if op == 0:
            toks[pos] = rng.choice(vocabulary)
        elif op == 1:
            toks.insert(pos, rng.choice(vocabulary) + rng.choice(("", " ")))
        elif op == 2 and len(toks) > 1:
            del toks[pos]
        elif op == 3:
            toks.insert(pos, toks[pos])
        else:
            other = rng.randrange(len(toks))
            toks[pos], toks[other] = toks[other], toks[pos]
    return "".join(toks)


def truncate(rng, text):
    if rng.random() < 0.5:
        return text[:rng.randrange(len(text) + 1)]
    toks = tokens(text)
    return "".join(toks[:rng.randrange(len(toks) + 1)])


def splice(rng, a, b):
    ta, tb = tokens(a), tokens(b)
    return "".join(ta[:rng.randrange(len(ta) + 1)] + tb[rng.randrange(len(tb) + 1):])


# ---- generated statements ----

class Gen:
    """A small random statement generator: mostly well-formed and mostly well-typed, so inputs
    reach planning and execution, with the odd literal or argument that tests a limit."""

    def __init__(self, rng):
        self.rng = rng
        self.nodes = []  # node variables bound so far
        self.rels = []
        self.values = []  # other bound variables
        self.paths = []

    def pick(self, seq):
        return self.rng.choice(seq)

    def chance(self, p):
        return self.rng.random() < p

    # Expressions of a rough type: "int", "num", "str", "bool", "list", "map", "any".
    def literal(self, kind="any"):
        if kind == "any":
            kind = self.pick(("int", "num", "str", "bool", "list", "map", "null"))
        if self.chance(0.04):
            return self.pick(ODD_LITERALS)
        if kind == "int":
            return str(self.pick((0, 1, 2, 3, 10, 100, -1, 2**31, 2**62)))
        if kind == "num":
            return self.pick(("0.5", "1.5e3", "-2.25", "1e308", "0.0", "-0.0", "7"))
        if kind == "str":
            return self.pick(("'a'", "'Ann'", "''", "'x y'", "'ÄÖü'", "'\U0001F600'",
                              "'2020-01-31'", "'12:30'", "'P1D'", "'.*'", "'a.*'", "'Bob'",
                              "'Europe/Berlin'", "'day'", "'week'", "'2020-02-30'"))
        if kind == "bool":
            return self.pick(("true", "false", "null"))
        if kind == "list":
            inner = self.pick(("int", "str", "any"))
            return "[" + ", ".join(self.literal(inner) for _ in range(self.rng.randint(0, 4))) + "]"
        if kind == "map":
            return "{" + ", ".join(f"{self.pick(PROPS)}: {self.literal()}"
                                   for _ in range(self.rng.randint(0, 3))) + "}"
        return "null"

    def prop(self, kind="any"):
        if self.nodes or self.rels:
            return f"{self.pick(self.nodes + self.rels)}.{self.pick(PROPS)}"
        return self.literal(kind)

    def leaf(self, kind):
        r = self.rng.random()
        if r < 0.35:
            return self.literal(kind)
        if r < 0.65:
            return self.prop(kind)
        if r < 0.8 and self.values:
            return self.pick(self.values)
        if r < 0.9:
            return "$" + self.pick(("p", "q", "list", "m"))
        return self.literal(kind)

    FUNCS = {
        "int": (("size", "list"), ("size", "str"), ("length", "path"), ("id", "node"),
                ("toInteger", "any"), ("abs", "int"), ("sign", "num"), ("count", "any")),
        "num": (("sqrt", "num"), ("round", "num"), ("round", "num", "int"), ("ceil", "num"),
                ("floor", "num"), ("log", "num"), ("exp", "num"), ("toFloat", "any"),
                ("avg", "num"), ("sum", "num"), ("stDev", "num"), ("e",), ("pi",), ("rand",),
                ("percentileCont", "num", "num"), ("score", "node")),
        "str": (("toUpper", "str"), ("toLower", "str"), ("trim", "str"), ("lTrim", "str"),
                ("substring", "str", "int"), ("substring", "str", "int", "int"),
                ("left", "str", "int"), ("right", "str", "int"), ("replace", "str", "str", "str"),
                ("toString", "any"), ("type", "rel"), ("reverse", "str"), ("head", "list"),
                ("date", "str"), ("datetime", "str"), ("localtime", "str"), ("time", "str"),
                ("duration", "str"), ("date.truncate", "str", "date"),
                ("datetime.fromepochmillis", "int"), ("duration.between", "date", "date"),
                ("min", "any"), ("max", "any")),
        "bool": (("toBoolean", "any"), ("exists", "any")),
        "list": (("range", "int", "int"), ("range", "int", "int", "int"), ("split", "str", "str"),
                 ("labels", "node"), ("keys", "node"), ("tail", "list"), ("nodes", "path"),
                 ("relationships", "path"), ("collect", "any"), ("reverse", "list"),
                 ("coalesce", "list", "list")),
        "map": (("properties", "node"), ("properties", "rel")),
    }

    def arg(self, kind, depth):
        if kind == "node":
            return self.pick(self.nodes) if self.nodes and self.chance(0.9) else self.leaf("any")
        if kind == "rel":
            return self.pick(self.rels) if self.rels and self.chance(0.9) else self.leaf("any")
        if kind == "path":
            return self.pick(self.paths) if self.paths and self.chance(0.9) else self.leaf("any")
        if kind == "date":
            return self.pick(("date('2020-01-31')", "datetime('2020-01-31T10:00:00Z')",
                              "localdatetime('2020-01-31T10:00')", self.leaf("any")))
        return self.expr(kind, depth + 1)

    def call(self, kind, depth):
        table = self.FUNCS.get(kind) or self.FUNCS[self.pick(tuple(self.FUNCS))]
        name, *params = self.pick(table)
        if self.chance(0.05):
            name = self.pick(FUNCTIONS)  # any function with these arguments
        args = [self.arg(p, depth) for p in params]
        if self.chance(0.05):
            args.append(self.leaf("any"))
        return f"{name}({', '.join(args)})"

    def expr(self, kind="any", depth=0):
        if kind == "any":
            kind = self.pick(("int", "num", "str", "bool", "list", "map"))
        if depth > 3 or self.chance(0.3):
            return self.leaf(kind)
        r = self.rng.random()
        sub = lambda k=kind: self.expr(k, depth + 1)  # noqa: E731
        if r < 0.35:
            return self.call(kind, depth)
        if r < 0.55:
            if kind in ("int", "num"):
                return f"({sub()} {self.pick(('+', '-', '*', '/', '%', '^'))} {sub()})"
            if kind == "str":
                return f"({sub()} + {sub()})"
            if kind == "list":
                return self.pick((f"({sub()} + {sub()})", f"{sub()}[{sub('int')}..{sub('int')}]"))
            if kind == "bool":
                k = self.pick(("int", "str", "num", "list"))
                return self.pick((
                    f"({sub()} {self.pick(('AND', 'OR', 'XOR'))} {sub()})", f"(NOT {sub()})",
                    f"({self.expr(k, depth + 1)} {self.pick(('=', '<>', '<', '<=', '>', '>='))} "
                    f"{self.expr(k, depth + 1)})",
                    f"({sub('str')} {self.pick(('STARTS WITH', 'ENDS WITH', 'CONTAINS', '=~'))} "
                    f"{sub('str')})",
                    f"({sub('any')} IN {sub('list')})", f"({sub('any')} IS NOT NULL)",
                    f"({sub('any')} IS NULL)"))
            return "{" + f"{self.pick(PROPS)}: {sub('any')}" + "}"
        if r < 0.65:
            return f"{self.expr('list', depth + 1)}[{sub('int')}]"
        if r < 0.75:
            self.values.append("v")
            out = (f"[v IN {self.expr('list', depth + 1)}"
                   f"{' WHERE ' + sub('bool') if self.chance(0.5) else ''} | {sub('any')}]")
            self.values.remove("v")
            return out
        if r < 0.8:
            self.values.append("v")
            out = (f"{self.pick(('any', 'all', 'none', 'single'))}"
                   f"(v IN {self.expr('list', depth + 1)} WHERE {sub('bool')})")
            self.values.remove("v")
            return out
        if r < 0.88:
            if self.chance(0.5):
                return f"CASE WHEN {sub('bool')} THEN {sub()} ELSE {sub()} END"
            return f"CASE {sub('any')} WHEN {sub('any')} THEN {sub()} ELSE {sub()} END"
        if r < 0.94 and self.nodes:
            return (f"[({self.pick(self.nodes)})-[:{self.pick(TYPES)}]->(z) | "
                    f"z.{self.pick(PROPS)}]")
        if self.nodes:
            return (f"EXISTS {{ MATCH ({self.pick(self.nodes)})-[:{self.pick(TYPES)}]->(z) "
                    f"WHERE z.{self.pick(PROPS)} IS NOT NULL }}")
        return self.leaf(kind)

    def where(self):
        if self.nodes and self.chance(0.2):
            return (f"{self.pick(('', 'NOT '))}({self.pick(self.nodes)})-[:{self.pick(TYPES)}]-"
                    f"({self.pick(self.nodes + [''])})")
        return self.expr("bool")

    # Patterns and clauses.
    def fresh(self, pool, bound):
        free = [v for v in pool if v not in self.nodes + self.rels + self.values + self.paths]
        if free and (not bound or self.chance(0.8)):
            return self.pick(free), True
        return (self.pick(bound), False) if bound else ("", False)

    def node(self, allow_props=True):
        v, new = self.fresh(("n", "m", "a", "b", "c", "d"), self.nodes)
        if new:
            self.nodes.append(v)
        label = f":{self.pick(LABELS)}" if self.chance(0.6) else ""
        props = ""
        if allow_props and self.chance(0.3):
            props = f" {{{self.pick(PROPS)}: {self.literal()}}}"
        return f"({v}{label}{props})"

    def rel(self, var_length=True):
        v, new = self.fresh(("r", "e", "s"), [])
        if self.chance(0.3):
            v, new = "", False
        length = self.pick(("", "", "", "*", "*1..3", "*..2", "*0..1", "*2", "*3..1")) \
            if var_length else ""
        if new:
            (self.values if length else self.rels).append(v)
        t = f":{self.pick(TYPES)}" if self.chance(0.7) or not var_length else ""
        left, right = self.pick((("-", "->"), ("<-", "-"), ("-", "-")))
        return f"{left}[{v}{t}{length}]{right}"

    def pattern(self, var_length=True):
        if var_length and self.chance(0.08):
            a, b = self.node(False), self.node(False)
            self.paths.append("p")
            return (f"p = {self.pick(('shortestPath', 'allShortestPaths'))}"
                    f"({a}-[:{self.pick(TYPES)}*..4]-{b})")
        parts = [self.node()]
        for _ in range(self.rng.randint(0, 2)):
            parts += [self.rel(var_length), self.node()]
        if var_length and self.chance(0.1) and "p" not in self.paths:
            self.paths.append("p")
            return "p = " + "".join(parts)
        return "".join(parts)

    def items(self, aggregate=False):
        out = []
        for i in range(self.rng.randint(1, 3)):
            if aggregate and self.chance(0.3):
                e = f"{self.pick(('count', 'collect', 'sum', 'min', 'max', 'avg'))}" \
                    f"({self.pick(('', 'DISTINCT '))}{self.expr('any', 3)})"
            else:
                e = self.expr("any", 1)
            out.append(f"{e} AS c{i}")
        return ", ".join(out)

    def tail(self):
        text = ""
        if self.chance(0.3):
            text += f" ORDER BY c0{self.pick(('', ' DESC', ' ASC'))}"
        if self.chance(0.2):
            text += f" SKIP {self.pick(('0', '1', '$p', '2'))}"
        if self.chance(0.3):
            text += f" LIMIT {self.pick(('0', '1', '10', '$p', '9223372036854775807'))}"
        return text

    def read_head(self):
        r = self.rng.random()
        if r < 0.6:
            text = f"{self.pick(('MATCH', 'MATCH', 'OPTIONAL MATCH'))} {self.pattern()}"
            if self.chance(0.3):
                text += f", {self.pattern()}"
            if self.chance(0.5):
                text += f" WHERE {self.where()}"
            return text
        if r < 0.8:
            text = f"UNWIND {self.expr('list', 2)} AS x"
            self.values.append("x")
            return text
        if r < 0.9:
            self.values += ["kind", "name", "count"]
            return "CALL db.counts() YIELD kind, name, count"
        return ""

    def statement(self):
        parts = [self.read_head()]
        if self.chance(0.3):
            parts.append(f"WITH *, {self.items()}{self.tail()}")
            self.values += ["c0"]
            if self.chance(0.3):
                parts.append(f"WHERE {self.expr('bool', 2)}")
        r = self.rng.random()
        if parts[0].startswith("CALL") and r >= 0.55:
            r = 0.0  # a procedure call is followed by a projection
        v = self.pick(self.nodes) if self.nodes else "n"
        if r < 0.55:
            parts.append(f"RETURN {self.pick(('', '', 'DISTINCT '))}{self.items(True)}{self.tail()}")
        elif r < 0.65:
            parts.append(f"CREATE {self.pattern(False)}")
            if self.chance(0.5):
                parts.append(f"RETURN {self.items()}")
        elif r < 0.72:
            parts.append(f"MERGE {self.pattern(False)}")
        elif r < 0.8:
            parts.append(self.pick((f"SET {v}.{self.pick(PROPS)} = {self.expr('any', 2)}",
                                    f"SET {v}:{self.pick(LABELS)}",
                                    f"SET {v} += {self.literal('map')}",
                                    f"SET {v} = {self.literal('map')}")))
        elif r < 0.85:
            parts.append(self.pick((f"REMOVE {v}.{self.pick(PROPS)}",
                                    f"REMOVE {v}:{self.pick(LABELS)}")))
        elif r < 0.9:
            parts.append(f"{self.pick(('DELETE', 'DETACH DELETE'))} {v}")
        elif r < 0.93:
            return (f"{self.pick(('CREATE', 'DROP'))} INDEX ON :{self.pick(LABELS)}"
                    f"({self.pick(PROPS)})")
        elif r < 0.97:
            return (f"RETURN {self.expr('any', 1)} AS c UNION{self.pick(('', ' ALL'))} "
                    f"RETURN {self.expr('any', 1)} AS c")
        else:
            parts.append(f"RETURN {self.items()}")
        text = " ".join(p for p in parts if p)
        if self.chance(0.05):
            text = "EXPLAIN " + text
        return text


# ---- deep and large inputs ----

# (opener, closer, deepest nesting inside the limits that answers in bounded time). Pattern
# comprehensions nested in each other multiply their answers at every level (a node with four
# relationships gives 4^depth values), and nested EXISTS subqueries cost the square of their
# depth per row; both are bounded here (and given no parameter, which may be a long list
# multiplied with them), while nesting beyond the limits is still sent.
NESTINGS = (("[", "]", None), ("(", ")", None), ("{a: ", "}", None), ("abs(", ")", None),
            ("[x IN ", " | x]", None), ("CASE WHEN true THEN ", " END", None), ("-", "", None),
            ("NOT ", "", None), ("size(", ")", None), ("[(m)-->() | ", "]", 4),
            ("EXISTS { MATCH (m) WHERE ", " }", 64), ("x[", "]", None), ("1 + ", "", None),
            ("[", ", 1]", None), ("{a: 1, b: ", "}", None))


def deep(rng):
    opener, closer, cap = rng.choice(NESTINGS)
    r = rng.random()
    if r < 0.5:
        depth = MAX_NESTING + rng.randint(-8, 8)
    elif r < 0.8:
        depth = rng.randint(1, 5000)
    else:
        # Up to the size limit: as many levels as the text can hold.
        depth = (MAX_QUERY_BYTES - 64) // max(1, len(opener) + len(closer)) + rng.randint(-4, 4)
    inner = rng.choice(("1", "true", "$p", "n", "'a'", "[]", "null"))
    if cap is not None and depth <= MAX_NESTING:
        depth = min(depth, cap)
        inner = inner.replace("$p", "2")
    body = opener * depth + inner + closer * depth
    return rng.choice((f"RETURN {body} AS v", f"WITH 1 AS x RETURN {body}",
                       f"MATCH (n) WHERE {body} RETURN n", f"UNWIND [{body}] AS v RETURN v",
                       f"CREATE (n:X {{v: {body}}})", f"MATCH (n) SET n.v = {body}"))


def large(rng):
    """Texts near the size limit, a few bytes either side of it."""
    target = MAX_QUERY_BYTES + rng.randint(-16, 16)
    kind = rng.randrange(6)
    if kind == 0:
        head, tail = "RETURN '", "' AS s"
        return head + "x" * (target - len(head) - len(tail)) + tail
    if kind == 1:
        head = "RETURN ["
        return head + ",".join(["1"] * ((target - len(head)) // 2)) + "]"
    if kind == 2:
        head = "MATCH (a)"
        return head + "-->()" * ((target - len(head)) // 5) + " RETURN a"
    if kind == 3:
        parts = ["RETURN 1 AS c"] * (target // 25)
        return " UNION ALL ".join(parts)
    if kind == 4:
        return "RETURN 1 " + " " * (target - 9)
    return "RETURN " + "/* */" * ((target - 7) // 5) + "1"


# ---- the input of a number ----

def make_input(seed, index, corpus, vocabulary):
    rng = random.Random(f"{seed}:{index}")
    mode = rng.choices(MODES, MODE_WEIGHTS)[0]
    if index < len(corpus):
        kind, text = "corpus", corpus[index]
    else:
        r = rng.random()
        base = rng.choice(corpus)
        if r < 0.12:
            kind, text = "bytes", byte_flips(rng, base)
        elif r < 0.3:
            kind, text = "tokens", token_flips(rng, base, vocabulary)
        elif r < 0.35:
            kind, text = "truncated", truncate(rng, base)
        elif r < 0.4:
            kind, text = "spliced", splice(rng, base, rng.choice(corpus))
        elif r < 0.85:
            kind, text = "generated", Gen(rng).statement()
            if rng.random() < 0.2:
                kind, text = "generated+tokens", token_flips(rng, text, vocabulary)
        elif r < 0.98:
            kind, text = "deep", deep(rng)
        else:
            kind, text = "large", large(rng)
    r = rng.random()
    if r < 0.1:
        params = None
    else:
        names = param_names(text) + ["p", "q"][:rng.randint(0, 2)]
        params = (rng.getrandbits(32), names, r < 0.15)
    return Input(index, kind, mode, text, params)


def vocabulary_of(corpus):
    seen = set()
    for q in corpus:
        seen.update(t for t in tokens(q) if not t.isspace() and len(t) < 40)
    return sorted(seen) + list(KEYWORDS) + list(PUNCTUATION) + list(ODD_LITERALS) + [
        f + "(" for f in FUNCTIONS]


# ---- parameters, built in the worker ----

SCALARS = (None, True, False, 0, 1, -1, 42, 2**63 - 1, -2**63, -0.0, math.inf, -math.inf,
           math.nan, 1e308, 5e-324, 0.5, "", "a", "Ann", "ÄÖü", "\U0001F600", "\x00",
           "2020-01-31", "2020-01-31T12:00:00+01:00", "12:30:00", "P1Y2M3DT4H", "Europe/Berlin",
           "x" * 10000, ".*", "(", "\\", "'", "`", "$p", "n.name")


def param_value(rng, depth=0):
    """A value the module converts: any kind, nested a little."""
    r = rng.random()
    if depth > 3 or r < 0.6:
        return rng.choice(SCALARS)
    if r < 0.75:
        return [param_value(rng, depth + 1) for _ in range(rng.randint(0, 5))]
    if r < 0.9:
        return {rng.choice(PROPS + ("", "__id", "a b", "\U0001F600")): param_value(rng, depth + 1)
                for _ in range(rng.randint(0, 5))}
    if r < 0.95:
        # A long list; a statement of the corpus may write it thousands of times (UNWIND
        # range(1, 2000) ... {pad: $p}), work in proportion to it that must stay well within the
        # time bound to tell it from a hang.
        return list(range(rng.choice((10, 1000, 5000))))

    class Sub(int):  # an int subclass, as a caller's enum might be
        pass
    return Sub(rng.randint(-5, 5))


def refused_value(rng):
    """A value the module refuses to convert, or converts only up to its depth limit."""
    r = rng.random()
    if r < 0.5:
        return rng.choice((2**63, -2**63 - 1, 10**30, "\ud800", b"bytes", (1, 2), {1, 2}, 1j,
                           object(), bytearray(b"a"), range(3), {1: 1}, {None: 1}, {("t",): 1}))
    if r < 0.8:
        # Deep nesting, built without recursion.
        value = rng.choice((1, None, "x"))
        for _ in range(rng.choice((100, 255, 256, 257, 1000, 100000))):
            value = [value] if rng.random() < 0.5 else {"k": value}
        return value
    # A list that holds itself.
    cycle = [1]
    cycle.append(cycle)
    return cycle


def build_params(recipe):
    if recipe is None:
        return None
    seed, names, drop = recipe
    rng = random.Random(seed)
    params = {name: param_value(rng) for name in names}
    if drop and params:
        del params[rng.choice(sorted(params))]
    r = rng.random()
    if r < 0.08 and params:
        params[rng.choice(sorted(params))] = refused_value(rng)
    elif r < 0.1:
        params[rng.choice((1, "", "a b"))] = 1
    return params
