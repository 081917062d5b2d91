"""The Unicode table generator is reproducible: runs over the same data give identical files."""
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
DATA = "/usr/share/unicode"  # Debian's unicode-data, installed by scripts/bootstrap


def test_two_runs_give_identical_files(tmp_path):
    outputs = []
    for seed in ("1", "2"):  # different string hashing, so set order cannot leak into the file
        out = tmp_path / f"tables_{seed}.inc"
        subprocess.run(
            [sys.executable, str(ROOT / "scripts" / "gen_unicode_tables.py"), DATA, str(out)],
            check=True, env={**os.environ, "PYTHONHASHSEED": seed})
        outputs.append(out.read_bytes())
    assert outputs[0] == outputs[1]
    assert b"constexpr CodePointRange kWhiteSpace[]" in outputs[0]
