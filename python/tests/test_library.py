"""Where the library is looked for, and the error when it is nowhere.

Each case runs a fresh interpreter, since a process loads the library once.
"""

import ctypes.util
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import vexa

from conftest import ROOT

PROBE = """
import vexa
try:
    print("loaded", vexa.library_path(), vexa.version())
except vexa.LibraryNotFoundError as error:
    print("not found", error.tried)
    print(error)
"""


def the_library() -> Path:
    """The library this suite runs against."""
    return Path(vexa.library_path()).resolve()


def run_probe(package_parent: Path, cwd: Path, library=None) -> str:
    env = {k: v for k, v in os.environ.items() if k not in ("VEXA_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    env["PYTHONPATH"] = str(package_parent)
    if library is not None:
        env["VEXA_LIBRARY"] = str(library)
    done = subprocess.run(
        [sys.executable, "-c", PROBE], cwd=cwd, env=env, capture_output=True, text=True, timeout=60
    )
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.fixture
def package_copy(tmp_path: Path) -> Path:
    """A copy of the package, in a folder of its own; returns that folder."""
    parent = tmp_path / "site"
    shutil.copytree(ROOT / "python" / "vexa", parent / "vexa", ignore=shutil.ignore_patterns("__pycache__"))
    return parent


def system_has_library() -> bool:
    return ctypes.util.find_library("vexa") is not None


def test_the_path_in_vexa_library_is_taken(package_copy, tmp_path):
    out = run_probe(package_copy, tmp_path, library=the_library())
    assert out.startswith(f"loaded {the_library()} {vexa.version()}")


def test_a_missing_vexa_library_path_is_an_error_naming_it(package_copy, tmp_path):
    missing = tmp_path / "nowhere" / "libvexa.so.1"
    out = run_probe(package_copy, tmp_path, library=missing)
    assert out.startswith("not found")
    assert f"{missing}: no such file" in out
    assert "VEXA_LIBRARY" in out


def test_vexa_library_is_not_passed_over_for_a_library_beside_the_package(package_copy, tmp_path):
    shutil.copy(the_library(), package_copy / "vexa" / "libvexa.so.1")
    out = run_probe(package_copy, tmp_path, library=tmp_path / "missing.so")
    assert out.startswith("not found")


def test_a_library_beside_the_package_is_found(package_copy, tmp_path):
    beside = package_copy / "vexa" / "libvexa.so.1"
    shutil.copy(the_library(), beside)
    out = run_probe(package_copy, tmp_path)
    assert out.startswith(f"loaded {beside} ")


@pytest.mark.skipif(system_has_library(), reason="the system's loader has a libvexa of its own")
def test_without_a_library_the_error_says_where_it_looked(package_copy, tmp_path):
    out = run_probe(package_copy, tmp_path)
    assert out.startswith("not found")
    assert str(package_copy / "vexa" / "libvexa.so.1") in out
    assert "libvexa.so.1:" in out  # the system loader's answer
    assert "Set VEXA_LIBRARY" in out


@pytest.mark.skipif(system_has_library(), reason="the system's loader has a libvexa of its own")
def test_the_current_directory_is_not_searched(package_copy, tmp_path):
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    for name in ("libvexa.so.1", "libvexa.so"):
        shutil.copy(the_library(), cwd / name)
    out = run_probe(package_copy, cwd)
    assert out.startswith("not found")
