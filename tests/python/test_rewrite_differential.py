"""Every rewrite against its plain form (rewrite_differential.py), on a fixed seed: rows, errors
and the graph after writes on small random graphs; counted work at two sizes; peak memory of a
stated few statements at a larger size; text lookups on an older file not yet whole. One test per
class of finding, each failing with the reproducers of its findings, so that a class that still
fails can be named alone.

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


@pytest.fixture(scope="module")
def findings():
    """The findings of every phase, by class."""
    found = []
    found += differential.rows_phase(SEED, ROWS_COUNT)[0]
    found += differential.work_phase(SEED, WORK_COUNT, WORK_SIZE)[0]
    if not SANITIZED:  # the sanitizers' own allocations make peaks say nothing of the code
        found += differential.memory_phase(MEMORY_SIZE)[0]
    found += differential.file_phase(FILE_SIZE)[0]
    by_class = {}
    for finding in found:
        by_class.setdefault(finding.cls, []).append(finding)
    return by_class


@pytest.mark.parametrize("name", list(differential.CLASSES))
def test_the_written_form_answers_as_its_plain_form(findings, name):
    found = findings.get(differential.CLASSES[name], [])
    shown = {}
    for finding in found:
        shown.setdefault(finding.case.split(" ", 1)[1], finding)
    assert not found, f"{len(found)} x {differential.CLASSES[name]}:\n" + "\n".join(
        f.report() for f in list(shown.values())[:8])
