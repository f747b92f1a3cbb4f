#!/usr/bin/python3
"""Misbehaving HTTP and WebSocket clients against the console's server, each
followed (or accompanied) by a well-behaved client that must still be
answered: broken request lines, huge headers and bodies, slow clients, a
crowd of them holding every connection, 100 connections at once, binary
junk, and WebSocket floods and lies.

Nothing it sends could change a bridge's state: every request that names a
changing route is malformed or over a limit, and every live message is one a
bridge refuses (a blackout "on" that is not a boolean).

Usage: hostile_http.py ADDRESS PORT [--token T]
Python's standard library only. Exit status 0 when the well-behaved client
was answered every time and no misbehaving one held a connection beyond its
bound; 1 otherwise, with a line per failure.
"""
import argparse
import base64
import os
import socket
import struct
import sys
import threading
import time

# How long a well-behaved request may take to be answered here, and how long
# a misbehaving connection may stay open after its misdeed (the server's idle
# timeout, 30 s, is what ends a silent one).
ANSWER_WITHIN = 5.0
CLOSE_WITHIN = 40.0
# How long clients that trickle their requests may keep a new one out: the
# header's bound (here the host's idle time, 2 s), with room for a loaded
# machine.
ADMIT_WITHIN = 10.0

failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what, flush=True)


class Target:
    def __init__(self, address, port, token):
        self.address = address
        self.port = port
        self.token = token
        self.host = "%s:%d" % (address, port)

    def connect(self, timeout=ANSWER_WITHIN):
        s = socket.create_connection((self.address, self.port), timeout=timeout)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return s

    def auth(self):
        return "Authorization: Bearer %s\r\n" % self.token if self.token else ""


def read_response(s):
    """One answer: (status, head, body); status 0 when the connection closed
    first. Nothing past it is read (the head a byte at a time): what follows
    in the same segment, the next answer or a live session's first frame, is
    the next read's."""
    head = b""
    while not head.endswith(b"\r\n\r\n"):
        chunk = s.recv(1)
        if not chunk:
            return 0, head, b""
        head += chunk
    head, body = head[:-4], b""
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = s.recv(length - len(body))
        if not chunk:
            return 0, head, body
        body += chunk
    try:
        status = int(head.split(b" ")[1])
    except (IndexError, ValueError):
        status = 0
    return status, head, body


def read_until_closed(s, within):
    """All bytes until the peer closes (True), or False if it is still open after `within` s."""
    s.settimeout(within)
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return True, data
            data += chunk
    except ConnectionResetError:
        return True, data
    except socket.timeout:
        return False, data


def well_behaved(t, when):
    """GET /api/status and the page, kept alive, each answered in time."""
    try:
        s = t.connect()
        for target in ("/api/status", "/"):
            s.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\n%s\r\n" % (target, t.host, t.auth())).encode())
            status, head, _ = read_response(s)
            if not 200 <= status < 500:
                fail("%s: GET %s answered %r" % (when, target, head[:80]))
        s.close()
    except OSError as e:
        fail("%s: the well-behaved client got no answer (%s)" % (when, e))


def misdeed(t, name, payload, refused=True):
    """Sends `payload` (bytes, or a list of pieces); the server must answer
    (4xx when `refused`) or close, and close within CLOSE_WITHIN."""
    try:
        s = t.connect()
        pieces = payload if isinstance(payload, list) else [payload]
        try:
            for piece in pieces:
                s.sendall(piece)
        except OSError:
            pass  # closed while sending: what a refusal may look like
        closed, data = read_until_closed(s, CLOSE_WITHIN)
        if data and not data.startswith(b"HTTP/1.1 4" if refused else b"HTTP/1."):
            fail("%s: answered %r" % (name, data[:60]))
        if not closed:
            fail("%s: still open after %.0f s" % (name, CLOSE_WITHIN))
        s.close()
    except OSError as e:
        fail("%s: %s" % (name, e))
    well_behaved(t, "after " + name)


def broken_requests(t):
    cases = [
        ("garbage line", b"GARBAGE\r\n\r\n"),
        ("no target", b"GET\r\n\r\n"),
        ("version 9", b"GET / HTTP/9.9\r\n\r\n"),
        ("bare newlines", b"GET / HTTP/1.1\nHost: h\n\n" * 3 + b"\x00\x00"),
        ("NUL in target", b"GET /\x00 HTTP/1.1\r\n\r\n"),
        ("control bytes in header", b"GET / HTTP/1.1\r\nHost: \x01\x02\r\n\r\n"),
        ("header without colon", b"GET / HTTP/1.1\r\nHost h\r\n\r\n"),
        ("negative length", b"PUT /api/blackout HTTP/1.1\r\nHost: h\r\nContent-Length: -5\r\n\r\n"),
        ("two lengths", b"PUT /api/blackout HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"),
        ("length and chunked", b"POST /api/blackout HTTP/1.1\r\nContent-Length: 3\r\n"
                               b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"),
        ("bad chunk", b"POST /api/blackout HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"),
        ("TLS hello", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + os.urandom(64)),
        ("random bytes", os.urandom(4096)),
    ]
    for name, payload in cases:
        misdeed(t, name, payload)
    # Odd but well-formed: answered as the handler sees fit, the connection
    # closed by the server at the latest when it has been idle for its time.
    odd = [
        ("lower-case method", b"get / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"),
        ("8 KiB request line", b"GET /" + b"a" * 8192 + b" HTTP/1.1\r\nConnection: close\r\n\r\n"),
        ("HTTP/1.0 without Host", b"GET /api/status HTTP/1.0\r\n\r\n"),
        ("100 requests in one send", b"GET /api/status HTTP/1.1\r\nHost: h\r\n\r\n" * 99 +
                                     b"GET /api/status HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"),
    ]
    for name, payload in odd:
        misdeed(t, name, payload, refused=False)


def big_requests(t):
    header = b"GET /api/status HTTP/1.1\r\nHost: h\r\n"
    misdeed(t, "20 KiB header", header + b"X-Big: " + b"h" * 20480 + b"\r\n\r\n")
    misdeed(t, "10,000 headers", header + b"X: y\r\n" * 10000 + b"\r\n")
    misdeed(t, "1 MiB header", [header] + [b"X-Big: " + b"h" * 65536 + b"\r\n"] * 16 + [b"\r\n"])
    put = b"PUT /api/interfaces/1/local HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
    misdeed(t, "10 MB body announced, 1 MiB sent", [put + b"Content-Length: 10000000\r\n\r\n"] + [b"x" * 65536] * 16)
    misdeed(t, "chunked body past 64 KiB",
            [put + b"Transfer-Encoding: chunked\r\n\r\n"] + [b"8000\r\n" + b"x" * 0x8000 + b"\r\n"] * 4 + [b"0\r\n\r\n"])


def slow_clients(t, count=8):
    """Clients trickling a request a byte every half second, while the
    well-behaved client is answered beside them; each must be closed."""
    stop = threading.Event()
    closed = []

    def trickle():
        try:
            s = t.connect(timeout=CLOSE_WITHIN)
            request = b"GET /api/status HTTP/1.1\r\nHost: h\r\nX-Slow: " + b"s" * 4096
            for byte in request:
                if stop.is_set():
                    break
                s.sendall(bytes([byte]))
                time.sleep(0.5)
        except OSError:
            closed.append(True)  # the server closed it
            return
        s.close()

    threads = [threading.Thread(target=trickle) for _ in range(count)]
    for th in threads:
        th.start()
    time.sleep(1.0)
    well_behaved(t, "beside %d slow clients" % count)
    deadline = time.time() + CLOSE_WITHIN
    while len(closed) < count and time.time() < deadline:
        time.sleep(0.2)
    stop.set()
    for th in threads:
        th.join()
    if len(closed) < count:
        fail("slow clients: %d of %d still open after %.0f s" % (count - len(closed), count, CLOSE_WITHIN))
    well_behaved(t, "after slow clients")


def trickling_crowd(t, count=32):
    """As many clients as the server takes at once, each trickling a request
    a byte every half second: a well-behaved client, trying again when it is
    closed at once, is answered once the header's bound has cut them, well
    within the idle timeout of a server with its own settings."""
    stop = threading.Event()

    def trickle():
        try:
            s = t.connect(timeout=CLOSE_WITHIN)
            for byte in b"GET /api/status HTTP/1.1\r\nHost: h\r\nX-Slow: " + b"s" * 4096:
                if stop.is_set():
                    break
                s.sendall(bytes([byte]))
                time.sleep(0.5)
            s.close()
        except OSError:
            pass  # cut by the server

    threads = [threading.Thread(target=trickle) for _ in range(count)]
    for th in threads:
        th.start()
    time.sleep(1.0)
    started = time.time()
    answered = False
    while not answered and time.time() - started < ADMIT_WITHIN:
        try:
            s = t.connect()
            s.sendall(("GET /api/status HTTP/1.1\r\nHost: %s\r\n%s\r\n" % (t.host, t.auth())).encode())
            answered = read_response(s)[0] != 0
            s.close()
        except OSError:
            pass
        if not answered:
            time.sleep(0.1)
    stop.set()
    for th in threads:
        th.join()
    if not answered:
        fail("beside %d trickling clients: not answered within %.0f s" % (count, ADMIT_WITHIN))
    print("beside %d trickling clients: answered after %.1f s" % (count, time.time() - started), flush=True)


def many_at_once(t, count=100):
    """`count` connections at once, each asking once: every one is answered
    or closed (none left hanging), then the well-behaved client is answered."""
    results = []
    lock = threading.Lock()
    start = threading.Event()

    def one():
        outcome = "hung"
        try:
            s = t.connect(timeout=CLOSE_WITHIN)
            start.wait()
            s.sendall(("GET /api/status HTTP/1.1\r\nHost: %s\r\n%s\r\n" % (t.host, t.auth())).encode())
            status, _, _ = read_response(s)
            outcome = "answered" if status else "closed"
            s.close()
        except (ConnectionResetError, BrokenPipeError, ConnectionRefusedError):
            outcome = "closed"
        except OSError:
            outcome = "hung"
        with lock:
            results.append(outcome)

    threads = [threading.Thread(target=one) for _ in range(count)]
    for th in threads:
        th.start()
    start.set()
    for th in threads:
        th.join()
    if results.count("hung") or not results.count("answered"):
        fail("%d at once: %d answered, %d closed, %d hung" % (
            count, results.count("answered"), results.count("closed"), results.count("hung")))
    print("%d at once: %d answered, %d closed" % (count, results.count("answered"), results.count("closed")),
          flush=True)

    # The same number held open, silent, then dropped by the client: the
    # one silent longest makes room for each newcomer.
    held = []
    for _ in range(count):
        try:
            held.append(t.connect())
        except OSError:
            break
    well_behaved(t, "beside %d silent connections" % count)
    for s in held:
        s.close()
    time.sleep(0.5)
    well_behaved(t, "after %d connections at once" % count)


def ws_frame(payload, opcode=1, length=None):
    """A masked client frame; `length` may lie about the payload's size."""
    n = len(payload) if length is None else length
    head = bytes([0x80 | opcode])
    if n < 126:
        head += bytes([0x80 | n])
    elif n < 65536:
        head += bytes([0x80 | 126]) + struct.pack("!H", n)
    else:
        head += bytes([0x80 | 127]) + struct.pack("!Q", n)
    mask = os.urandom(4)
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def ws_open(t):
    """A live session at /api/live, its handshake answered 101; the socket."""
    s = t.connect()
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET /api/live HTTP/1.1\r\nHost: %s\r\nOrigin: http://%s\r\n%sUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
               % (t.host, t.host, t.auth(), key)).encode())
    status, head, _ = read_response(s)
    if status != 101:
        s.close()
        raise OSError("upgrade answered %r" % head[:60])
    return s


def ws_first_message(s):
    """The first frame the server sends (its hello): True when a text frame came."""
    head = b""
    while len(head) < 2:
        chunk = s.recv(2 - len(head))
        if not chunk:
            return False
        head += chunk
    return head[0] & 0x0F == 1


def recv_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise EOFError("closed")
        data += chunk
    return data


def ws_read_frame(s):
    """The server's next frame (never masked): (opcode, payload)."""
    b0, b1 = recv_exact(s, 2)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack("!H", recv_exact(s, 2))[0]
    elif n == 127:
        n = struct.unpack("!Q", recv_exact(s, 8))[0]
    return b0 & 0x0F, recv_exact(s, n)


def ws_close_code(data):
    """The code of the first close frame among the server's frames in `data`, or None."""
    at = 0
    while at + 2 <= len(data):
        opcode, n = data[at] & 0x0F, data[at + 1] & 0x7F
        at += 2
        if n == 126:
            n = struct.unpack("!H", data[at:at + 2])[0] if at + 2 <= len(data) else 0
            at += 2
        elif n == 127:
            n = struct.unpack("!Q", data[at:at + 8])[0] if at + 8 <= len(data) else 0
            at += 8
        if opcode == 8:
            return struct.unpack("!H", data[at:at + 2])[0] if n >= 2 and at + 2 <= len(data) else None
        at += n
    return None


class LiveSession:
    """A well-behaved live session, as a page is: on a thread of its own it
    reads every frame as it comes and answers every ping (the server closes a
    session that answers none for its idle time)."""

    def __init__(self, s):
        self.s = s
        self.sending = threading.Lock()
        self.changed = threading.Condition()
        self.frames = []
        self.ended = False
        threading.Thread(target=self.run, daemon=True).start()

    def send(self, frame):
        with self.sending:
            self.s.sendall(frame)

    def run(self):
        try:
            self.s.settimeout(None)
            while True:
                opcode, payload = ws_read_frame(self.s)
                if opcode == 9:
                    self.send(ws_frame(payload, opcode=10))
                with self.changed:
                    self.frames.append((opcode, payload))
                    self.changed.notify_all()
                if opcode == 8:
                    break
        except (OSError, EOFError):
            pass
        with self.changed:
            self.ended = True
            self.changed.notify_all()

    def wait_for(self, wanted, within):
        """Whether a frame for which wanted(opcode, payload) came within `within` s."""
        deadline = time.time() + within
        with self.changed:
            while True:
                if any(wanted(*f) for f in self.frames):
                    return True
                left = deadline - time.time()
                if self.ended or left <= 0:
                    return False
                self.changed.wait(left)

    def close(self):
        try:
            self.s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.s.close()


def websocket_misdeeds(t):
    try:
        good = LiveSession(ws_open(t))
        if not good.wait_for(lambda opcode, payload: True, ANSWER_WITHIN) or good.frames[0][0] != 1:
            fail("websocket: no first message")
    except OSError as e:
        fail("websocket: a well-behaved session could not open (%s)" % e)
        return

    def flood(name, frames, reads, code=None):
        """`frames` sent on a session of its own (its first message read when
        `reads`): the server must close it, and when `code` is given, say
        so first with a close frame of that code."""
        try:
            s = ws_open(t)
            if reads:
                ws_read_frame(s)
            try:
                for f in frames:
                    s.sendall(f)
            except OSError:
                pass
            closed, data = read_until_closed(s, CLOSE_WITHIN)
            if not closed:
                fail("websocket %s: still open after %.0f s" % (name, CLOSE_WITHIN))
            told = ws_close_code(data)
            if code is not None and told != code:
                fail("websocket %s: closed with code %r, not %d" % (name, told, code))
            s.close()
        except (OSError, EOFError) as e:
            fail("websocket %s: %s" % (name, e))
        well_behaved(t, "after websocket " + name)

    message = ws_frame(b'{"type":"blackout","on":"maybe"}')
    flood("flood of 50,000 messages", [message * 1000] * 50, True, code=1008)
    flood("2^40-byte frame announced", [ws_frame(b"x" * 16, length=1 << 40)], True, code=1009)
    flood("1 MiB message", [ws_frame(b"x" * (1 << 20))], True, code=1009)
    flood("unmasked frame", [b"\x81\x05hello"], True, code=1002)
    flood("reserved opcode", [ws_frame(b"x", opcode=3)], True, code=1002)
    # A session that never reads while sending: its answers (errors for
    # refused messages) queue, or its messages pass their rate, until the
    # server closes it.
    flood("no reads", [message * 1000] * 20, False)
    # The well-behaved session is still served: a ping is answered.
    try:
        good.send(ws_frame(b"are you there", opcode=9))
        if not good.wait_for(lambda opcode, payload: opcode == 10 and payload == b"are you there", ANSWER_WITHIN):
            fail("websocket: the well-behaved session lost its server")
    except OSError as e:
        fail("websocket: the well-behaved session: %s" % e)
    good.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("address")
    parser.add_argument("port", type=int)
    parser.add_argument("--token", default="")
    args = parser.parse_args()
    t = Target(args.address, args.port, args.token)
    well_behaved(t, "at the start")
    for phase in (broken_requests, big_requests, slow_clients, trickling_crowd, many_at_once, websocket_misdeeds):
        started = time.time()
        phase(t)
        print("%s: %.1f s" % (phase.__name__, time.time() - started), flush=True)
    well_behaved(t, "at the end")
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("all answered")
    return 0


if __name__ == "__main__":
    sys.exit(main())
