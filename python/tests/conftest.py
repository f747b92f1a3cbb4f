"""Fixtures of the vexa suite.

The suite runs against the native library and an emulated USB interface:
tools/python_tests.sh starts it under the emulated host (a umockdev testbed
with one interface, identifier 2468, whose output is wired back to its input)
and says so in VEXA_TEST_INTERFACE. Without that variable the tests that need
the interface are skipped, the others still run.
"""

import os
import re
import sys
from pathlib import Path
from typing import Dict, Iterator

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))

import vexa  # noqa: E402

HEADER = ROOT / "include" / "vexa.h"


@pytest.fixture(scope="session")
def header_defines() -> Dict[str, str]:
    """The #define values of include/vexa.h, by name."""
    text = HEADER.read_text()
    return dict(re.findall(r"^#define\s+(\w+)\s+(.+?)\s*(?:/\*.*)?$", text, re.MULTILINE))


@pytest.fixture(scope="session")
def emulated_id() -> str:
    """The identifier of the emulated interface; skips when the suite runs without one."""
    identifier = os.environ.get("VEXA_TEST_INTERFACE")
    if not identifier:
        pytest.skip("no emulated interface (run the suite through tools/python_tests.sh)")
    return identifier


@pytest.fixture
def dev(emulated_id: str) -> Iterator[vexa.Device]:
    """The emulated interface, open, with nothing waiting on its input."""
    with vexa.open(emulated_id) as device:
        while device.read(timeout=0) is not None:
            pass
        yield device
