"""The module's names, classes, exception hierarchy and the calling protocol's own errors."""
import threading

import pytest

import _tessaryn


def test_public_names_in_order():
    assert _tessaryn.__all__ == [
        "Database", "WriteTransaction", "ReadTransaction",
        "KestrumError", "ParseError", "StorageError", "NodeNotFoundError",
    ]
    public = {name for name in dir(_tessaryn) if not name.startswith("_")}
    assert public == set(_tessaryn.__all__)
    assert _tessaryn.__doc__ == "Python module definition."


def test_exception_hierarchy():
    assert issubclass(_tessaryn.KestrumError, Exception)
    for name in ("ParseError", "StorageError", "NodeNotFoundError"):
        cls = getattr(_tessaryn, name)
        assert cls.__bases__ == (_tessaryn.KestrumError,)
        assert cls.__module__ == "_tessaryn"
    assert _tessaryn.KestrumError.__module__ == "_tessaryn"
    assert str(_tessaryn.StorageError("text")) == "text"


def test_classes_report_builtins_and_refuse_subclassing_and_creation():
    for name in ("Database", "ReadTransaction", "WriteTransaction"):
        cls = getattr(_tessaryn, name)
        assert cls.__module__ == "builtins"
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    for name in ("ReadTransaction", "WriteTransaction"):
        with pytest.raises(TypeError):
            getattr(_tessaryn, name)()
    db = _tessaryn.Database.open_memory()
    with pytest.raises(AttributeError):
        db.anything = 1
    db.close()


def test_text_signatures_and_docstrings():
    D = _tessaryn.Database
    assert D.__text_signature__ == "(path, busy_timeout_ms=5000)"
    assert D.query.__text_signature__ == "($self, cypher, params=None)"
    assert D.__exit__.__text_signature__ == "($self, _exc_type=None, _exc_val=None, _exc_tb=None)"
    assert _tessaryn.WriteTransaction.__exit__.__text_signature__ == (
        "($self, exc_type=None, _exc_val=None, _exc_tb=None)")
    assert D.open_memory.__doc__ == "Open an in-memory database (for testing)."
    assert D.close.__doc__ == "Close the database connection."
    assert _tessaryn.ReadTransaction.commit.__doc__ == "Commit (release) the read transaction."
    assert not hasattr(_tessaryn.ReadTransaction, "rollback")


def test_call_from_another_thread_is_a_fatal_error_not_an_exception(db):
    caught = []

    def other():
        try:
            db.close()
        except Exception as exc:  # must not catch it
            caught.append(("Exception", exc))
        except BaseException as exc:
            caught.append(("BaseException", exc))

    worker = threading.Thread(target=other)
    worker.start()
    worker.join()
    (kind, exc), = caught
    assert kind == "BaseException"
    assert type(exc).__name__ not in _tessaryn.__all__
    assert "_tessaryn::PyDatabase is unsendable, but sent to another thread" in str(exc)
    assert repr(db) == "Database(':memory:')"  # the foreign call changed nothing


def test_reentrant_calls_meet_the_borrow(db):
    seen = []

    class Sneaky:
        def __index__(self):
            for name, call in (("query", lambda: db.query("RETURN 1")),
                               ("repr", lambda: repr(db)),
                               ("begin_read", db.begin_read)):
                try:
                    call()
                except BaseException as exc:
                    seen.append((name, type(exc).__name__, str(exc)))
            return 1

    try:
        db.query("RETURN $x", {"x": Sneaky()})
    except _tessaryn.KestrumError:
        pass  # the statement itself may fail; the borrow errors were seen inside
    assert seen[0] == ("query", "RuntimeError", "Already borrowed")
    assert seen[1] == ("repr", "RuntimeError", "Already mutably borrowed")
    assert seen[2][0] == "begin_read"
    assert seen[2][1] not in ("RuntimeError",) and seen[2][2].startswith("Already borrowed")
    assert repr(db) == "Database(':memory:')"


def test_owner_thread_is_not_mistaken_for_a_later_thread_with_the_same_ident():
    # Finished threads hand their identifiers on to new ones; the object stays bound to the
    # thread that made it.
    made = []
    maker = threading.Thread(
        target=lambda: made.append((_tessaryn.Database.open_memory(), threading.get_ident())))
    maker.start()
    maker.join()
    (db, maker_ident), = made
    results = []

    def use():
        try:
            results.append((threading.get_ident() == maker_ident, repr(db)))
        except BaseException as exc:
            results.append((threading.get_ident() == maker_ident, type(exc).__name__))

    for _ in range(20):
        worker = threading.Thread(target=use)
        worker.start()
        worker.join()
    assert {outcome for _, outcome in results} == {"FatalError"}
    import sys
    old_hook = sys.unraisablehook
    sys.unraisablehook = lambda info: None  # dropped here, on a thread that did not make it
    try:
        del db, made
    finally:
        sys.unraisablehook = old_hook


def test_every_method_a_message_names_exists():
    """Hints name the calls that mend the fault: each name a message writes as a call, or in
    snake case, is a method of the module's classes."""
    import re

    db = _tessaryn.Database.open_memory()
    calls = [
        lambda: db.query("RETURN $x AS x"),
        lambda: db.execute("UNWIND [1] AS i RETURN i + $x AS y"),
        lambda: db.query("CREATE (:A)"),
        lambda: db.query("MERGE (:A)"),
    ]
    messages = []
    for call in calls:
        with pytest.raises(_tessaryn.KestrumError) as raised:
            call()
        messages.append(str(raised.value))
    with db.begin_read() as tx, pytest.raises(_tessaryn.KestrumError) as raised:
        tx.query("CREATE (:A)")
    messages.append(str(raised.value))
    methods = set()
    for cls in (_tessaryn.Database, _tessaryn.ReadTransaction, _tessaryn.WriteTransaction):
        methods.update(name for name in dir(cls) if not name.startswith("__"))
    for message in messages:
        named = set(re.findall(r"\b([a-z_][a-z0-9_]*)\(", message))
        named |= set(re.findall(r"\b([a-z]+(?:_[a-z]+)+)\b", message))
        assert named, message
        assert named <= methods, (message, named - methods)
