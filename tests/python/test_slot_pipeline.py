"""Statements whose plans run in the slot pipeline, through the module."""

import pytest

import _tessaryn


def test_unwind_of_a_non_list_fails(db):
    with pytest.raises(_tessaryn.ParseError, match="UNWIND requires a list, got: 5"):
        db.query("UNWIND 5 AS x RETURN x.a AS a")

