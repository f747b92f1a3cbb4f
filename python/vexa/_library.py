"""Finding and loading the shared library, and declaring its calls.

The library is looked for, in this order:

1. the path in the environment variable ``VEXA_LIBRARY`` (when it is set, only
   there: a path that does not load is an error, not a reason to look elsewhere);
2. beside the package: ``libvexa.so.1`` / ``libvexa.so`` (``VexaLib.dll`` on
   Windows) in the folder of this file;
3. the system's loader, by name (``libvexa.so.1``, then the name
   ``ctypes.util.find_library("vexa")`` gives; ``VexaLib.dll`` on Windows).

The current directory is never searched on its own: a bare name goes to the
system loader, which on Linux looks only in its configured folders and
``LD_LIBRARY_PATH``, and on Windows (Python 3.8 and later) only in the
application's and the system's folders.
"""

import ctypes
import ctypes.util
import os
import sys
import threading
from typing import Iterator, Optional

from . import _types
from .errors import LibraryNotFoundError, VexaError

ENVIRONMENT_VARIABLE = "VEXA_LIBRARY"

if sys.platform == "win32":
    _BESIDE_NAMES = ["VexaLib.dll"]
    _SYSTEM_NAMES = ["VexaLib.dll"]
else:
    _BESIDE_NAMES = ["libvexa.so.1", "libvexa.so"]
    _SYSTEM_NAMES = ["libvexa.so.1"]

_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None

_u8p = ctypes.POINTER(ctypes.c_uint8)
_u16p = ctypes.POINTER(ctypes.c_uint16)

# name: (result type, argument types). UTF-16 text is passed as uint16 units,
# the same on every system (char16_t on Linux, 16-bit wchar_t on Windows).
_SIGNATURES = {
    "VexaEnum_New": (ctypes.c_void_p, []),
    "VexaEnum_NextW": (ctypes.c_int, [ctypes.c_void_p, _u16p]),
    "VexaEnum_NextA": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p]),
    "VexaEnum_Delete": (None, [ctypes.c_void_p]),
    "Vexa_Open": (ctypes.c_void_p, []),
    "Vexa_OpenIDW": (ctypes.c_void_p, [_u16p]),
    "Vexa_OpenIDA": (ctypes.c_void_p, [ctypes.c_char_p]),
    "Vexa_Close": (None, [ctypes.c_void_p]),
    "Vexa_Write": (ctypes.c_int, [ctypes.c_void_p, _u8p, ctypes.c_uint32, ctypes.c_uint32]),
    "Vexa_Read": (ctypes.c_int, [ctypes.c_void_p, _u8p, ctypes.c_uint32, ctypes.c_uint32]),
    "Vexa_SetTiming": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32]),
    "Vexa_GetVersion": (ctypes.c_uint32, []),
    "VexaEnum_NextInfo": (ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(_types.VexaInterfaceInfo)]),
    "Vexa_GetStatus": (ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(_types.VexaStatus)]),
}


def _candidates() -> Iterator[str]:
    """Where the library is looked for, in order (see the module's description)."""
    configured = os.environ.get(ENVIRONMENT_VARIABLE)
    if configured:
        yield os.path.abspath(configured)
        return
    here = os.path.dirname(os.path.abspath(__file__))
    for name in _BESIDE_NAMES:
        yield os.path.join(here, name)
    yield from _SYSTEM_NAMES
    if sys.platform != "win32":
        # Asked only now: it may start ldconfig or the compiler.
        found = ctypes.util.find_library("vexa")
        if found and found not in _SYSTEM_NAMES:
            yield found


def _declare(library: ctypes.CDLL) -> ctypes.CDLL:
    for name, (result, arguments) in _SIGNATURES.items():
        try:
            function = getattr(library, name)
        except AttributeError:
            raise VexaError(
                f"{library._name} has no {name}: it is older than the version 1.0 this package needs"
            ) from None
        function.restype = result
        function.argtypes = arguments
    return library


def load() -> ctypes.CDLL:
    """The library, loaded at the first call; raises LibraryNotFoundError when no place has it."""
    global _library
    with _lock:
        if _library is not None:
            return _library
        tried = []
        configured = bool(os.environ.get(ENVIRONMENT_VARIABLE))
        for place in _candidates():
            is_path = os.path.isabs(place)
            if is_path and not os.path.isfile(place):
                tried.append(f"{place}: no such file")
                continue
            try:
                library = ctypes.CDLL(place)
            except OSError as error:
                tried.append(f"{place}: {error}")
                continue
            _library = _declare(library)
            return _library
        where = f"at the path in {ENVIRONMENT_VARIABLE}" if configured else "beside the package or by the system loader"
        message = (
            f"the VexaLib library was not found {where}; looked at:\n  "
            + "\n  ".join(tried)
            + f"\nSet {ENVIRONMENT_VARIABLE} to the full path of "
            + ("VexaLib.dll" if sys.platform == "win32" else "libvexa.so.1")
            + ", or install the library."
        )
        raise LibraryNotFoundError(message, tried)


def loaded_path() -> Optional[str]:
    """The name or path the library was loaded from, or None before the first load."""
    return None if _library is None else _library._name
