"""Deep queries from threads with small stacks: parsing, checks, planning, evaluation and
execution each either finish or stop with their nesting limit error, on every stack size between
the smallest a host may give a thread and the size where all of them finish."""
import json
import subprocess
import sys
import textwrap

from conftest import SANITIZED

# Run in a child process, so that a stack overflow fails this test instead of ending the run.
SCRIPT = textwrap.dedent("""
    import json, sys, threading
    import _tessaryn

    chain = " + ".join(["1"] * 4000)
    cases = [
        ("addition chain", f"RETURN {chain} AS v", 4000),
        ("chain in WHERE", f"MATCH (n:N) WHERE n.x = {chain} RETURN n.x AS v", 4000),
        ("chain in a comprehension", f"RETURN [x IN [1] | {chain}][0] AS v", 4000),
        ("chain in UNWIND", f"UNWIND [{chain}] AS v RETURN v", 4000),
        ("chain written", f"CREATE (n:M {{v: {chain}}}) RETURN n.v AS v", 4000),
        ("AND chain", "RETURN " + " AND ".join(["true"] * 4000) + " AS v", True),
        ("nested lists", "RETURN " + "[" * 250 + "1" + "]" * 250 + " AS v", "nested"),
        ("nested comprehensions", "RETURN " + "[x IN [1] | " * 120 + "1" + "]" * 120 + " AS v",
         "nested"),
        ("nested CASE", "RETURN " + "CASE WHEN true THEN " * 200 + "1" + " END" * 200 + " AS v", 1),
        ("NOT run", "RETURN " + "NOT " * 250 + "true AS v", True),
    ]
    hint = "\\n  hint: simplify the query or split it into multiple statements"
    # The parser's nesting limit, and where the evaluator and executor stop on a low stack.
    limits = {"expression nesting depth (257 bytes) exceeds maximum of 256 bytes" + hint,
              "SemanticError(Other) at runtime: expression is nested too deeply to evaluate"
              + hint,
              "SemanticError(Other) at runtime: plan is nested too deeply to execute" + hint}

    def depth(value):
        n = 0
        while isinstance(value, list):
            value, n = value[0], n + 1
        return n

    def run_all(outcomes):
        db = _tessaryn.Database.open_memory()
        db.execute("CREATE (:N {x: 4000})")
        for name, text, expected in cases:
            try:
                # A parameter map makes the parameter check walk the tree as well.
                value = db.execute(text, {"unused": 1})[0]["v"]
                ok = depth(value) > 100 if expected == "nested" else value == expected
                outcomes.append([name, "answer" if ok else f"wrong answer {value!r}"[:200]])
            except Exception as exc:
                outcomes.append([name, "limit" if str(exc) in limits else repr(exc)])
        db.close()

    results = {}
    for kib in map(int, sys.argv[1:]):
        outcomes = []
        threading.stack_size(kib * 1024)
        thread = threading.Thread(target=run_all, args=(outcomes,))
        thread.start()
        thread.join()
        results[kib] = outcomes
    print(json.dumps(results))
""")


def test_deep_queries_finish_or_stop_cleanly_on_any_stack():
    # Sanitizer builds have frames many times larger: the size where everything finishes too.
    scale = 16 if SANITIZED else 1
    small = [256, 320, 384, 448, 512, 640, 768, 896]
    large = 2048 * scale
    done = subprocess.run([sys.executable, "-c", SCRIPT] + [str(k) for k in small + [large]],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    results = json.loads(done.stdout)
    for kib, outcomes in results.items():
        for name, outcome in outcomes:
            assert outcome in ("answer", "limit"), (kib, name, outcome)
    # The largest stack finishes every query, the smallest stops some of them.
    assert all(o == "answer" for _, o in results[str(large)]), results[str(large)]
    assert any(o == "limit" for _, o in results[str(small[0])])
