"""VexaLib for Python: drive USB DMX512 lighting interfaces through the VexaLib shared library.

    >>> import vexa
    >>> [i.identifier for i in vexa.interfaces()]
    ['2468']
    >>> with vexa.open("2468") as dev:
    ...     dev.write([0] + [255] * 512)
    True

The package is pure Python over libvexa.so / VexaLib.dll (see vexa._library
for where the library is looked for); nothing is compiled.
"""

from typing import NamedTuple

from . import _library
from .device import Device, FrameLike, InterfaceClass, InterfaceInfo, State, Status, interfaces, open
from .errors import CloseTimeoutError, DeviceClosedError, InterfaceNotFoundError, LibraryNotFoundError, OpenError, VexaError

__version__ = "1.0.0"

__all__ = [
    "CloseTimeoutError",
    "Device",
    "DeviceClosedError",
    "FrameLike",
    "InterfaceClass",
    "InterfaceInfo",
    "InterfaceNotFoundError",
    "LibraryNotFoundError",
    "OpenError",
    "State",
    "Status",
    "Version",
    "VexaError",
    "interfaces",
    "library_path",
    "open",
    "version",
]


class Version(NamedTuple):
    """A library version; str() gives "major.minor.patch"."""

    major: int
    minor: int
    patch: int

    def __str__(self) -> str:
        return f"{self.major}.{self.minor}.{self.patch}"


def version() -> Version:
    """The version of the library actually loaded."""
    packed = _library.load().Vexa_GetVersion()
    return Version((packed >> 16) & 0xFF, (packed >> 8) & 0xFF, packed & 0xFF)


def library_path() -> str:
    """Where the library was loaded from (loading it if needed): a path, or the name the system loader took."""
    _library.load()
    path = _library.loaded_path()
    assert path is not None
    return path
