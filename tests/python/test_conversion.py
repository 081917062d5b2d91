"""Conversion of query parameters: refused types, keys, depth and changing dicts."""
import pytest

import _tessaryn


@pytest.mark.parametrize("value, name", [
    ((1, 2), "tuple"), ({1}, "set"), (b"x", "bytes"), (2**63, "int"), (-2**63 - 1, "int"),
    (object(), "object"), ([1, [2, (3,)]], "tuple"),
])
def test_unsupported_values(db, value, name):
    with pytest.raises(ValueError) as err:
        db.query("RETURN $x", {"x": value})
    assert str(err.value) == f"unsupported property type: {name}"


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


def test_dict_changed_while_converting_is_a_fatal_error(db):
    params = {}

    class Grows:
        def __index__(self):
            params["added"] = 1
            return 1

    params["x"] = Grows()
    with pytest.raises(BaseException) as err:
        db.query("RETURN $x", params)
    assert not isinstance(err.value, Exception)
    assert str(err.value) == "dictionary changed size during iteration"
