"""Every rewrite against its plain form (rewrite_differential.py), on a fixed seed: rows, errors
and the graph after writes on small random graphs; counted work at two sizes; peak memory of a
stated few statements at a larger size; text lookups on an older file not yet whole. One test per
class of finding and family of shapes, each failing with the reproducers of its findings, so that
a class that still fails in one family is named alone.

TESSARYN_DIFFERENTIAL_SCALE (default 1; 0.2 under the sanitizers) scales how many statements run."""

import os

import pytest

import rewrite_differential as differential
from conftest import SANITIZED

SEED = 11
SCALE = float(os.environ.get("TESSARYN_DIFFERENTIAL_SCALE", 0.2 if SANITIZED else 1))
ROWS_COUNT = int(16000 * SCALE)
WORK_COUNT = max(4, int(80 * SCALE))
WORK_SIZE = 100
MEMORY_SIZE = 40_000
FILE_SIZE = 200

ROWS_CLASSES = ["more-errors", "failing-key", "other-error", "rows", "order", "graph",
                "not-plain"]
CASES = ([(name, family) for name in ROWS_CLASSES + ["work", "not-flat"]
          for family in differential.SHAPE_FAMILIES] +
         [("memory", what) for what, _, _ in differential.MEMORY_FORMS] +
         [(name, family) for name in ["file-rows", "file-work"]
          for family in ["text lookups", "fts.search"]])


@pytest.fixture(scope="module")
def findings():
    """The findings of every phase, by class and family."""
    found = []
    found += differential.rows_phase(SEED, ROWS_COUNT)[0]
    found += differential.work_phase(SEED, WORK_COUNT, WORK_SIZE)[0]
    if not SANITIZED:  # the sanitizers' own allocations make peaks say nothing of the code
        found += differential.memory_phase(MEMORY_SIZE)[0]
    found += differential.file_phase(FILE_SIZE)[0]
    by_case = {}
    for finding in found:
        cls = finding.cls if finding.cls != differential.CLASS_ROWS or \
            not finding.case.startswith("memory") else differential.CLASS_MEMORY
        by_case.setdefault((cls, finding.family()), []).append(finding)
    known = {(differential.CLASSES[name], family) for name, family in CASES}
    assert set(by_case) <= known, set(by_case) - known
    return by_case


# Classes this build still meets, each with what is left to mend; reported as expected failures
# (not strict: a scaled-down run may draw none of their statements).
STILL_MET = {
}


def _case(name, family):
    reason = STILL_MET.get((name, family))
    marks = [pytest.mark.xfail(reason=reason, strict=False)] if reason else []
    return pytest.param(name, family, marks=marks, id=f"{name}-{family}")


@pytest.mark.parametrize("name, family", [_case(n, f) for n, f in CASES])
def test_the_written_form_answers_as_its_plain_form(findings, name, family):
    found = findings.get((differential.CLASSES[name], family), [])
    shown = {}
    for finding in found:
        shown.setdefault(finding.case.split(" ", 1)[1], finding)
    assert not found, f"{len(found)} x {differential.CLASSES[name]}:\n" + "\n".join(
        f.report() for f in list(shown.values())[:8])
