"""The point lookup from Python: `MATCH (p:Person {id: $id}) RETURN p.name AS name` on the read
benchmarks' graph, every query after the first served by the statement and plan caches. Run
after `make bench`, which builds the graph's writer: .venv/bin/python bench/read_bench.py"""

import pathlib
import random
import subprocess
import time

import _tessaryn

ROOT = pathlib.Path(__file__).resolve().parent.parent
QUERY = "MATCH (p:Person {id: $id}) RETURN p.name AS name"
PERSONS = 100_000
QUERIES = 200_000


def graph_path():
    writer = ROOT / "build" / "bench" / "bench_read_graph"
    if not writer.exists():
        raise SystemExit(f"{writer} is missing: run `make bench` first")
    done = subprocess.run([str(writer)], check=True, capture_output=True, text=True)
    return done.stdout.strip().splitlines()[-1]


def main():
    db = _tessaryn.Database(graph_path())
    rng = random.Random(7)
    ids = [rng.randrange(PERSONS) for _ in range(QUERIES)]
    for i in ids[:10_000]:  # warm the caches and the pages
        db.query(QUERY, {"id": i})
    # CPU time as well as wall time: on a shared machine the wall clock also counts the time
    # that other processes held the core.
    start, start_cpu = time.perf_counter(), time.process_time()
    for i in ids:
        rows = db.query(QUERY, {"id": i})
        assert rows == [{"name": f"person{i}"}]
    elapsed, cpu = time.perf_counter() - start, time.process_time() - start_cpu
    print(f"point lookup from Python: {QUERIES / elapsed:,.0f} queries/s wall "
          f"({elapsed * 1e6 / QUERIES:.2f} us/query), {QUERIES / cpu:,.0f} queries/s of CPU "
          f"({cpu * 1e6 / QUERIES:.2f} us/query)")
    db.close()


if __name__ == "__main__":
    main()
