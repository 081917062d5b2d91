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
