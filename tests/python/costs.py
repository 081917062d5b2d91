"""What the tests of cost measure besides memory (memory_child.py). First the work a statement has
SQLite do, read from the SQLite library the module is linked against: the statements it runs and
the steps of its virtual machine, which grow with every row and index entry a statement visits.
These are counts, the same on a busy machine as on an idle one, so a test of cost compares them
wherever the work it guards is done in SQL. For work done outside SQLite, the least processor
time of a few runs (`best_seconds`), compared with a margin of 5x the expected ratio or more."""

import ctypes
import time
from dataclasses import dataclass

import _tessaryn

# From sqlite3.h.
_TRACE_PROFILE = 0x02
_STMTSTATUS_VM_STEP = 4

_ENTRY = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)
_TRACE = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_uint, ctypes.c_void_p, ctypes.c_void_p,
                          ctypes.c_void_p)


def _linked_sqlite():
    """The SQLite library `_tessaryn` runs on, as this process has it loaded (a second copy would
    see none of the module's connections)."""
    with open("/proc/self/maps") as maps:
        paths = {line.split()[-1] for line in maps if "/libsqlite3" in line}
    assert len(paths) == 1, f"{_tessaryn.__file__} is not linked against one libsqlite3: {paths}"
    lib = ctypes.CDLL(paths.pop())
    lib.sqlite3_auto_extension.argtypes = [ctypes.c_void_p]
    lib.sqlite3_cancel_auto_extension.argtypes = [ctypes.c_void_p]
    lib.sqlite3_trace_v2.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_void_p,
                                     ctypes.c_void_p]
    lib.sqlite3_stmt_status.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    lib.sqlite3_next_stmt.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    lib.sqlite3_next_stmt.restype = ctypes.c_void_p
    return lib


@dataclass
class Work:
    statements: int = 0  # statement runs: each lookup, each part of a scan
    steps: int = 0  # virtual-machine steps over all of them

    def within(self, other, times):
        """Whether this work is at most `times` that of `other`, counted either way."""
        return self.statements <= times * other.statements and self.steps <= times * other.steps


class WorkCounter:
    """A database opened by `open_database` whose SQL work can be counted: `work(run)` runs
    `run()` and returns its result and the `Work` it made SQLite do on the database's
    connections. Keep the database open while counting (`db`)."""

    def __init__(self, open_database=_tessaryn.Database.open_memory):
        self._lib = _linked_sqlite()
        opened = []
        entry = _ENTRY(lambda handle, _error, _api: opened.append(handle) or 0)
        # Every connection opened meanwhile calls `entry` with its handle.
        self._lib.sqlite3_auto_extension(ctypes.cast(entry, ctypes.c_void_p))
        try:
            self.db = open_database()
        finally:
            self._lib.sqlite3_cancel_auto_extension(ctypes.cast(entry, ctypes.c_void_p))
        assert opened, "the database opened no connection this process's SQLite saw"
        self._handles = opened
        self._counted = Work()
        self._trace = _TRACE(self._ended)

    def _ended(self, _kind, _context, statement, _nanoseconds):
        # Called as each statement run ends (done, reset or finalized): its steps since the last.
        self._counted.statements += 1
        self._counted.steps += self._lib.sqlite3_stmt_status(statement, _STMTSTATUS_VM_STEP, 1)
        return 0

    def work(self, run):
        for handle in self._handles:
            # Steps a prepared statement took before count against no run of it.
            statement = self._lib.sqlite3_next_stmt(handle, None)
            while statement:
                self._lib.sqlite3_stmt_status(statement, _STMTSTATUS_VM_STEP, 1)
                statement = self._lib.sqlite3_next_stmt(handle, statement)
            self._lib.sqlite3_trace_v2(handle, _TRACE_PROFILE,
                                       ctypes.cast(self._trace, ctypes.c_void_p), None)
        self._counted = Work()
        try:
            result = run()
        finally:
            for handle in self._handles:
                self._lib.sqlite3_trace_v2(handle, 0, None, None)
        return result, self._counted


def best_seconds(run, rounds=3):
    """The result of `run()` and the least processor time of `rounds` runs of it. Processor time,
    not time on the clock: a run that waits for a core does not count the wait."""
    best, result = float("inf"), None
    for _ in range(rounds):
        start = time.process_time()
        result = run()
        best = min(best, time.process_time() - start)
    return result, best
