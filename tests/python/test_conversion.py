"""Conversion of query parameters: refused types, keys, depth, changing dicts and errors of the
caller's own code that a conversion runs."""
import collections.abc
import signal

import pytest

import _tessaryn


@pytest.mark.parametrize("value, name", [
    ((1, 2), "tuple"), ({1}, "set"), (b"x", "bytes"), (object(), "object"),
    ([1, [2, (3,)]], "tuple"),
])
def test_unsupported_values(db, value, name):
    with pytest.raises(ValueError) as err:
        db.query("RETURN $x", {"x": value})
    assert str(err.value) == f"unsupported property type: {name}"


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


OUT_OF_RANGE = ("int out of range: integers are stored in 64 bits, from -9223372036854775808 to "
                "9223372036854775807")


@pytest.mark.parametrize("call", [
    lambda db: db.query("RETURN $x", {"x": 2**63}),
    lambda db: db.query("RETURN $x", {"x": -2**63 - 1}),
    lambda db: db.query("RETURN $x", {"x": Index(2**64)}),
    lambda db: db.query("RETURN $x", {"x": [1, {"y": [2**100]}]}),
    lambda db: db.query("UNWIND range(1, 3) AS i RETURN i LIMIT $n", {"n": 2**64}),
    lambda db: db.begin_write().batch_create_nodes("N", [{"x": 1}, {"x": 10**30}]),
], ids=["value", "below", "index", "list item", "LIMIT", "batch row"])
def test_ints_past_64_bits_are_out_of_range(db, call):
    with pytest.raises(ValueError) as err:
        call(db)
    assert str(err.value) == OUT_OF_RANGE


def test_ints_at_the_ends_of_the_range_convert(db):
    ends = [-2**63, 2**63 - 1, Index(2**63 - 1)]
    assert db.query("RETURN $x AS x", {"x": ends}) == [{"x": [-2**63, 2**63 - 1, 2**63 - 1]}]


@pytest.mark.parametrize("params, name", [
    ({1: "x"}, "int"),
    ({"x": {"y": [{2: 1}]}}, "int"),
    ({"x": {None: 1}}, None),
])
def test_keys_must_be_str(db, params, name):
    with pytest.raises(TypeError) as err:
        db.execute("RETURN 1", params)
    if name is None:
        assert str(err.value) == "'None' is not an instance of 'str'"
    else:
        assert str(err.value) == f"'{name}' object is not an instance of 'str'"


def test_lone_surrogate_raises_the_encoding_error(db):
    with pytest.raises(UnicodeEncodeError):
        db.query("RETURN $x", {"x": "\ud800"})
    with pytest.raises(UnicodeEncodeError):
        db.query("RETURN \ud800")


def test_self_containing_and_deep_values_hit_the_recursion_guard(db):
    loop = []
    loop.append(loop)
    with pytest.raises(RecursionError):
        db.query("RETURN $x", {"x": loop})
    deep = {}
    for _ in range(100_000):
        deep = {"d": deep}
    with pytest.raises(RecursionError):
        db.query("RETURN $x", {"x": deep})
    assert repr(db) == "Database(':memory:')"


def test_deep_values_are_refused_also_under_a_raised_recursion_limit():
    # The interpreter's own limit may be raised far beyond what the native stack holds; the
    # conversion keeps a bound of its own. Run apart: a failure here would end the process.
    import subprocess
    import sys
    script = """if True:
        import sys, _tessaryn
        sys.setrecursionlimit(10**7)
        db = _tessaryn.Database.open_memory()
        for make in (lambda v: [v], lambda v: {"k": v}):
            value = None
            for _ in range(200_000):
                value = make(value)
            try:
                db.query("RETURN $x", {"x": value})
            except RecursionError as exc:
                print(exc)
        shallow = None
        for _ in range(1000):
            shallow = [shallow]
        try:
            db.query("RETURN $x", {"x": shallow})
            print("converted")
        except RecursionError:
            print("refused")
        except _tessaryn.KestrumError:
            print("converted")
    """
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "maximum recursion depth exceeded while converting a Python value"] * 2 + ["converted"]


def test_deep_values_are_refused_on_a_thread_with_a_small_stack():
    # A value that converts on the main thread (see above) runs the thread's stack low first.
    import threading
    value = None
    for _ in range(1000):
        value = [value]
    outcome = []

    def run():
        db = _tessaryn.Database.open_memory()
        try:
            db.query("RETURN $x", {"x": value})
        except RecursionError as exc:
            outcome.append(str(exc))
        except _tessaryn.KestrumError:
            outcome.append("converted")
        finally:
            db.close()

    previous = threading.stack_size(256 * 1024)
    try:
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(previous)
    assert outcome == ["maximum recursion depth exceeded while converting a Python value"]


class Edits:
    """An int whose conversion edits `target`: adds a key, or swaps one for another."""

    def __init__(self, target, swap):
        self.target, self.swap = target, swap

    def __index__(self):
        if self.swap:
            self.target.pop(next(iter(self.target)))
        self.target[f"added{len(self.target)}"] = 1
        return 1


@pytest.mark.parametrize("swap, message", [
    (False, "dictionary changed size during iteration"),
    (True, "dictionary keys changed during iteration"),
])
@pytest.mark.parametrize("where", ["params", "nested", "batch row"])
def test_dict_changed_while_converting_is_a_bad_parameter(db, swap, message, where):
    target = {"a": 0}
    target["x"] = Edits(target, swap)
    target["z"] = 0
    with pytest.raises(ValueError) as err:
        if where == "params":
            db.query("RETURN $x", target)
        elif where == "nested":
            db.query("RETURN $x", {"x": [target]})
        else:
            db.begin_write().batch_create_nodes("N", [target])
    assert str(err.value) == message



class Own(Exception):
    """An exception class of the caller's own."""


def fail(error):
    """Raises `error`; None stands for Ctrl-C pressed while the caller's code runs."""
    if error is None:
        signal.raise_signal(signal.SIGINT)  # the default handler raises KeyboardInterrupt here
    raise error


class Failing:
    """A value whose `__index__` raises `error`."""

    def __init__(self, error):
        self.error = error

    def __index__(self):
        fail(self.error)


class FailingRows(collections.abc.Sequence):
    """A Sequence of `items` whose `__len__` or `__getitem__` (at its last item) raises `error`."""

    def __init__(self, items, error, where):
        self.items, self.error, self.where = items, error, where

    def __len__(self):
        if self.where == "len":
            fail(self.error)
        return len(self.items)

    def __getitem__(self, i):
        if self.where == "getitem" and i == len(self.items) - 1:
            fail(self.error)
        return self.items[i]


def in_transaction(call):
    """Runs `call(tx, error)` in a write transaction that is committed whatever the call raised,
    so that the graph shows what the failed call left in it."""
    def run(db, error, tmp_path):
        tx = db.begin_write()
        try:
            call(tx, error)
        finally:
            tx.commit()
    return run


def opened(db, error, tmp_path):
    _tessaryn.Database(str(tmp_path / "opened.db"), busy_timeout_ms=Failing(error)).close()


# Each call converts a value whose own code raises; node 1 is there before it.
CALLS = {
    "query parameter": lambda db, e, _: db.query("RETURN $x", {"x": Failing(e)}),
    "execute parameter": lambda db, e, _: db.execute("CREATE (:N {v: $x})", {"x": Failing(e)}),
    "in a list": in_transaction(
        lambda tx, e: tx.execute("UNWIND $x AS v CREATE (:N {v: v})", {"x": [1, Failing(e)]})),
    "in a map": in_transaction(lambda tx, e: tx.execute(
        "CREATE (:N {v: $x.a})", {"x": {"a": 1, "b": [{"c": Failing(e)}]}})),
    "node property": in_transaction(
        lambda tx, e: tx.batch_create_nodes("N", [{"v": 1}, {"v": Failing(e)}])),
    "nested node property": in_transaction(
        lambda tx, e: tx.batch_create_nodes("N", [{"v": {"w": [Failing(e)]}}])),
    "nodes __len__": in_transaction(
        lambda tx, e: tx.batch_create_nodes("N", FailingRows([{"v": 1}], e, "len"))),
    "nodes __getitem__": in_transaction(
        lambda tx, e: tx.batch_create_nodes("N", FailingRows([{"v": 1}, {"v": 2}], e, "getitem"))),
    "edge source": in_transaction(
        lambda tx, e: tx.batch_create_edges("R", [(1, 1), (Failing(e), 1)])),
    "edge target": in_transaction(lambda tx, e: tx.batch_create_edges("R", [(1, Failing(e))])),
    "edge property": in_transaction(
        lambda tx, e: tx.batch_create_edges("R", [(1, 1, {"w": [1, Failing(e)]})])),
    "edges __len__": in_transaction(
        lambda tx, e: tx.batch_create_edges("R", FailingRows([(1, 1)], e, "len"))),
    "edges __getitem__": in_transaction(
        lambda tx, e: tx.batch_create_edges("R", FailingRows([(1, 1), (1, 1)], e, "getitem"))),
    "index properties": in_transaction(
        lambda tx, e: tx.create_composite_index("Kept", FailingRows(["a", "b"], e, "getitem"))),
    "busy_timeout_ms": opened,
}


@pytest.mark.parametrize("kind", [
    RuntimeError, KeyboardInterrupt, SystemExit, MemoryError, Own,
    # Classes the conversion raises of its own: the caller's pass on as raised all the same.
    TypeError, OverflowError, ValueError,
    None,
], ids=lambda kind: kind.__name__ if kind else "Ctrl-C")
@pytest.mark.parametrize("place", CALLS)
def test_an_error_of_the_callers_own_code_reaches_the_caller(db, tmp_path, place, kind):
    db.execute("CREATE (:Kept)")
    error = kind("raised by the caller's code") if kind else None
    try:
        CALLS[place](db, error, tmp_path)
        raise AssertionError("the call did not raise")
    except BaseException as raised:
        if error is None:
            assert type(raised) is KeyboardInterrupt
        else:
            assert raised is error
    stored = db.query("MATCH (n) OPTIONAL MATCH (n)-[r]->() "
                      "RETURN collect(DISTINCT labels(n)[0]) AS labels, count(r) AS edges")
    assert stored == [{"labels": ["Kept"], "edges": 0}]
    assert db.query("CALL db.indexes() YIELD label RETURN count(*) AS c") == [{"c": 0}]
    assert not (tmp_path / "opened.db").exists()
