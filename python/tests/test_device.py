"""The package against the emulated interface, whose output comes back on its input."""

import array
import threading
import time

import pytest

import vexa
from vexa import device as device_module


def full_frame(value: int) -> bytes:
    """A frame of start code 0 and 512 slots: the interface hands it on as soon as its last byte arrives."""
    return bytes([0] + [value] * 512)


def wait_for(condition, seconds=3.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.01)
    return condition()


# --- listing and opening ---------------------------------------------------------


def test_interfaces_lists_the_emulated_interface(emulated_id):
    infos = vexa.interfaces()
    assert [i.identifier for i in infos] == [emulated_id]
    info = infos[0]
    assert info.interface_class is vexa.InterfaceClass.USB
    assert (info.vendor_id, info.product_id) == (0x1234, 0xABCD)
    assert info.serial == "2468"
    assert info.path.startswith("/dev/bus/usb/001/")
    assert not info.serial_cut and not info.path_too_long


@pytest.mark.parametrize("identifier", [None, "2468"], ids=["first", "by-identifier"])
def test_open_reports_the_identifier(emulated_id, identifier):
    with vexa.open(identifier) as dev:
        assert dev.identifier == emulated_id
        assert dev.status().identifier == emulated_id
        assert not dev.closed
    assert dev.closed


@pytest.mark.parametrize("identifier", ["1234", "02468", "2468 "])
def test_open_of_an_identifier_not_attached(emulated_id, identifier):
    with pytest.raises(vexa.InterfaceNotFoundError) as caught:
        vexa.open(identifier)
    assert repr(identifier) in str(caught.value)
    assert emulated_id in str(caught.value)


@pytest.mark.parametrize("identifier, error", [("", ValueError), ("24\x0068", ValueError), (2468, TypeError)])
def test_open_refuses_what_is_no_identifier(identifier, error):
    with pytest.raises(error):
        vexa.open(identifier)


def test_an_attached_interface_that_does_not_open_is_an_open_error(monkeypatch):
    class Refusing:
        def Vexa_OpenIDW(self, text):
            return None

    monkeypatch.setattr(device_module._library, "load", lambda: Refusing())
    monkeypatch.setattr(device_module, "interfaces", lambda: [device_module.InterfaceInfo("2468", 0, None, None, "", "")])
    with pytest.raises(vexa.OpenError, match="'2468' is attached but could not be opened"):
        vexa.open("2468")


# --- frames ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "make",
    [
        bytes,
        bytearray,
        lambda data: memoryview(bytearray(data)),
        lambda data: memoryview(b"xx" + data)[2:],
        list,
        tuple,
        lambda data: array.array("B", data),
        lambda data: (b for b in data),
    ],
    ids=["bytes", "bytearray", "memoryview", "memoryview-slice", "list", "tuple", "array-B", "generator"],
)
def test_round_trip(dev, make):
    sent = full_frame(0x5A)
    assert dev.write(make(sent), timeout=1) is True
    assert dev.read(timeout=2) == sent


def test_short_frame_arrives_when_the_next_one_starts(dev):
    # A frame shorter than 513 bytes ends only where the next one starts.
    assert dev.write(b"\x00\x01\x02\x03", timeout=1)
    assert dev.write(full_frame(9), timeout=1)
    assert dev.read(timeout=2) == b"\x00\x01\x02\x03"
    assert dev.read(timeout=2) == full_frame(9)


def test_read_without_input_times_out(dev):
    assert dev.read(timeout=0) is None
    start = time.monotonic()
    assert dev.read(timeout=0.25) is None
    assert 0.2 <= time.monotonic() - start < 2


def test_timeout_none_waits_until_the_frame_comes(dev):
    got = []
    reader = threading.Thread(target=lambda: got.append(dev.read(timeout=None)))
    reader.start()
    time.sleep(0.3)
    assert dev.write(full_frame(3))
    reader.join(5)
    assert got == [full_frame(3)]


@pytest.mark.parametrize(
    "frame, error",
    [
        (bytes(514), ValueError),
        (bytearray(600), ValueError),
        (memoryview(bytes(514)), ValueError),
        ([0] * 514, ValueError),
        ([0, 256], ValueError),
        ([0, -1], ValueError),
        ((0, 1, 1000), ValueError),
        (memoryview(array.array("H", [0, 1])), ValueError),
        (array.array("H", [0, 256]), ValueError),
        ("\x00abc", TypeError),
        ([0, 1.0], TypeError),
        ([0, None], TypeError),
        ([0, True], TypeError),
        (None, TypeError),
        (42, TypeError),
    ],
    ids=[
        "bytes-514",
        "bytearray-600",
        "memoryview-514",
        "list-514",
        "value-256",
        "value-minus-1",
        "value-1000",
        "two-byte-buffer",
        "array-H-256",
        "str",
        "float",
        "None-item",
        "bool-item",
        "None",
        "int",
    ],
)
def test_write_refuses_what_is_no_frame(dev, frame, error):
    with pytest.raises(error):
        dev.write(frame)
    assert dev.status().frames_written == 0


@pytest.mark.parametrize("timeout, error", [(-1, ValueError), (float("nan"), ValueError), ("1", TypeError)])
def test_timeouts_that_are_no_time(dev, timeout, error):
    with pytest.raises(error):
        dev.write(full_frame(0), timeout=timeout)
    with pytest.raises(error):
        dev.read(timeout=timeout)


def test_write_of_513_bytes_is_taken_whole(dev):
    frame = bytes(range(256)) + bytes(range(256)) + b"\x07"
    frame = b"\x00" + frame[1:]
    assert dev.write(frame)
    assert dev.read(timeout=2) == frame


# --- timing, status --------------------------------------------------------------------


def test_set_timing(dev):
    # tools/python_tests.sh checks that the interface received 11 22 33.
    start = time.monotonic()
    assert dev.set_timing(11, 22, 33) is True
    assert time.monotonic() - start >= 0.09  # the pause that lets the interface take them


@pytest.mark.parametrize(
    "values, error",
    [((256, 0, 0), ValueError), ((0, -1, 0), ValueError), ((0, 0, 300), ValueError), ((0, 0, 1.5), TypeError)],
)
def test_set_timing_refuses_values_that_are_no_byte(dev, values, error):
    with pytest.raises(error):
        dev.set_timing(*values)


def test_status_counts_frames(dev, emulated_id):
    before = dev.status()
    assert before.state is vexa.State.RUNNING
    assert before.identifier == emulated_id
    assert (before.frames_written, before.frames_sent, before.frames_received) == (0, 0, 0)
    assert before.last_sent_ms is None and before.last_received_ms is None
    for value in range(3):
        assert dev.write(full_frame(value), timeout=1)
        assert dev.read(timeout=2) == full_frame(value)
    after = dev.status()
    assert (after.frames_written, after.frames_sent, after.frames_received) == (3, 3, 3)
    assert (after.writes_failed, after.reads_failed, after.reconnections, after.frames_replaced) == (0, 0, 0, 0)
    assert after.last_sent_ms is not None and after.last_received_ms is not None


def test_input_not_read_in_time_is_counted_and_the_newest_stays(dev):
    for value in (1, 2, 3):
        assert dev.write(full_frame(value), timeout=1)
    assert wait_for(lambda: dev.status().frames_received == 3)
    frames = []
    while True:
        frame = dev.read(timeout=0.2)
        if frame is None:
            break
        frames.append(frame)
    assert frames[-1] == full_frame(3)
    assert dev.status().frames_overwritten == 3 - len(frames)


# --- closing ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "call",
    [
        lambda d: d.write(b"\x00"),
        lambda d: d.read(timeout=0),
        lambda d: d.set_timing(1, 2, 3),
        lambda d: d.status(),
    ],
    ids=["write", "read", "set_timing", "status"],
)
def test_a_closed_device_refuses_every_call(emulated_id, call):
    with vexa.open(emulated_id) as dev:
        pass
    with pytest.raises(vexa.DeviceClosedError, match="closed"):
        call(dev)
    dev.close()  # a second close does nothing


def test_close_from_another_thread_ends_a_waiting_read(emulated_id):
    dev = vexa.open(emulated_id)
    got = []
    reader = threading.Thread(target=lambda: got.append(dev.read(timeout=None)))
    reader.start()
    time.sleep(0.2)
    start = time.monotonic()
    dev.close()
    reader.join(2)
    assert not reader.is_alive()
    assert got == [None]
    assert time.monotonic() - start < 1


class _HoldingLibrary:
    """The library, except that Vexa_GetStatus stays inside until released, and Vexa_Close is counted."""

    def __init__(self, library):
        self._library = library
        self.inside = threading.Event()
        self.release = threading.Event()
        self.closed = []

    def __getattr__(self, name):
        return getattr(self._library, name)

    def Vexa_GetStatus(self, handle, status):
        self.inside.set()
        self.release.wait(30)
        return self._library.Vexa_GetStatus(handle, status)

    def Vexa_Close(self, handle):
        self.closed.append(handle)
        return self._library.Vexa_Close(handle)


def test_close_waits_a_bounded_time_for_a_call_inside_the_library(emulated_id):
    dev = vexa.open(emulated_id)
    holding = _HoldingLibrary(dev._library)
    dev._library = holding
    got = []
    caller = threading.Thread(target=lambda: got.append(dev.status()))
    caller.start()
    try:
        assert holding.inside.wait(10)
        start = time.monotonic()
        with pytest.raises(vexa.CloseTimeoutError, match=r"1 call still inside the library after 0\.2 s"):
            dev.close(timeout=0.2)
        assert time.monotonic() - start < 5
        assert dev.closed and holding.closed == [], "the handle is kept while a call is inside"
        with pytest.raises(vexa.DeviceClosedError):
            dev.write(b"\x00")
    finally:
        holding.release.set()
        caller.join(10)
    assert got and got[0].identifier == emulated_id, "the call inside finished on the kept handle"
    dev.close(timeout=0)
    assert len(holding.closed) == 1, "a later close() frees the handle"
    dev.close()
    assert len(holding.closed) == 1, "a second close does nothing"


@pytest.mark.parametrize("timeout, error", [(-1, ValueError), (float("nan"), ValueError), ("1", TypeError)])
def test_close_refuses_a_timeout_that_is_no_time_and_stays_open(emulated_id, timeout, error):
    with vexa.open(emulated_id) as dev:
        with pytest.raises(error):
            dev.close(timeout=timeout)
        assert not dev.closed
        assert dev.write(full_frame(0))
