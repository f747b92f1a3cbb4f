"""The ctypes structures against include/vexa.h: names, order, sizes and constants."""

import ctypes
import re

import pytest

import vexa
from vexa import _types

from conftest import HEADER


def header_struct_fields(name: str) -> list:
    """The field names of `typedef struct name { ... } name;` in vexa.h, in order."""
    text = re.sub(r"/\*.*?\*/", "", HEADER.read_text(), flags=re.DOTALL)
    body = re.search(r"typedef struct %s \{(.*?)\} %s;" % (name, name), text, re.DOTALL).group(1)
    return re.findall(r"(\w+)(?:\[\w+\])?;", body)


@pytest.mark.parametrize("structure", [_types.VexaInterfaceInfo, _types.VexaStatus], ids=lambda s: s.__name__)
def test_fields_match_the_header(structure):
    assert [name for name, _ in structure._fields_] == header_struct_fields(structure.__name__)


@pytest.mark.parametrize(
    "macro, value",
    [
        ("VEXA_INTERFACE_INFO_SIZE_V1", ctypes.sizeof(_types.VexaInterfaceInfo)),
        ("VEXA_STATUS_SIZE_V1", ctypes.sizeof(_types.VexaStatus)),
        ("VEXA_ID_MAX_BYTES", _types.ID_MAX_BYTES),
        ("VEXA_ID_MAX_UNITS", _types.ID_MAX_UNITS),
        ("VEXA_SERIAL_MAX_BYTES", _types.SERIAL_MAX_BYTES),
        ("VEXA_PATH_MAX_BYTES", _types.PATH_MAX_BYTES),
        ("VEXA_INFINITE", _types.INFINITE),
        ("VEXA_CLASS_USB", vexa.InterfaceClass.USB),
        ("VEXA_CLASS_FILE", vexa.InterfaceClass.FILE),
        ("VEXA_INFO_USB_IDS", _types.INFO_USB_IDS),
        ("VEXA_INFO_SERIAL_CUT", _types.INFO_SERIAL_CUT),
        ("VEXA_INFO_PATH_TOO_LONG", _types.INFO_PATH_TOO_LONG),
        ("VEXA_STATE_RUNNING", vexa.State.RUNNING),
        ("VEXA_STATE_DISCONNECTED", vexa.State.DISCONNECTED),
    ],
)
def test_constants_match_the_header(header_defines, macro, value):
    assert int(header_defines[macro].rstrip("uU"), 0) == value


def test_version_is_the_headers(header_defines):
    assert str(vexa.version()) == header_defines["VEXA_VERSION_STRING"].strip('"')
    assert vexa.version() == (
        int(header_defines["VEXA_VERSION_MAJOR"]),
        int(header_defines["VEXA_VERSION_MINOR"]),
        int(header_defines["VEXA_VERSION_PATCH"]),
    )
