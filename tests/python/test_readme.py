"""Every Python example of README.md runs as written, each on its own, and one followed by a text
block prints exactly that text; every file that docs/design.md names exists."""
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text()

# (line of the block, its code, the text block right after it or None)
EXAMPLES = [
    (README.count("\n", 0, m.start()) + 1, m.group(1), m.group(2))
    for m in re.finditer(r"^```python\n(.*?)^```\n(?:\n[^`\n][^\n]*\n\n```text\n(.*?)^```$)?",
                         README, re.M | re.S)
]


def test_readme_holds_its_examples():
    assert len(EXAMPLES) == README.count("```python")
    assert len(EXAMPLES) >= 3
    assert sum(text is not None for _, _, text in EXAMPLES) == README.count("```text")


@pytest.mark.parametrize("line, code, printed", EXAMPLES, ids=[f"line{e[0]}" for e in EXAMPLES])
def test_example_runs_as_written(line, code, printed, capsys):
    exec(compile(code, f"README.md, the example at line {line}", "exec"), {"__name__": "readme"})
    out = capsys.readouterr().out
    if printed is not None:
        assert out == printed


def test_design_names_only_files_that_exist():
    design = (ROOT / "docs" / "design.md").read_text()
    assert "](docs/design.md)" in README
    # Every name in backticks that holds a "/" or ends like a source file is a path from the top.
    named = set(re.findall(r"`([^`\s]*/[^`\s]*|[^`\s]+\.(?:cpp|h|py|md|cases))`", design))
    assert named
    assert sorted(path for path in named if not (ROOT / path).exists()) == []
