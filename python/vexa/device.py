"""Listing interfaces and driving one: InterfaceInfo, Status, Device, interfaces() and open()."""

import ctypes
import enum
import math
import threading
from dataclasses import dataclass
from typing import Callable, Iterable, List, Optional, Union

from . import _library, _types
from .errors import CloseTimeoutError, DeviceClosedError, InterfaceNotFoundError, OpenError

#: What write() takes as a frame.
FrameLike = Union[bytes, bytearray, memoryview, Iterable[int]]

# The longest single wait handed to the library. Longer waits are made of
# slices of this length, so that close() never has to free a handle a call of
# this Device could still be about to enter; it ends a waiting call within one slice.
_SLICE_MS = 100


class InterfaceClass(enum.IntEnum):
    """How an interface is driven."""

    USB = _types.CLASS_USB  #: through USB pipes
    FILE = _types.CLASS_FILE  #: through reads and writes on its device path


class State(enum.IntEnum):
    """What an open interface is doing."""

    RUNNING = _types.STATE_RUNNING  #: open, frames flow
    DISCONNECTED = _types.STATE_DISCONNECTED  #: gone; reopened by itself when it comes back


@dataclass(frozen=True)
class InterfaceInfo:
    """One attached interface, as vexa.interfaces() lists it."""

    identifier: str  #: what vexa.open() takes, usually 4 or 8 decimal digits
    interface_class: Union[InterfaceClass, int]  #: InterfaceClass (an int for a class this package does not know)
    vendor_id: Optional[int]  #: USB vendor id, None when not known
    product_id: Optional[int]  #: USB product id, None when not known
    serial: str  #: serial number, "" when there is none
    path: str  #: the device path the library opens, "" when it was too long to report
    serial_cut: bool = False  #: the serial number was longer than the library reports; serial is its start
    path_too_long: bool = False  #: the device path was too long to report

    @classmethod
    def _from(cls, info: _types.VexaInterfaceInfo) -> "InterfaceInfo":
        ids = bool(info.flags & _types.INFO_USB_IDS)
        try:
            interface_class: Union[InterfaceClass, int] = InterfaceClass(info.interface_class)
        except ValueError:
            interface_class = info.interface_class
        return cls(
            identifier=_types.text_of(info.identifier),
            interface_class=interface_class,
            vendor_id=info.vendor_id if ids else None,
            product_id=info.product_id if ids else None,
            serial=_types.text_of(info.serial),
            path=_types.text_of(info.device_path),
            serial_cut=bool(info.flags & _types.INFO_SERIAL_CUT),
            path_too_long=bool(info.flags & _types.INFO_PATH_TOO_LONG),
        )


@dataclass(frozen=True)
class Status:
    """What an open interface is doing and what it did since it was opened.

    The counters run from the open on, across reconnections, and never go back.
    Ticks are the library's millisecond clock (32 bits, wrapping after 49.7 days);
    a tick is None while its counter is 0.
    """

    state: Union[State, int]
    identifier: str  #: the identifier the interface was opened with
    frames_written: int  #: frames write() handed over
    frames_sent: int  #: transfers the interface took (frames sent again after a reconnection included)
    frames_replaced: int  #: frames written while the interface was away and replaced before it came back
    frames_received: int  #: frames received from the interface
    frames_overwritten: int  #: received frames dropped for a newer one before read() took them
    writes_failed: int  #: transfers to the interface that failed
    reads_failed: int  #: reads from the interface that failed
    reconnections: int  #: times the interface was opened again by itself
    last_sent_ms: Optional[int]  #: tick of the last frame the interface took
    last_received_ms: Optional[int]  #: tick of the last frame received

    @classmethod
    def _from(cls, status: _types.VexaStatus) -> "Status":
        try:
            state: Union[State, int] = State(status.state)
        except ValueError:
            state = status.state
        return cls(
            state=state,
            identifier=_types.text_of(status.identifier),
            frames_written=status.frames_written,
            frames_sent=status.frames_sent,
            frames_replaced=status.frames_replaced,
            frames_received=status.frames_received,
            frames_overwritten=status.frames_overwritten,
            writes_failed=status.writes_failed,
            reads_failed=status.reads_failed,
            reconnections=status.reconnections,
            last_sent_ms=status.last_sent_ms if status.frames_sent else None,
            last_received_ms=status.last_received_ms if status.frames_received else None,
        )


def interfaces() -> List[InterfaceInfo]:
    """Every interface attached now, USB interfaces first, each class in the system's order."""
    library = _library.load()
    walk = library.VexaEnum_New()
    if not walk:
        raise MemoryError("VexaEnum_New failed")
    found = []
    try:
        info = _types.VexaInterfaceInfo()
        info.size = ctypes.sizeof(info)
        while library.VexaEnum_NextInfo(walk, ctypes.byref(info)):
            found.append(InterfaceInfo._from(info))
    finally:
        library.VexaEnum_Delete(walk)
    return found


def _milliseconds(timeout: Optional[float]) -> Optional[int]:
    """A time-out in seconds as whole milliseconds (rounded up); None for no limit."""
    if timeout is None:
        return None
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError(f"timeout must be a number of seconds or None, not {type(timeout).__name__}")
    if math.isnan(timeout) or timeout < 0:
        raise ValueError(f"timeout must be 0 or more seconds, or None, not {timeout!r}")
    if math.isinf(timeout):
        return None
    return math.ceil(timeout * 1000)


def _frame_bytes(frame: FrameLike) -> bytes:
    """The frame as bytes, checked: at most 513 bytes, each 0 to 255."""
    if isinstance(frame, str):
        raise TypeError("a frame is bytes or a sequence of ints, not str")
    if isinstance(frame, (bytes, bytearray, memoryview)):
        view = memoryview(frame)
        if view.itemsize != 1:
            raise ValueError(f"a frame's buffer must hold bytes, not items of {view.itemsize} bytes")
        data = view.tobytes()
    else:
        values = list(frame)
        for index, value in enumerate(values):
            if isinstance(value, bool) or not isinstance(value, int):
                raise TypeError(f"frame[{index}] is {type(value).__name__}, not int")
            if not 0 <= value <= 255:
                raise ValueError(f"frame[{index}] is {value}, outside 0 to 255")
        data = bytes(values)
    if len(data) > _types.FRAME_MAX_BYTES:
        raise ValueError(f"a frame is at most {_types.FRAME_MAX_BYTES} bytes (start code and 512 slots), not {len(data)}")
    return data


class Device:
    """One open interface. Made by vexa.open(); a context manager that closes it.

    One write() and one read() may run at a time, each from any thread (a
    second write() or read() waits for the first); close() from another
    thread ends a waiting write() or read() within a tenth of a second
    and waits (5 s by default) for the calls inside the library to leave.
    """

    def __init__(self, handle: int, identifier: str) -> None:
        self._library = _library.load()
        self._handle: Optional[int] = handle
        self._closing: Optional[int] = None  # the handle while close() waits for calls to leave
        self._identifier = identifier
        self._state = threading.Condition()
        self._inside = 0
        self._write_lock = threading.Lock()
        self._read_lock = threading.Lock()
        self._input = (ctypes.c_uint8 * _types.FRAME_MAX_BYTES)()

    # --- lifetime -----------------------------------------------------------------
    def __enter__(self) -> "Device":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        return f"<vexa.Device {self._identifier!r}{' closed' if self.closed else ''}>"

    @property
    def identifier(self) -> str:
        """The identifier of the interface this device was opened on."""
        return self._identifier

    @property
    def closed(self) -> bool:
        """True once close() has been called."""
        return self._handle is None

    def close(self, timeout: Optional[float] = 5.0) -> None:
        """Closes the interface; frames still queued are dropped. A second close() does nothing.

        From the call on, the device refuses new calls (DeviceClosedError)
        and a write() or read() waiting on another thread ends within a tenth
        of a second. The handle is freed once every call of this device has
        left the library: close() waits up to timeout seconds for that (None:
        without limit). When calls are still inside then, it raises
        CloseTimeoutError and keeps the handle; a later close() waits again
        and frees it.
        """
        limit = _milliseconds(timeout)
        with self._state:
            if self._handle is not None:
                self._closing, self._handle = self._handle, None
            if self._closing is None:
                return
            # A call stuck inside the library (or one of this thread's own,
            # when close() runs in a signal handler) must not hold the caller
            # for ever: the wait is bounded and its outcome said.
            left = self._state.wait_for(lambda: self._inside == 0, None if limit is None else limit / 1000)
            if not left:
                calls = f"{self._inside} call{'' if self._inside == 1 else 's'}"
                raise CloseTimeoutError(
                    f"the device {self._identifier!r} is not closed yet: {calls} still inside the library after "
                    f"{timeout} s; it takes no new calls, and close() again frees it once they have left"
                )
            handle, self._closing = self._closing, None
            if handle is None:
                return  # another close() freed it meanwhile
        self._library.Vexa_Close(handle)

    def _enter(self) -> int:
        with self._state:
            if self._handle is None:
                raise DeviceClosedError(f"the device {self._identifier!r} is closed")
            self._inside += 1
            return self._handle

    def _leave(self) -> None:
        with self._state:
            self._inside -= 1
            if self._inside == 0:
                self._state.notify_all()

    def _waiting(self, call: Callable[[int, int], int], timeout: Optional[float]) -> int:
        """Runs call(handle, milliseconds) in slices until it returns non-zero, the time is up or the device closes."""
        left = _milliseconds(timeout)
        handle = self._enter()  # DeviceClosedError when closed before the call
        while True:
            try:
                wait = _SLICE_MS if left is None else min(left, _SLICE_MS)
                result = call(handle, wait)
            finally:
                self._leave()
            if result:
                return result
            if left is not None:
                left -= wait
                if left <= 0:
                    return 0
            # A close between two slices ends the wait as one during a slice does.
            with self._state:
                if self._handle is None:
                    return 0
                self._inside += 1

    # --- data ---------------------------------------------------------------------
    def write(self, frame: FrameLike, timeout: Optional[float] = 1.0) -> bool:
        """Hands one DMX512 frame (the start code, then up to 512 slot values) to the interface.

        frame is bytes, bytearray, a memoryview of bytes or a sequence of ints
        0 to 255, at most 513 of them (ValueError otherwise; TypeError for
        anything that is not such a sequence). An empty frame sends one byte
        repeating the previous start code (0 at first).

        timeout is how long, in seconds, to wait for the interface to take the
        previous frame: only one frame travels and one more waits. 0 only
        looks; None waits without limit.

        Returns True when the frame was accepted (it is sent shortly after,
        and repeated by nothing: write again to send again); False when the
        time ran out (or the device was closed meanwhile) and nothing changed.
        Raises DeviceClosedError after close().
        """
        data = _frame_bytes(frame)
        buffer = (ctypes.c_uint8 * max(1, len(data))).from_buffer_copy(data or b"\0")
        length = len(data)
        with self._write_lock:
            return bool(self._waiting(lambda h, ms: self._library.Vexa_Write(h, buffer, length, ms), timeout))

    def read(self, timeout: Optional[float] = 1.0) -> Optional[bytes]:
        """The next frame the interface received (start code first), or None when none came within timeout.

        timeout is in seconds: 0 only looks, None waits without limit. None
        also when close() on another thread ended the wait. When frames
        arrive faster than they are read, the library keeps the first frame
        after the previous read (or the open) and the newest; those between are dropped and
        counted in Status.frames_overwritten.
        Raises DeviceClosedError after close().
        """
        with self._read_lock:
            buffer = self._input
            count = self._waiting(lambda h, ms: self._library.Vexa_Read(h, buffer, len(buffer), ms), timeout)
            return bytes(buffer[:count]) if count else None

    def set_timing(self, value1: int, value2: int, value3: int) -> bool:
        """Sends the three output timing values (each 0 to 255) to the interface, then pauses 100 ms.

        Returns True when the values were handed over (whether the interface
        took them is not reported). Values outside 0 to 255 raise ValueError:
        the interface takes each as one byte.
        """
        values = (value1, value2, value3)
        for index, value in enumerate(values, 1):
            if isinstance(value, bool) or not isinstance(value, int):
                raise TypeError(f"timing value {index} is {type(value).__name__}, not int")
            if not 0 <= value <= 255:
                raise ValueError(f"timing value {index} is {value}, outside 0 to 255")
        handle = self._enter()
        try:
            return bool(self._library.Vexa_SetTiming(handle, *values))
        finally:
            self._leave()

    def status(self) -> Status:
        """The interface's state and counters; cheap enough to call once per frame."""
        status = _types.VexaStatus()
        status.size = ctypes.sizeof(status)
        handle = self._enter()
        try:
            ok = self._library.Vexa_GetStatus(handle, ctypes.byref(status))
        finally:
            self._leave()
        if not ok:
            raise DeviceClosedError(f"the device {self._identifier!r} is being closed")
        return Status._from(status)


def open(identifier: Optional[str] = None) -> Device:  # noqa: A001 - vexa.open mirrors the built-in's role
    """Opens the interface with this identifier (compared exactly), or the first one for None.

    Raises InterfaceNotFoundError when no attached interface has the
    identifier (or none is attached), OpenError when it is there but could
    not be opened, LibraryNotFoundError when the library is missing.
    """
    library = _library.load()
    if identifier is None:
        handle = library.Vexa_OpenIDW(None)
    else:
        if not isinstance(identifier, str):
            raise TypeError(f"identifier must be str or None, not {type(identifier).__name__}")
        if not identifier or "\0" in identifier:
            raise ValueError(f"not an interface identifier: {identifier!r}")
        units = identifier.encode("utf-16-le") + b"\0\0"
        text = (ctypes.c_uint16 * (len(units) // 2)).from_buffer_copy(units)
        handle = library.Vexa_OpenIDW(text)
    if handle:
        device = Device(handle, identifier or "")
        if not identifier:
            device._identifier = device.status().identifier
        return device
    attached = [info.identifier for info in interfaces()]
    if identifier is None and not attached:
        raise InterfaceNotFoundError("no interface is attached" + _HINT)
    if identifier is not None and identifier not in attached:
        listed = ", ".join(attached) if attached else "none"
        raise InterfaceNotFoundError(
            f"no interface {identifier!r} is attached (attached: {listed})" + ("" if attached else _HINT)
        )
    raise OpenError(
        f"the interface {identifier or attached[0]!r} is attached but could not be opened: another program may "
        "have it open, or this user may not access it" + _HINT
    )


_HINT = (
    "; on Linux, check that the udev rules of VexaLib are installed and the interface was plugged in after that"
)
