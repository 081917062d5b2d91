"""Memory of statements over a large label: the growth of anonymous (heap) memory while each
statement runs, beside the size of the data it runs over.

The data is batch-created once into an in-memory database (`Database.open_memory()`): NODES
nodes :P {i, city} (default 1,000,000; `--nodes N`), and a complete graph of 60 nodes :K with
an :E from every node to every other. Each statement then runs in a child process forked from
the loaded one, so that every statement starts from the same data and none sees another's
writes or memory. The parent samples the child's RssAnon (/proc/PID/status: heap and other
private anonymous pages; the in-memory database's pages are among them, a file's mapped pages
are not) every few milliseconds; the figure is the highest sample less the child's own reading
just before the statement, taken after the child gave its free heap pages back (malloc_trim).
Samples can miss a peak shorter than their interval.

A statement that fails reports its error as its result: the failure is a finding, not a crash.

Run after `make demo` or `make test`: .venv/bin/python bench/memory_bench.py [--nodes N]
[--json PATH]"""

import argparse
import ctypes
import json
import os
import select
import sys
import time

import _tessaryn

CHUNK = 10_000
CITIES = 100
COMPLETE = 60
SAMPLE_SECONDS = 0.002

STATEMENTS = [
    ("aggregate", "MATCH (n:P) RETURN n.city, count(*)", "query"),
    ("top-k", "MATCH (n:P) WITH n ORDER BY n.i LIMIT 2 RETURN n.i", "query"),
    ("filtered count", "MATCH (n:P) WHERE n.i % 7 = 0 RETURN count(*)", "query"),
    ("filtered scan", "MATCH (n:P) WHERE n.i < 0 RETURN n.i", "query"),
    ("*1..4 on complete K60", "MATCH (a:K)-[:E*1..4]->(b) RETURN count(*)", "query"),
    ("SET over the label", "MATCH (n:P) SET n.w = n.i * 2", "execute"),
]


def anon_kb(pid="self"):
    """RssAnon of a process in KiB, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        return None
    return None


def load(nodes):
    db = _tessaryn.Database.open_memory()
    with db.begin_write() as tx:
        for start in range(0, nodes, CHUNK):
            tx.batch_create_nodes("P", [{"i": i, "city": f"city{i % CITIES}"}
                                        for i in range(start, min(nodes, start + CHUNK))])
        ks = tx.batch_create_nodes("K", [{"k": k} for k in range(COMPLETE)])
        tx.batch_create_edges("E", [(a, b) for a in ks for b in ks if a != b])
    return db


def summary(rows):
    if not rows:
        return "0 rows"
    text = ", ".join(f"{k}={v!r}" for k, v in rows[0].items())
    return f"{len(rows)} rows, first {{{text}}}"


def child(db, text, how, out):
    # Free heap pages the loading left resident would hide growth that reuses them: give them
    # back first, so the statement's allocations show.
    ctypes.CDLL(None).malloc_trim(0)
    before = anon_kb()
    os.write(out, f"{before}\n".encode())
    start = time.perf_counter()
    try:
        rows = db.query(text) if how == "query" else db.execute(text)
        result = "ok: " + summary(rows)
    except _tessaryn.KestrumError as err:
        result = f"failed: {type(err).__name__}: {err}"
    elapsed = time.perf_counter() - start
    os.write(out, json.dumps({"result": result, "seconds": elapsed,
                              "end_kb": anon_kb()}).encode())
    os._exit(0)


def measure(db, text, how):
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        try:
            child(db, text, how, w)
        finally:
            os._exit(1)
    os.close(w)
    data = b""
    peak = 0
    while True:
        ready, _, _ = select.select([r], [], [], SAMPLE_SECONDS)
        kb = anon_kb(pid)
        if kb is not None:
            peak = max(peak, kb)
        if ready:
            chunk = os.read(r, 65536)
            if not chunk:
                break
            data += chunk
    os.close(r)
    _, status = os.waitpid(pid, 0)
    first, _, rest = data.partition(b"\n")
    if not rest:
        return {"result": f"child ended without an answer (status {status})",
                "growth_mb": None, "seconds": None}
    before = int(first)
    report = json.loads(rest)
    peak = max(peak, report["end_kb"] or 0)
    return {"result": report["result"], "seconds": report["seconds"],
            "growth_mb": (peak - before) / 1024}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=1_000_000)
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()

    before = anon_kb()
    start = time.perf_counter()
    db = load(args.nodes)
    data_mb = (anon_kb() - before) / 1024
    print(f"data: {args.nodes:,} :P nodes ({CITIES} cities), complete graph of {COMPLETE} :K "
          f"nodes with {COMPLETE * (COMPLETE - 1):,} :E; loaded in "
          f"{time.perf_counter() - start:.1f} s, {data_mb:.0f} MB of anonymous memory; load "
          f"average {os.getloadavg()[0]:.1f}")
    figures = []
    for name, text, how in STATEMENTS:
        f = measure(db, text, how)
        growth = "       ?" if f["growth_mb"] is None else f"{f['growth_mb']:7.1f}"
        seconds = "     ?" if f["seconds"] is None else f"{f['seconds']:6.1f}"
        result = f["result"].replace("\n", "\n" + " " * 44)
        print(f"  {name:22} {growth} MB {seconds} s  {result}")
        sys.stdout.flush()
        figures.append({"name": name, "statement": text, **f})
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"nodes": args.nodes, "complete": COMPLETE, "data_mb": data_mb,
                       "statements": figures}, out, indent=1)


if __name__ == "__main__":
    main()
