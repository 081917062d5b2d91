"""Batch creation from Python beside its floor: 100,000 nodes, then 1,000,000 edges over them,
through `batch_create_nodes` and `batch_create_edges` in calls of 10,000 items, all in one write
transaction timed to COMMIT, the conversion of the Python items included (each call's items are
made before its clock starts). The floor (bench/batch_floor.cpp) inserts the same stored rows,
read back from the batch's file, with prepared INSERTs into a fresh file in the same run.

Two shapes of edges: "by source" (each node's ten edges together, as a loader walking adjacency
lists or a file sorted by source sends them) and "random" (every endpoint drawn at random).
Peak memory is the process's peak resident size (ru_maxrss) before and after the calls; it
counts SQLite's page cache and the pages of the memory-mapped file that were touched.

Run after `make bench`, which builds the floor: .venv/bin/python bench/batch_bench.py"""

import os
import pathlib
import random
import resource
import subprocess
import sys
import tempfile
import time

import _tessaryn

ROOT = pathlib.Path(__file__).resolve().parent.parent
NODES = 100_000
EDGES = 1_000_000
CHUNK = 10_000


def floor_tool():
    tool = ROOT / "build" / "bench" / "bench_batch_floor"
    if not tool.exists():
        raise SystemExit(f"{tool} is missing: run `make bench` first")
    return tool


def node_chunk(start):
    return [{"name": f"person{i}", "age": i % 90} for i in range(start, start + CHUNK)]


def edge_chunk(shape, start, rng):
    if shape == "by source":
        return [(1 + i // 10, rng.randrange(1, NODES + 1), {"w": i % 7})
                for i in range(start, start + CHUNK)]
    return [(rng.randrange(1, NODES + 1), rng.randrange(1, NODES + 1), {"w": i % 7})
            for i in range(start, start + CHUNK)]


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def run(shape, path):
    rng = random.Random(7)
    db = _tessaryn.Database(str(path))
    tx = db.begin_write()
    wall = [0.0, 0.0]
    cpu = [0.0, 0.0]
    peak_before = peak_mb()
    for phase, (total, make) in enumerate(
            [(NODES, node_chunk), (EDGES, lambda s: edge_chunk(shape, s, rng))]):
        for start in range(0, total, CHUNK):
            items = make(start)
            t0, c0 = time.perf_counter(), time.process_time()
            if phase == 0:
                ids = tx.batch_create_nodes("Person", items)
                assert len(ids) == CHUNK
            else:
                tx.batch_create_edges("KNOWS", items)
            wall[phase] += time.perf_counter() - t0
            cpu[phase] += time.process_time() - c0
    t0, c0 = time.perf_counter(), time.process_time()
    tx.commit()
    wall[1] += time.perf_counter() - t0
    cpu[1] += time.process_time() - c0
    peak_after = peak_mb()
    counts = db.query("CALL db.counts() YIELD kind, name, count RETURN kind, count")
    db.close()
    lines = subprocess.run([str(floor_tool()), str(path)], check=True, capture_output=True,
                           text=True).stdout.splitlines()
    floor = {name: (float(nodes), float(edges)) for name, nodes, edges in map(str.split, lines)}
    floor_nodes, floor_edges = floor["floor"]
    made_order_edges = floor["floor-made-order"][1]

    print(f"edges {shape}: {counts}; load average {os.getloadavg()[0]:.1f}")
    for name, n, ours, ours_cpu, base in [("nodes", NODES, wall[0], cpu[0], floor_nodes),
                                          ("edges", EDGES, wall[1], cpu[1], floor_edges)]:
        print(f"  {name:5} {ours:7.3f} s wall ({ours * 1e6 / n:5.2f} us/item, cpu "
              f"{ours_cpu:7.3f} s)   floor {base:6.3f} s ({base * 1e6 / n:5.2f} us/item)   "
              f"ratio {ours / base:5.2f}")
    print(f"  (floor with the edge records in the order made: {made_order_edges:6.3f} s, "
          f"ratio {wall[1] / made_order_edges:5.2f})")
    total, base = sum(wall), floor_nodes + floor_edges
    print(f"  total {total:7.3f} s, floor {base:6.3f} s, ratio {total / base:5.2f}; peak RSS "
          f"{peak_before:.0f} MB before the calls, {peak_after:.0f} MB after")


def main():
    if len(sys.argv) == 1:  # each shape in a process of its own, so that peaks do not mix
        for shape in ["by source", "random"]:
            subprocess.run([sys.executable, __file__, shape], check=True)
        return
    with tempfile.TemporaryDirectory(prefix="tessaryn-batch-") as tmp:
        run(sys.argv[1], pathlib.Path(tmp) / "batch.db")


if __name__ == "__main__":
    main()
