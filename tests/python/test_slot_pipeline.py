"""Statements whose plans run in the slot pipeline, through the module."""

import pytest

import _tessaryn


def test_unwind_of_a_non_list_fails(db):
    with pytest.raises(_tessaryn.ParseError, match="UNWIND requires a list, got: 5"):
        db.query("UNWIND 5 AS x RETURN x.a AS a")



def test_a_write_below_limit_zero_is_done(db):
    assert db.execute("CREATE (n:Z) WITH n.x AS x LIMIT 0 RETURN x") == []
    assert db.query("MATCH (n:Z) RETURN n.x AS x") == [{"x": None}]
