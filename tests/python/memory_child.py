"""What the child processes of the memory tests import to measure themselves: a statement's
memory is the growth of the child's resident peak, read from /proc, under an address-space bound
that a regression runs into instead of taking the machine down. `measuring_env` puts this folder
on the child's path."""

import resource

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
