import os

import pytest

import _tessaryn
from costs import WorkCounter


@pytest.fixture(autouse=True, scope="session")
def temporary_working_directory(tmp_path_factory):
    """Every test runs in a temporary directory of its own session, so that a relative path (a
    bare file name, Database(":memory:"), which is a file) names a file there and never one in
    the checkout."""
    folder = tmp_path_factory.mktemp("cwd")
    previous = os.getcwd()
    os.chdir(folder)
    yield folder
    os.chdir(previous)


@pytest.fixture
def db():
    database = _tessaryn.Database.open_memory()
    yield database
    database.close()


@pytest.fixture
def counted():
    """An in-memory database whose SQL work a test counts (costs.WorkCounter); `counted.db`."""
    counter = WorkCounter()
    yield counter
    counter.db.close()


@pytest.fixture
def file_db(tmp_path):
    database = _tessaryn.Database(str(tmp_path / "graph.db"))
    yield database
    database.close()


# The suite also runs with the module built under AddressSanitizer and UBSan, preloaded.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def within(seconds, floor, times):
    """Whether `seconds` is under `times` times `floor`, both measured in one process. Under the
    sanitizers every allocation and memory access is checked, which slows two statements unevenly
    and makes the ratio say nothing of the code: there the ratio is not asserted (the normal build
    asserts it), and memory and answers are checked as always."""
    return SANITIZED or seconds < times * floor


def measuring_env():
    """The environment of a child process that measures its own peak memory, with this folder on
    its path for `memory_child`. Under AddressSanitizer freed blocks are held back from reuse (the
    quarantine), so the peak would count every block a statement ever freed; the child runs with
    the quarantine off."""
    env = dict(os.environ)
    here = os.path.dirname(os.path.abspath(__file__))
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [here, env.get("PYTHONPATH")]))
    if SANITIZED:
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"
    return env
