"""The usage example of README.md runs as written and prints what the README shows."""
import pathlib
import re

import _tessaryn

README = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text()


def fenced_block(language):
    blocks = re.findall(rf"^```{language}\n(.*?)^```$", README, re.M | re.S)
    assert len(blocks) == 1, f"README.md should hold exactly one {language} block"
    return blocks[0]


def test_usage_example_runs_as_written(capsys):
    exec(compile(fenced_block("python"), "README.md", "exec"), {"__name__": "readme"})
    assert capsys.readouterr().out == fenced_block("text")
