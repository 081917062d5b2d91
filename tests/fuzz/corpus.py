"""The query texts of the project's own tests, as the seed corpus of the fuzz pass.

Python tests are read through their syntax tree (every string constant); C++ tests through
their string literals, adjacent literals joined and escapes decoded. A string counts as a
query when it starts with a clause keyword. The result is sorted, so a seed gives the same
inputs on every machine.
"""
import ast
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]

_QUERY_START = re.compile(
    r"\s*(MATCH|OPTIONAL\s+MATCH|RETURN|CREATE|MERGE|UNWIND|WITH|CALL|EXPLAIN|DELETE|DETACH"
    r"|SET|REMOVE|DROP)\b",
    re.IGNORECASE)

# A C++ string literal: plain ("..." with escapes) or raw (R"delim(...)delim").
_CPP_LITERAL = re.compile(r'R"(?P<delim>[^(\s]{0,16})\((?P<raw>.*?)\)(?P=delim)"'
                          r'|"(?P<plain>(?:[^"\\\n]|\\.)*)"', re.DOTALL)
_CPP_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'",
                "?": "?", "a": "\a", "b": "\b", "f": "\f", "v": "\v"}


def _cpp_unescape(text):
    out = bytearray()
    i = 0
    raw = text.encode("utf-8")
    while i < len(raw):
        c = raw[i]
        if c != ord("\\") or i + 1 == len(raw):
            out.append(c)
            i += 1
            continue
        e = chr(raw[i + 1])
        if e == "x":
            m = re.match(rb"[0-9a-fA-F]+", raw[i + 2:])
            if m:
                out.append(int(m.group(0), 16) & 0xFF)
                i += 2 + len(m.group(0))
                continue
        if e in "01234567":
            m = re.match(rb"[0-7]{1,3}", raw[i + 1:])
            out.append(int(m.group(0), 8) & 0xFF)
            i += 1 + len(m.group(0))
            continue
        if e in "uU":
            width = 4 if e == "u" else 8
            digits = raw[i + 2:i + 2 + width]
            if re.fullmatch(rb"[0-9a-fA-F]+", digits) and len(digits) == width:
                out += chr(int(digits, 16)).encode("utf-8", "surrogatepass")
                i += 2 + width
                continue
        out += _CPP_ESCAPES.get(e, e).encode("utf-8")
        i += 2
    return out.decode("utf-8", "replace")


def _cpp_strings(source):
    """Yields the string literals of a C++ source, adjacent ones joined."""
    pending = None
    last_end = 0
    for m in _CPP_LITERAL.finditer(source):
        value = m.group("raw") if m.group("raw") is not None else _cpp_unescape(m.group("plain"))
        between = source[last_end:m.start()]
        if pending is not None and between.strip() == "":
            pending += value
        else:
            if pending is not None:
                yield pending
            pending = value
        last_end = m.end()
    if pending is not None:
        yield pending


def _python_strings(source):
    try:
        tree = ast.parse(source)
    except SyntaxError:
        return
    for node in ast.walk(tree):
        if isinstance(node, ast.Constant) and isinstance(node.value, str):
            yield node.value


# A statement that writes tens of thousands of rows (the storage tests fill a disk so) does work in
# proportion to its parameters: with a long list it nears the time bound that tells a hang.
_BULK_RANGE = re.compile(r"range\(\s*\d+\s*,\s*(\d{5,})\s*\)")


def extract_queries(root=ROOT):
    """Every distinct query text of tests/python and tests/cpp, sorted, but for bulk writers."""
    found = set()
    for path in sorted((root / "tests" / "python").rglob("*.py")):
        found.update(_python_strings(path.read_text(encoding="utf-8")))
    for path in sorted((root / "tests" / "cpp").rglob("*.cpp")):
        found.update(_cpp_strings(path.read_text(encoding="utf-8", errors="replace")))
    return sorted(s for s in found
                  if _QUERY_START.match(s) and len(s) < 1 << 16 and not _BULK_RANGE.search(s))


if __name__ == "__main__":
    queries = extract_queries()
    for q in queries:
        print(repr(q))
    print(len(queries), "queries")
