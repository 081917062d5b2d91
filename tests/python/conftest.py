import os

import pytest

import _tessaryn


@pytest.fixture
def db():
    database = _tessaryn.Database.open_memory()
    yield database
    database.close()


@pytest.fixture
def file_db(tmp_path):
    database = _tessaryn.Database(str(tmp_path / "graph.db"))
    yield database
    database.close()


def measuring_env():
    """The environment of a child process that measures its own peak memory. Under
    AddressSanitizer freed blocks are held back from reuse (the quarantine), so the peak would
    count every block a statement ever freed; the child runs with the quarantine off."""
    env = dict(os.environ)
    if "libasan" in env.get("LD_PRELOAD", ""):
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"
    return env
