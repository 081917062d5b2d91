"""Memory a write holds per input row: the growth of anonymous (heap) memory while a write runs
over N input rows, divided by N, for SET, node MERGE, relationship MERGE, MATCH ... CREATE and
DELETE, each at the statement's root and with its rows going on to a RETURN (and SET with a RETURN
that reads every column its rows hold).

Every input row binds the same two nodes, :A and :B (a few properties each), and a number from
UNWIND: what a write reads of its input before its first write, so that none reads its own
writes, is held while it writes. Each statement runs at each size in a child process of its own,
over a database file of its own (the rows it stores go to the file; SQLite's page cache is
bounded), and the parent samples the child's RssAnon as bench/memory_bench.py does. The figure
is the highest sample less the child's reading just before the statement, over N.

Run after `make demo` or `make test`: .venv/bin/python bench/write_memory_bench.py
[--rows N,N...] [--only TEXT] [--json PATH]"""

import argparse
import json
import os
import select
import subprocess
import sys
import tempfile
import time

from memory_bench import SAMPLE_SECONDS, anon_kb

INPUT = "MATCH (a:A), (b:B) UNWIND range(1, $n) AS i "

STATEMENTS = [
    ("SET", INPUT + "SET a.n = i", None),
    ("node MERGE", INPUT + "MERGE (m:M {k: i % 1000})", None),
    ("relationship MERGE",
     INPUT + "MERGE (a)-[r:R]->(b) ON CREATE SET r.n = 1 ON MATCH SET r.n = r.n + 1", None),
    ("MATCH ... CREATE", INPUT + "CREATE (a)-[:R]->(b)", None),
    ("DELETE", INPUT + "DETACH DELETE b", None),
    ("SET, RETURN", INPUT + "SET a.n = i RETURN count(*) AS c", "c"),
    ("node MERGE, RETURN", INPUT + "MERGE (m:M {k: i % 1000}) RETURN count(m) AS c", "c"),
    ("relationship MERGE, RETURN",
     INPUT + "MERGE (a)-[r:R]->(b) ON CREATE SET r.n = 1 ON MATCH SET r.n = r.n + 1 "
     "RETURN count(r) AS c", "c"),
    ("MATCH ... CREATE, RETURN", INPUT + "CREATE (a)-[r:R]->(b) RETURN count(r) AS c", "c"),
    ("DELETE, RETURN", INPUT + "DETACH DELETE b RETURN count(a) AS c", "c"),
    ("SET, RETURN of its columns",
     INPUT + "SET a.n = i RETURN count(a.name + b.name + toString(a.n)) AS c", "c"),
]

CHILD = """
import ctypes, json, os, sys, time
import _tessaryn

path, text, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
db = _tessaryn.Database(path)
db.execute("CREATE (:A {name: 'a', city: 'Lisbon', born: 1970}),"
           " (:B {name: 'b', city: 'Porto', born: 1980})")
ctypes.CDLL(None).malloc_trim(0)
sys.stdout.write("ready\\n")
sys.stdout.flush()
sys.stdin.readline()
start = time.perf_counter()
rows = db.execute(text, {"n": n})
seconds = time.perf_counter() - start
sys.stdout.write(json.dumps({"rows": rows, "seconds": seconds}) + "\\n")
sys.stdout.flush()
"""


def measure(text, rows):
    """The child's growth of RssAnon in KiB while `text` runs over `rows` rows, its time and its
    answer."""
    with tempfile.TemporaryDirectory() as folder:
        child = subprocess.Popen(
            [sys.executable, "-c", CHILD, os.path.join(folder, "graph.db"), text, str(rows)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert child.stdout.readline() == "ready\n"
        before = anon_kb(child.pid)
        peak = before
        child.stdin.write("go\n")
        child.stdin.flush()
        while True:
            ready, _, _ = select.select([child.stdout], [], [], SAMPLE_SECONDS)
            kb = anon_kb(child.pid)
            if kb is not None:
                peak = max(peak, kb)
            if ready:
                break
        line = child.stdout.readline()
        child.stdin.close()
        child.wait()
    if not line:
        return {"growth_kb": None, "seconds": None, "rows": None}
    report = json.loads(line)
    return {"growth_kb": peak - before, **report}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", default="300000,1000000",
                        help="input row counts, comma-separated")
    parser.add_argument("--only", default="",
                        help="run only the statements whose name holds this text")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()
    sizes = [int(n) for n in args.rows.split(",")]

    print(f"bytes of anonymous memory per input row; load average {os.getloadavg()[0]:.1f}")
    print(f"  {'statement':28}" + "".join(f"{n:>16,}" for n in sizes))
    figures = []
    for name, text, counted in STATEMENTS:
        if args.only not in name:
            continue
        line = f"  {name:28}"
        for n in sizes:
            f = measure(text, n)
            if f["growth_kb"] is None:
                line += f"{'failed':>16}"
            else:
                per_row = f["growth_kb"] * 1024 / n
                line += f"{per_row:9.0f} {f['seconds']:5.1f}s"
            if counted is not None and f["rows"] is not None:
                assert f["rows"] == [{counted: n}], (name, f["rows"])
            figures.append({"name": name, "statement": text, "rows": n,
                            "growth_kb": f["growth_kb"], "seconds": f["seconds"]})
            sys.stdout.flush()
        print(line)
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"statements": figures}, out, indent=1)


if __name__ == "__main__":
    main()
