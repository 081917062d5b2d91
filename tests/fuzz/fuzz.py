"""The fuzz pass: seeded inputs (see inputs.py) run through the module's query entry points in a
pool of worker processes (see worker.py), each input bounded in time.

A finding is an input after which a worker died (a crash or a sanitizer report), spent more than
the time bound of processor time (so a busy machine does not make hangs) or stayed silent for
`HARD_BOUND_FACTOR` times the bound in wall time (a wait that uses no processor), raised anything
but the module's exception classes and the built-in errors its calling protocol names, returned
something other than a list of dicts, left its handle unusable, or failed and yet changed the
file. The exit status is 1 when there is a finding.

    python tests/fuzz/fuzz.py --seed 1 --count 20000
    python tests/fuzz/fuzz.py --seed 1 --only 1234      # replay one input
"""
import argparse
import collections
import os
import pathlib
import platform
import selectors
import subprocess
import sys
import tempfile
import time

HARD_BOUND_FACTOR = 15
HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import corpus  # noqa: E402
import inputs  # noqa: E402
import worker  # noqa: E402


def sanitized():
    return "libasan" in os.environ.get("LD_PRELOAD", "")


class Worker:
    """One child process and the input it is running."""

    def __init__(self, number, workdir, template, memory_limit):
        self.errlog_path = workdir / f"worker{number}.err"
        self.errlog = open(self.errlog_path, "ab")
        env = dict(os.environ)
        if sanitized():
            # An address-space limit does not fit the sanitizer's shadow memory; its own limit
            # makes allocations past it fail, as the limit does in the normal build.
            env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":allocator_may_return_null=1"
                                   f":soft_rss_limit_mb={2 * (memory_limit >> 20)}")
            memory_limit = 0
        self.proc = subprocess.Popen(
            [sys.executable, str(HERE / "worker.py"), str(template),
             str(workdir / f"worker{number}.db"), str(memory_limit)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.errlog, env=env)
        self.current = None
        self.deadline = None
        self.sent_at = None
        self.cpu_at_send = 0.0
        self.err_offset = 0

    def read(self):
        return worker.read_message(self.proc.stdout)

    def cpu_seconds(self):
        """Processor time the worker has used so far."""
        try:
            with open(f"/proc/{self.proc.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except OSError:
            return 0.0

    def send(self, item, bound):
        self.current = item
        self.err_offset = self.errlog_path.stat().st_size
        self.sent_at = time.monotonic()
        self.deadline = self.sent_at + bound
        self.cpu_at_send = self.cpu_seconds()
        worker.write_message(self.proc.stdin, (item.index, item.mode, item.text, item.params))

    def stderr_since_send(self, limit=4000):
        with open(self.errlog_path, "rb") as f:
            f.seek(self.err_offset)
            return f.read().decode("utf-8", "replace")[-limit:]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.errlog.close()


class Pool:
    def __init__(self, jobs, workdir, template, memory_limit, bound):
        self.args = (workdir, template, memory_limit)
        self.bound = bound
        self.selector = selectors.DefaultSelector()
        self.workers = []
        self.started = 0
        for _ in range(jobs):
            self.start_worker()

    def start_worker(self):
        w = Worker(self.started, *self.args)
        self.started += 1
        if w.read() != "ready":
            w.stop()
            raise SystemExit(f"a fuzz worker did not start:\n{w.stderr_since_send()}")
        self.workers.append(w)
        self.selector.register(w.proc.stdout, selectors.EVENT_READ, w)

    def retire(self, w):
        self.selector.unregister(w.proc.stdout)
        self.workers.remove(w)
        w.stop()

    def run(self, items, on_outcome):
        """Runs every item; calls on_outcome(item, outcome) for each."""
        items = iter(items)
        exhausted = False
        while True:
            for w in list(self.workers):
                if w.current is None and not exhausted:
                    item = next(items, None)
                    if item is None:
                        exhausted = True
                    else:
                        w.send(item, self.bound)
            busy = [w for w in self.workers if w.current is not None]
            if not busy:
                return
            timeout = max(0.0, min(w.deadline for w in busy) - time.monotonic())
            for key, _ in self.selector.select(timeout):
                w = key.data
                item = w.current
                if w not in self.workers:
                    continue
                try:
                    outcome = w.read()
                except Exception:  # noqa: BLE001 - a torn message is a dead worker
                    outcome = None
                if outcome is None and item is None:
                    self.retire(w)
                    self.start_worker()
                elif outcome is None:
                    code = w.proc.wait()
                    stderr = w.stderr_since_send()
                    self.retire(w)
                    self.start_worker()
                    if "AddressSanitizer: out-of-memory" in stderr:
                        # The sanitizer's allocator ends the process where the normal build
                        # raises MemoryError.
                        on_outcome(item, {"index": item.index, "status": "error",
                                          "error": "builtins.MemoryError", "detail": ""})
                    else:
                        on_outcome(item, {"index": item.index, "status": "crash",
                                          "error": f"exit status {code}", "detail": stderr})
                else:
                    w.current = None
                    if (outcome.get("error") == "builtins.MemoryError"
                            or "out of memory" in outcome.get("detail", "")):
                        # The worker's allocator keeps the address space the input took, so a
                        # later input could fail for want of it (even to grow the stack): a
                        # fresh worker keeps findings those of their own inputs, as it is under
                        # the sanitizers.
                        self.retire(w)
                        self.start_worker()
                    on_outcome(item, outcome)
            now = time.monotonic()
            for w in list(self.workers):
                if w.current is None or now <= w.deadline:
                    continue
                used = w.cpu_seconds() - w.cpu_at_send
                waited = now - w.sent_at
                if used <= self.bound and waited <= HARD_BOUND_FACTOR * self.bound:
                    # Starved by a busy machine rather than hung: look again later.
                    w.deadline = now + max(0.05, self.bound - used)
                    continue
                item = w.current
                self.retire(w)
                self.start_worker()
                on_outcome(item, {"index": item.index, "status": "hang",
                                  "error": f"no answer after {used:.1f} s of processor time and "
                                           f"{waited:.1f} s of wall time", "detail": ""})

    def close(self):
        for w in list(self.workers):
            self.retire(w)


BAD = ("crash", "hang", "slow", "bad error", "bad result", "handle broken", "failure wrote")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=20000)
    parser.add_argument("--jobs", type=int, default=min(4, len(os.sched_getaffinity(0))))
    # A text at the size limit (a list literal of half a million elements) takes about 1.5 s of
    # processor time to parse, plan and answer on an idle core, and more on a core shared with
    # other work; a hang runs on past any bound.
    parser.add_argument("--time-bound", type=float, default=5.0, help="processor seconds per input")
    parser.add_argument("--memory-mib", type=int, default=1024,
                        help="memory limit of a worker (twice as much under sanitizers)")
    parser.add_argument("--only", type=int, action="append", help="run just this input")
    args = parser.parse_args()

    queries = corpus.extract_queries()
    vocabulary = inputs.vocabulary_of(queries)
    memory_limit = args.memory_mib << 20
    numbers = args.only if args.only else range(args.count)
    print(f"fuzz: seed {args.seed}, {len(numbers)} inputs ({len(queries)} from the tests), "
          f"{args.jobs} workers, {args.time_bound:g} s per input, "
          f"{'sanitizer build, ' if sanitized() else ''}{platform.node()}, "
          f"load {os.getloadavg()[0]:.1f}, module {worker._tessaryn.__file__}", flush=True)

    findings = []
    statuses = collections.Counter()
    kinds = collections.Counter()
    errors = collections.Counter()
    slowest = []
    out_of_memory = []
    started = time.monotonic()

    def on_outcome(item, outcome):
        if outcome.get("cpu", 0.0) > args.time_bound:
            outcome.update(status="slow", error=f"{outcome['cpu']:.2f} s of processor time",
                           detail=outcome.get("detail", ""))
        statuses[outcome["status"]] += 1
        kinds[item.kind] += 1
        if outcome["status"] == "error":
            errors[outcome["error"]] += 1
            if outcome["error"] == "builtins.MemoryError":
                out_of_memory.append(item)
        if "cpu" in outcome:
            slowest.append((outcome["cpu"], item.index))
            slowest.sort(reverse=True)
            del slowest[5:]
        if outcome["status"] in BAD:
            findings.append((item, outcome))
        done = sum(statuses.values())
        if done % 2000 == 0:
            print(f"  {done} inputs, {len(findings)} findings, "
                  f"{time.monotonic() - started:.0f} s", flush=True)

    with tempfile.TemporaryDirectory(prefix="tessaryn-fuzz-") as tmp:
        workdir = pathlib.Path(tmp)
        template = workdir / "graph.db"
        worker.build_graph(str(template))
        items = (inputs.make_input(args.seed, i, queries, vocabulary) for i in numbers)
        pool = Pool(args.jobs, workdir, template, memory_limit, args.time_bound)
        try:
            pool.run(items, on_outcome)
        finally:
            pool.close()

    elapsed = time.monotonic() - started
    print(f"fuzz: {sum(statuses.values())} inputs in {elapsed:.0f} s")
    print("  by kind: " + ", ".join(f"{k} {n}" for k, n in sorted(kinds.items())))
    print("  by outcome: " + ", ".join(f"{k} {n}" for k, n in sorted(statuses.items())))
    print("  errors: " + ", ".join(f"{k} {n}" for k, n in errors.most_common()))
    print("  slowest: " + ", ".join(f"#{i} {s:.2f} s" for s, i in slowest))
    for item in out_of_memory:
        print(f"  out of memory: {item.describe(300)}")
    for item, outcome in findings:
        print(f"FINDING {outcome['status']}: {outcome.get('error', '')}")
        print(f"  input {item.describe()}")
        if outcome.get("detail"):
            print("  " + outcome["detail"].replace("\n", "\n  "))
    print(f"fuzz: {len(findings)} findings")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
