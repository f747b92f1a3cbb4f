"""The structures and constants of include/vexa.h, laid out as the library lays them out.

Every field has a fixed-width type and none has padding before it, so the
layouts below are the same on every system; their sizes are checked when this
module is imported.
"""

import ctypes

#: Room for one identifier as UTF-8 with its terminator (VEXA_ID_MAX_BYTES).
ID_MAX_BYTES = 46
#: Room for one identifier as UTF-16 code units with the terminator (VEXA_ID_MAX_UNITS).
ID_MAX_UNITS = 16
#: Field bounds of VexaInterfaceInfo, terminator included.
SERIAL_MAX_BYTES = 128
PATH_MAX_BYTES = 512
#: A DMX512 frame: a start code and up to 512 slot values.
FRAME_MAX_BYTES = 513
#: The time-out that waits without limit (VEXA_INFINITE).
INFINITE = 0xFFFFFFFF

CLASS_USB = 0
CLASS_FILE = 1

INFO_USB_IDS = 0x1
INFO_SERIAL_CUT = 0x2
INFO_PATH_TOO_LONG = 0x4

STATE_RUNNING = 1
STATE_DISCONNECTED = 2

INTERFACE_INFO_SIZE_V1 = 704
STATUS_SIZE_V1 = 128


class VexaInterfaceInfo(ctypes.Structure):
    """One interface as VexaEnum_NextInfo describes it."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("interface_class", ctypes.c_uint32),
        ("flags", ctypes.c_uint32),
        ("vendor_id", ctypes.c_uint16),
        ("product_id", ctypes.c_uint16),
        ("identifier", ctypes.c_char * ID_MAX_BYTES),
        ("reserved", ctypes.c_uint8 * 2),
        ("serial", ctypes.c_char * SERIAL_MAX_BYTES),
        ("device_path", ctypes.c_char * PATH_MAX_BYTES),
    ]


class VexaStatus(ctypes.Structure):
    """What a handle is doing and what it did since it was opened (Vexa_GetStatus)."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("state", ctypes.c_uint32),
        ("identifier", ctypes.c_char * ID_MAX_BYTES),
        ("reserved", ctypes.c_uint8 * 2),
        ("frames_written", ctypes.c_uint64),
        ("frames_sent", ctypes.c_uint64),
        ("frames_replaced", ctypes.c_uint64),
        ("frames_received", ctypes.c_uint64),
        ("frames_overwritten", ctypes.c_uint64),
        ("writes_failed", ctypes.c_uint64),
        ("reads_failed", ctypes.c_uint64),
        ("reconnections", ctypes.c_uint64),
        ("last_sent_ms", ctypes.c_uint32),
        ("last_received_ms", ctypes.c_uint32),
    ]


# A layout that differs from the library's would make it write past these
# structures: refuse to run at all rather than pass one.
for _structure, _size in ((VexaInterfaceInfo, INTERFACE_INFO_SIZE_V1), (VexaStatus, STATUS_SIZE_V1)):
    if ctypes.sizeof(_structure) != _size:
        raise ImportError(f"{_structure.__name__} is {ctypes.sizeof(_structure)} bytes here, not {_size}")
if VexaStatus.frames_written.offset != 56 or VexaInterfaceInfo.device_path.offset != 192:
    raise ImportError("the structures of vexa.h are not laid out without padding")


def text_of(field: bytes) -> str:
    """The UTF-8 text of a 0-terminated char field (ctypes already cuts it at the terminator)."""
    return field.split(b"\0", 1)[0].decode("utf-8", errors="replace")
