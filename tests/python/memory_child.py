"""What the child processes of the memory tests import to measure themselves: a statement's
memory is the growth of the child's resident peak, read from /proc, under an address-space bound
that a regression runs into instead of taking the machine down. `measuring_env` puts this folder
on the child's path."""

import ctypes
import json
import re
import resource
import sys

import _tessaryn
from costs import best_seconds


def status_kb(key):
    """A field of /proc/self/status in kilobytes: VmRSS (resident now) or VmHWM (its peak)."""
    with open("/proc/self/status") as lines:
        for line in lines:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise KeyError(key)


def reset_peak():
    """Starts the resident peak (VmHWM) anew from what is resident now; returns that."""
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    return status_kb("VmRSS")


def bound_address_space(extra=1 << 30):
    """Lets the process map at most `extra` bytes beyond what it maps now."""
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    with open("/proc/self/statm") as statm:
        size = int(statm.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (size + extra, hard))


def measure_checks(db, checks, runs=3, counter=None):
    """For each named statement of `checks`: its rows, the growth of the resident peak while it
    first runs (in megabytes), the least processor time of `runs` more runs (inf when none) and,
    with a `costs.WorkCounter` of `db`, the SQL work of one more run ([statements, steps]). A
    statement that deletes runs in a write transaction of its own."""
    out = {}
    for name, text in checks.items():
        run = db.execute if "DELETE" in text else db.query
        before = reset_peak()
        rows = run(text)
        grown = (status_kb("VmHWM") - before) / 1024
        out[name] = {"rows": rows, "grown_mb": grown}
        if counter is not None:
            _, work = counter.work(lambda: run(text))
            out[name]["work"] = [work.statements, work.steps]
        out[name]["seconds"] = best_seconds(lambda: run(text), runs)[1]
    return out


def hub_database(nodes):
    """An in-memory database of `nodes` nodes :S {i: 0 .. nodes - 1}, each the end of an :R
    relationship from one :H node."""
    db = _tessaryn.Database.open_memory()
    with db.begin_write() as tx:
        hub = tx.batch_create_nodes("H", [{}])[0]
        made = tx.batch_create_nodes("S", [{"i": i} for i in range(nodes)])
        tx.batch_create_edges("R", [(hub, node, {}) for node in made])
    return db


def peak_growth(run):
    """The result of `run()` and the growth of the resident peak while it ran, in megabytes. A
    run that meets the address-space bound gives the text "MemoryError" and the growth until
    then, so that the test can say how far it got."""
    ctypes.CDLL(None).malloc_trim(0)
    before = reset_peak()
    try:
        result = run()
    except MemoryError:
        result = "MemoryError"
    return result, (status_kb("VmHWM") - before) / 1024


def named_params(text, params):
    """The entries of `params` that the statement `text` names: a statement passed others would
    convert them too, which costs time and memory of their size."""
    return {key: value for key, value in params.items() if re.search(rf"\${key}\b", text)}


def measure_over_hub():
    """The body of `HUB_CHILD`: for each named statement, its rows and the growth of the peak
    while it ran, as JSON on stdout. A statement given as [write, read] runs in a write
    transaction with the read after it, and is rolled back: its rows are those of both."""
    nodes = int(sys.argv[1])
    statements, params = json.load(sys.stdin)
    db = hub_database(nodes)
    # A gigabyte above what the loaded database holds.
    bound_address_space()
    out = {}
    for name, text in statements.items():
        # Each statement is passed the parameters it names, so that the peak counts no others.
        named = named_params(text if isinstance(text, str) else " ".join(text), params)
        if isinstance(text, str):
            rows, grown = peak_growth(lambda: db.query(text, named))
        else:
            tx = db.begin_write()
            try:
                rows, grown = peak_growth(
                    lambda: [tx.execute(text[0], named), tx.query(text[1], named)])
            finally:
                tx.rollback()
        out[name] = {"rows": rows, "grown_mb": grown}
    print(json.dumps(out))


# A child that measures statements over `hub_database(argv[1])`: it reads [statements, params]
# as JSON from stdin and prints what `measure_over_hub` found.
HUB_CHILD = "from memory_child import measure_over_hub; measure_over_hub()"
