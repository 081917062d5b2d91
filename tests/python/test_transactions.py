"""The transaction classes: lending and give-back, commit, rollback, context managers."""
import gc

import pytest

import _tessaryn

FINISHED = "^transaction is already finished$"


def test_parent_is_lent_while_a_transaction_is_open(db):
    tx = db.begin_write()
    assert repr(db) == "Database(<closed>)"
    with pytest.raises(RuntimeError, match="^database is closed$"):
        db.query("RETURN 1")
    with pytest.raises(RuntimeError, match="already in a transaction$"):
        db.begin_read()
    assert tx.commit() is None
    assert repr(db) == "Database(':memory:')"


def test_finished_transaction_refuses_everything(db):
    tx = db.begin_write()
    tx.commit()
    calls = [tx.commit, tx.rollback, lambda: tx.query("RETURN 1"), lambda: tx.execute("RETURN 1"),
             lambda: tx.create_index("L", "p"), lambda: tx.drop_index("L", "p"),
             lambda: tx.create_composite_index("L", ["p"]),
             lambda: tx.drop_composite_index("L", ("p", "q")),
             lambda: tx.create_fulltext_index("L", "p"),
             lambda: tx.create_fulltext_index_ci("L", "p"),
             lambda: tx.create_fulltext_index_word("L", "p"),
             lambda: tx.create_fulltext_index_word_multi("L", []),
             lambda: tx.drop_fulltext_index("L", "p")]
    for call in calls:
        with pytest.raises(RuntimeError, match=FINISHED):
            call()
    # Argument errors come first.
    with pytest.raises(TypeError, match="^argument 'label'"):
        tx.create_index(1, "p")
    with pytest.raises(TypeError, match="^argument 'properties'"):
        tx.create_composite_index("L", "p")
    assert tx.__exit__(None, None, None) is False
    rtx = db.begin_read()
    rtx.commit()
    with pytest.raises(RuntimeError, match=FINISHED):
        rtx.query("RETURN 1")
    assert rtx.__exit__() is False


def test_write_context_rolls_back_on_exception_and_reopens_parent(db):
    with pytest.raises(ValueError):
        with db.begin_write() as tx:
            assert isinstance(tx, _tessaryn.WriteTransaction)
            raise ValueError("boom")
    assert repr(db) == "Database(':memory:')"
    with pytest.raises(RuntimeError, match=FINISHED):
        tx.commit()


def test_read_context_commits_even_when_the_body_raises(db):
    with pytest.raises(KeyError):
        with db.begin_read() as tx:
            raise KeyError("boom")
    with pytest.raises(RuntimeError, match=FINISHED):
        tx.commit()
    assert repr(db) == "Database(':memory:')"


@pytest.mark.parametrize("exc_type", [None, ValueError])
def test_write_exit_by_hand(db, exc_type):
    tx = db.begin_write()
    assert tx.__exit__(exc_type, None, None) is False
    assert repr(db) == "Database(':memory:')"
    with pytest.raises(RuntimeError, match=FINISHED):
        tx.rollback()


def test_closing_the_parent_meanwhile_does_not_stop_the_give_back(db):
    tx = db.begin_read()
    assert db.close() is None
    tx.commit()
    assert repr(db) == "Database(':memory:')"


def drop_by_del(db):
    tx = db.begin_write()
    tx.execute("CREATE (:Lost)")
    del tx


def drop_read_by_del(db):
    tx = db.begin_read()
    tx.query("MATCH (n) RETURN n")
    del tx


def drop_by_exception_outside_with(db):
    def work():
        tx = db.begin_write()
        tx.execute("CREATE (:Lost)")
        raise ValueError("boom")

    with pytest.raises(ValueError):
        work()


def drop_by_exception_inside_with(db):
    with pytest.raises(ValueError):
        with db.begin_write() as tx:
            tx.execute("CREATE (:Lost)")
            raise ValueError("boom")


@pytest.mark.parametrize("drop", [drop_by_del, drop_read_by_del, drop_by_exception_outside_with,
                                  drop_by_exception_inside_with])
def test_dropped_transaction_rolls_back_and_gives_the_database_back(drop):
    db = _tessaryn.Database.open_memory()
    db.execute("CREATE (:Kept)")
    drop(db)
    gc.collect()
    assert repr(db) == "Database(':memory:')"
    db.execute("CREATE (:After)")
    with db.begin_write() as tx:
        tx.execute("CREATE (:Later)")
    rows = db.query("MATCH (n) RETURN labels(n)[0] AS l ORDER BY l")
    assert [r["l"] for r in rows] == ["After", "Kept", "Later"]
    db.close()


def test_index_argument_forms(db):
    with db.begin_write() as tx:
        with pytest.raises(TypeError, match="^argument 'properties'"):
            tx.create_composite_index("L", "name")
        with pytest.raises(TypeError, match="^argument 'properties'"):
            tx.drop_composite_index("L", ["name", 3])
        with pytest.raises(TypeError, match="^WriteTransaction.create_index\\(\\) missing 2"):
            tx.create_index()
        with pytest.raises(_tessaryn.KestrumError) as err:
            tx.drop_index("Person", "name")
        assert type(err.value) is _tessaryn.KestrumError
        assert str(err.value) == "index not found: :Person(name)"
        with pytest.raises(_tessaryn.KestrumError) as err:
            tx.drop_composite_index("Person", ("a", "b"))
        assert str(err.value) == "index not found: :Person(a, b)"
    assert repr(db) == "Database(':memory:')"


def test_enter_returns_self(db):
    tx = db.begin_read()
    assert tx.__enter__() is tx
    tx.commit()


def test_lock_wait_at_begin_leaves_both_handles_usable(tmp_path):
    path = str(tmp_path / "busy.db")
    holder = _tessaryn.Database(path)
    other = _tessaryn.Database(path, busy_timeout_ms=20)
    tx = holder.begin_write()
    tx.execute("CREATE (:First)")
    for begin in (other.begin_write, lambda: other.execute("CREATE (:N)")):
        with pytest.raises(_tessaryn.StorageError, match="^storage error: database is locked"):
            begin()
        assert repr(other) != "Database(<closed>)"
    assert other.query("MATCH (n) RETURN count(n) AS c") == [{"c": 0}]
    tx.commit()
    with other.begin_write() as otx:
        otx.execute("CREATE (:Second)")
    holder.execute("CREATE (:Third)")
    rows = other.query("MATCH (n) RETURN labels(n)[0] AS l ORDER BY l")
    assert [r["l"] for r in rows] == ["First", "Second", "Third"]
    holder.close()
    other.close()


def test_index_methods_reach_the_core(db):
    with db.begin_write() as tx:
        assert tx.create_index("Person", "name") is None
        with pytest.raises(_tessaryn.KestrumError) as err:
            tx.create_index("Person", "name")
        assert str(err.value) == "index already exists: :Person(name)"
        with pytest.raises(_tessaryn.KestrumError) as err:
            tx.create_index("bad-label", "name")
        assert type(err.value) is _tessaryn.KestrumError
        assert str(err.value).startswith("invalid name 'bad-label'")
        assert tx.create_composite_index("Person", ("first", "last")) is None
        assert tx.create_fulltext_index_word_multi("Doc", ["title", "body"]) is None
    with db.begin_write() as tx:
        assert tx.drop_index("Person", "name") is None
        assert tx.drop_composite_index("Person", ["first", "last"]) is None
    with pytest.raises(ValueError):
        with db.begin_write() as tx:
            tx.create_fulltext_index("Doc", "text")
            raise ValueError("undo")
    with db.begin_write() as tx:
        with pytest.raises(_tessaryn.KestrumError):
            tx.drop_fulltext_index("Doc", "text")


def test_plan_made_before_a_rollback_is_not_taken_after_it(tmp_path):
    # The rollback brings the schema cookie back; the other handle's index then moves it to the
    # value the rolled-back index had, with other tables.
    path = str(tmp_path / "plans.db")
    first = _tessaryn.Database(path)
    second = _tessaryn.Database(path)
    first.execute("CREATE (:P {name: 'x'})")
    lookup = "MATCH (n:P {name: 'x'}) RETURN n.name AS name"
    with first.begin_write() as tx:
        tx.create_index("P", "name")
        assert "IndexLookup" in tx.query("EXPLAIN " + lookup)[0]["plan"]
        assert tx.query(lookup) == [{"name": "x"}]
        tx.rollback()
    with second.begin_write() as tx:
        tx.create_index("Q", "name")
    assert first.query(lookup) == [{"name": "x"}]
    assert "Scan :P AS n" in first.query("EXPLAIN " + lookup)[0]["plan"]
    first.close()
    second.close()
