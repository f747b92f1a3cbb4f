#!/usr/bin/python3
"""The web console's API against a running `vexa console` or `vexa bridge
--http` driving the emulated interface 2468 (console_test.sh starts them).

Usage: console_api.py SCENARIO PORT [TOKEN [VIEW_TOKEN]]
  console  vexa console on 127.0.0.1:PORT, no network: every route, the
           refusals (which must change nothing), park, htp, release, blackout
           and the live session; its first accepted change parks slot 1 at
           201, so that the interface's first frame tells whether a refusal
           reached it.
  bridge   vexa bridge --sacn 1=2468 --http 127.0.0.1:PORT with the sACN
           sender (slots 10,20,30): park and htp over the network, release
           back to it, blackout over it.
  token    a listen address that is not loopback with the control TOKEN (and
           VIEW_TOKEN, when given): every request needs one, the view-only one
           changes nothing.
Python's standard library only; loopback only. Exit status 0 when every check
held, 1 otherwise with a line per failure.
"""
import http.client
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "console_server"))
import hostile_http  # noqa: E402  (its minimal WebSocket client)

failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what, flush=True)


class Console:
    def __init__(self, port, token=""):
        self.port = port
        self.token = token
        self.host = "127.0.0.1:%d" % port
        self.origin = "http://" + self.host

    def request(self, method, path, body=None, headers=None, token=None, host=None, raw=None):
        """(status, parsed JSON or None, response headers)."""
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        c.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        all_headers = {"Host": host or self.host}
        if method in ("PUT", "POST", "DELETE"):
            all_headers["Origin"] = self.origin
        token = self.token if token is None else token
        if token:
            all_headers["Authorization"] = "Bearer " + token
        data = raw if raw is not None else (json.dumps(body).encode() if body is not None else b"")
        if data:
            all_headers["Content-Type"] = "application/json"
        all_headers.update(headers or {})
        for name, value in all_headers.items():
            if value is not None:
                c.putheader(name, value)
        c.putheader("Content-Length", str(len(data)))
        c.endheaders(data)
        r = c.getresponse()
        text = r.read()
        c.close()
        try:
            parsed = json.loads(text) if text else None
        except ValueError:
            parsed = None
        return r.status, parsed, dict(r.getheaders())

    def get(self, path, **kw):
        return self.request("GET", path, **kw)

    def expect(self, what, status, method, path, **kw):
        got, body, headers = self.request(method, path, **kw)
        if got != status:
            fail("%s: %s %s answered %d, not %d (%r)" % (what, method, path, got, status, body))
        return body, headers

    def output(self, interface="2468"):
        _, body, _ = self.get("/api/interfaces/%s/output" % interface)
        return body["slots"] if body else None

    def wait_output(self, what, wanted, within=5.0):
        """Until wanted(slots) holds for the frame going out; False (and a
        failure) when it never did."""
        deadline = time.time() + within
        slots = None
        while time.time() < deadline:
            slots = self.output()
            if slots is not None and wanted(slots):
                return self.written(what)
            time.sleep(0.05)
        fail("%s: the output is %r" % (what, slots))
        return False

    def frames_written(self):
        _, one, _ = self.get("/api/interfaces/2468")
        return one["counters"]["frames_written"]

    def written(self, what, within=5.0):
        """Until the frame going out has reached the interface: the link keeps
        the newest frame only, so one offered next could replace it unsent.
        Of two writes after it was offered, the first may be of the frame
        before (under way then), the second is of it (or its refresh)."""
        deadline = time.time() + within
        first = self.frames_written()
        while time.time() < deadline:
            if self.frames_written() >= first + 2:
                return True
            time.sleep(0.02)
        fail("%s: the frame did not reach the interface" % what)
        return False


def wait_listed(c, within=10.0):
    deadline = time.time() + within
    while time.time() < deadline:
        status, body, _ = c.get("/api/interfaces")
        if status == 200 and any(i["id"] == "2468" for i in body["interfaces"]):
            return
        time.sleep(0.1)
    fail("interface 2468 never listed")


def slots_of(layer):
    return [(s["slot"], s["mode"], s["value"]) for s in layer["slots"]]


# method | path | body (bytes) | extra headers | status: each refused, none
# changing anything (checked after the table: nothing held, no blackout, and
# for vexa console no frame at the interface yet).
LOCAL = "/api/interfaces/2468/local"


def refusals(port):
    foreign = {"Origin": "http://evil.example"}
    return [
        ("bad JSON", "PUT", LOCAL, b'{"mode":"park","slots":{"1":2', {}, 400),
        ("slot 0", "PUT", LOCAL, b'{"mode":"park","slots":{"0":1}}', {}, 400),
        ("slot 513", "PUT", LOCAL, b'{"mode":"park","slots":{"513":1}}', {}, 400),
        ("range backwards", "PUT", LOCAL, b'{"mode":"park","slots":{"9-3":1}}', {}, 400),
        ("value 256", "PUT", LOCAL, b'{"mode":"park","slots":{"1":256}}', {}, 400),
        ("value -1", "PUT", LOCAL, b'{"mode":"park","slots":{"1":-1}}', {}, 400),
        ("value 1.5", "PUT", LOCAL, b'{"mode":"park","slots":{"1":1.5}}', {}, 400),
        ("value a string", "PUT", LOCAL, b'{"mode":"park","slots":{"1":"7"}}', {}, 400),
        ("one good slot, one bad", "PUT", LOCAL, b'{"mode":"park","slots":{"1":255,"600":1}}', {}, 400),
        ("unknown mode", "PUT", LOCAL, b'{"mode":"ltp","slots":{"1":1}}', {}, 400),
        ("no mode", "PUT", LOCAL, b'{"slots":{"1":1}}', {}, 400),
        ("no slots", "PUT", LOCAL, b'{"mode":"park"}', {}, 400),
        ("an array", "PUT", LOCAL, b'[1,2]', {}, 400),
        ("release of slot 0", "DELETE", LOCAL, b'{"slots":["0"]}', {}, 400),
        ("blackout not a boolean", "POST", "/api/blackout", b'{"on":"yes"}', {}, 400),
        ("blackout without on", "POST", "/api/blackout", b'{}', {}, 400),
        ("unknown interface", "PUT", "/api/interfaces/9999/local", b'{"mode":"park","slots":{"1":1}}', {}, 404),
        ("unknown path", "PUT", "/api/interfaces/2468/locals", b'{"mode":"park","slots":{"1":1}}', {}, 404),
        ("unknown API path", "GET", "/api/nothing", b"", {}, 404),
        ("POST to local", "POST", LOCAL, b'{"mode":"park","slots":{"1":1}}', {}, 405),
        ("PUT to blackout", "PUT", "/api/blackout", b'{"on":true}', {}, 405),
        ("DELETE of an interface", "DELETE", "/api/interfaces/2468", b"", {}, 405),
        ("a body over 64 KiB", "PUT", LOCAL,
         b'{"mode":"park","slots":{"1":1},"pad":"' + b"x" * (70 * 1024) + b'"}', {}, 413),
        ("not JSON's type", "PUT", LOCAL, b'{"mode":"park","slots":{"1":1}}', {"Content-Type": "text/plain"}, 415),
        ("no Origin", "PUT", LOCAL, b'{"mode":"park","slots":{"1":1}}', {"Origin": None}, 403),
        ("foreign Origin", "PUT", LOCAL, b'{"mode":"park","slots":{"1":1}}', foreign, 403),
        ("https Origin", "PUT", LOCAL, b'{"mode":"park","slots":{"1":1}}',
         {"Origin": "https://127.0.0.1:%d" % port}, 403),
        ("Origin of another port", "POST", "/api/blackout", b'{"on":true}',
         {"Origin": "http://127.0.0.1:%d" % (port + 1)}, 403),
        ("foreign Origin on blackout", "POST", "/api/blackout", b'{"on":true}', foreign, 403),
        ("foreign Origin on release", "DELETE", LOCAL, b"", foreign, 403),
    ]


def check_refusals(c):
    for name, method, path, raw, headers, status in refusals(c.port):
        c.expect(name, status, method, path, raw=raw, headers=headers)
        if status == 405:
            _, h = c.expect(name + " (again)", 405, method, path, raw=raw, headers=headers)
            if not h.get("Allow"):
                fail("%s: 405 without Allow" % name)
    # A renamed host (a page of another site bound to 127.0.0.1) is refused
    # even with a matching Origin.
    c.expect("a host that is no loopback name", 403, "POST", "/api/blackout", body={"on": True},
             host="evil.example:%d" % c.port, headers={"Origin": "http://evil.example:%d" % c.port})
    live_refusals(c)
    _, layer, _ = c.get(LOCAL)
    if layer != {"blackout": False, "slots": []}:
        fail("the refusals changed the layer: %r" % layer)
    _, black, _ = c.get("/api/blackout")
    if black != {"blackout": False}:
        fail("the refusals changed the blackout: %r" % black)


def live_open(c):
    """A live session (hostile_http.LiveSession), reading on its own thread."""
    t = hostile_http.Target("127.0.0.1", c.port, c.token)
    return hostile_http.LiveSession(hostile_http.ws_open(t))


def text_matches(wanted, opcode, payload):
    if opcode != 1:
        return False
    try:
        return bool(wanted(json.loads(payload)))
    except (ValueError, KeyError, TypeError):
        return False


def live_messages(session, wanted, within=5.0):
    """Whether a text message m with wanted(m) came within `within` s."""
    return session.wait_for(lambda opcode, payload: text_matches(wanted, opcode, payload), within)


def live_count(session, wanted, count, within=5.0):
    """Whether `count` text messages m with wanted(m) came within `within` s."""
    deadline = time.time() + within
    with session.changed:
        while sum(text_matches(wanted, *f) for f in session.frames) < count:
            left = deadline - time.time()
            if session.ended or left <= 0:
                return False
            session.changed.wait(left)
    return True


def live_send(session, message):
    session.send(hostile_http.ws_frame(json.dumps(message).encode()))


def live_refusals(c):
    """A foreign Origin cannot open a session; a refused message changes
    nothing and the session stays."""
    s = c.request("GET", "/api/live", headers={
        "Origin": "http://evil.example", "Upgrade": "websocket", "Connection": "Upgrade",
        "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version": "13"})
    if s[0] != 403:
        fail("a live upgrade from a foreign Origin answered %d" % s[0])
    session = live_open(c)
    for message in ({"type": "set", "interface": "2468", "mode": "park", "slots": {"1": 300}},
                    {"type": "set", "interface": "2468", "mode": "park", "slots": {"1": 9, "0": 9}},
                    {"type": "set", "interface": "9999", "mode": "park", "slots": {"1": 9}},
                    {"type": "release", "interface": "2468", "slots": ["600"]},
                    {"type": "blackout", "on": 1}):
        live_send(session, message)
    if not live_count(session, lambda m: m.get("type") == "error", 5):
        fail("the live session did not refuse every bad message")
    session.close()


def check_routes(c, can_control=True, input_expected=None):
    status, session, _ = c.get("/api/session")
    if status != 200 or session.get("can_control") is not can_control or not session.get("version"):
        fail("/api/session: %d %r" % (status, session))
    status, record, _ = c.get("/api/status")
    if status != 200 or "universes" not in record or "uptime_ms" not in record:
        fail("/api/status: %d %r" % (status, record))
    status, listed, _ = c.get("/api/interfaces")
    one = next((i for i in listed["interfaces"] if i["id"] == "2468"), None) if status == 200 else None
    if one is None:
        fail("/api/interfaces: %d %r" % (status, listed))
        return
    wanted = {"class": "usb", "vendor_id": 0x1234, "product_id": 0xABCD, "serial": "2468",
              "path": "/dev/bus/usb/001/002"}
    for key, value in wanted.items():
        if one.get(key) != value:
            fail("/api/interfaces: %s is %r, not %r" % (key, one.get(key), value))
    if one.get("state") not in ("running", "waiting") or set(one.get("counters", {})) != {
            "frames_written", "frames_sent", "frames_replaced", "frames_received", "frames_overwritten",
            "writes_failed", "reads_failed", "reconnections"}:
        fail("/api/interfaces: state or counters: %r" % one)
    status, single, _ = c.get("/api/interfaces/2468")
    if status != 200 or single.get("id") != "2468" or single.get("path") != one["path"]:
        fail("/api/interfaces/2468: %d %r" % (status, single))
    c.expect("unknown interface", 404, "GET", "/api/interfaces/9999")
    c.expect("unknown interface's output", 404, "GET", "/api/interfaces/9999/output")
    status, network, _ = c.get("/api/network")
    if status != 200 or set(network) != {"sacn_sources", "artnet_senders"}:
        fail("/api/network: %d %r" % (status, network))
    status, page, headers = c.get("/")
    if status != 200 or "html" not in headers.get("Content-Type", ""):
        fail("the page: %d %r" % (status, headers))
    if input_expected is None:
        status, body, _ = c.get("/api/interfaces/2468/input")
        if status != 404 or body != {"error": "interface 2468 has received no frame"}:
            fail("input before any frame: %d %r" % (status, body))
    else:
        deadline = time.time() + 10
        body = None
        while time.time() < deadline:
            status, body, _ = c.get("/api/interfaces/2468/input")
            if status == 200:
                break
            time.sleep(0.1)
        if not body or body.get("start_code") != 0 or body.get("slots", [])[:3] != input_expected or \
                len(body["slots"]) != 512:
            fail("input: %r" % (str(body)[:120]))


def put(c, mode, slots):
    body, _ = c.expect("PUT %s %r" % (mode, slots), 200, "PUT", LOCAL, body={"mode": mode, "slots": slots})
    return body


def scenario_console(c):
    wait_listed(c)
    check_routes(c, input_expected=[11, 22, 33])
    c.expect("output before anything", 200, "GET", "/api/interfaces/2468/output")
    check_refusals(c)
    # The marker: the interface's first frame.
    layer = put(c, "park", {"1": 201})
    if layer and slots_of(layer) != [(1, "park", 201)]:
        fail("the layer after the first park: %r" % layer)
    c.wait_output("the first park", lambda s: s == [201])
    layer = put(c, "htp", {"3-4": 7})
    if layer and slots_of(layer) != [(1, "park", 201), (3, "htp", 7), (4, "htp", 7)]:
        fail("the layer after htp: %r" % layer)
    c.wait_output("park and htp", lambda s: s == [201, 0, 7, 7])
    _, one, _ = c.get("/api/interfaces/2468")
    if one and one.get("local") != {"held": 3, "blackout": False}:
        fail("the record's local: %r" % one.get("local"))
    # The live session: the frame going out, a fader move, its layer.
    session = live_open(c)
    if not live_messages(session, lambda m: m.get("type") == "hello" and m.get("can_control") is True):
        fail("no hello with can_control")
    live_send(session, {"type": "subscribe", "interfaces": ["2468"], "frames": ["output", "input"]})
    if not live_messages(session, lambda m: m.get("type") == "frame" and m.get("direction") == "output"
                         and m.get("slots") == [201, 0, 7, 7]):
        fail("no live output frame")
    if not live_messages(session, lambda m: m.get("type") == "frame" and m.get("direction") == "input"
                         and m.get("slots", [])[:3] == [11, 22, 33]):
        fail("no live input frame")
    live_send(session, {"type": "set", "interface": "2468", "mode": "park", "slots": {"5": 99}})
    if not live_messages(session, lambda m: m.get("type") == "local" and
                         any(s["slot"] == 5 and s["value"] == 99 for s in m["layer"]["slots"])):
        fail("no live layer after a set")
    c.wait_output("a live set", lambda s: s == [201, 0, 7, 7, 99])
    # The blackout over everything, then the same frame again.
    body, _ = c.expect("blackout on", 200, "POST", "/api/blackout", body={"on": True})
    if body != {"blackout": True}:
        fail("blackout on answered %r" % body)
    c.wait_output("the blackout", lambda s: len(s) == 512 and not any(s) or len(s) == 5 and not any(s))
    if not live_messages(session, lambda m: m.get("type") == "blackout" and m.get("on") is True):
        fail("no live blackout")
    _, black, _ = c.get("/api/blackout")
    if black != {"blackout": True}:
        fail("GET /api/blackout: %r" % black)
    c.expect("blackout off", 200, "POST", "/api/blackout", body={"on": False})
    c.wait_output("after the blackout", lambda s: s == [201, 0, 7, 7, 99])
    session.close()
    # Releases: some, then all (the slots go back to 0: no network here).
    body, _ = c.expect("release 3-4", 200, "DELETE", LOCAL, body={"slots": ["3-4"]})
    if body and slots_of(body) != [(1, "park", 201), (5, "park", 99)]:
        fail("the layer after a release: %r" % body)
    c.wait_output("a release", lambda s: s == [201, 0, 0, 0, 99])
    body, _ = c.expect("release all", 200, "DELETE", LOCAL)
    if body != {"blackout": False, "slots": []}:
        fail("the layer after releasing all: %r" % body)
    c.wait_output("releasing all", lambda s: not any(s))


def scenario_bridge(c):
    wait_listed(c)
    check_routes(c)
    c.wait_output("the sender's frame", lambda s: s == [10, 20, 30])
    _, network, _ = c.get("/api/network")
    source = next((s for s in network["sacn_sources"] if s["cid"] == "42424242-4242-4242-4242-424242424242"), None)
    if source is None or source["name"] != "bridge test" or source["ip"] != "127.0.0.1" or \
            1 not in source["universes"] or not 0 <= source["last_seen_ms"] < 5000:
        fail("/api/network does not show the sender: %r" % network)
    check_refusals(c)
    put(c, "park", {"2": 200})
    c.wait_output("a park over the network", lambda s: s == [10, 200, 30])
    put(c, "htp", {"1": 5, "3": 90, "6": 1})
    c.wait_output("htp over the network", lambda s: s == [10, 200, 90, 0, 0, 1])
    c.expect("blackout on", 200, "POST", "/api/blackout", body={"on": True})
    c.wait_output("the blackout over the network", lambda s: len(s) == 6 and not any(s))
    c.expect("blackout off", 200, "POST", "/api/blackout", body={"on": False})
    c.wait_output("after the blackout", lambda s: s == [10, 200, 90, 0, 0, 1])
    c.expect("release 2", 200, "DELETE", LOCAL, body={"slots": ["2"]})
    c.wait_output("one slot back to the network", lambda s: s == [10, 20, 90, 0, 0, 1])
    c.expect("release all", 200, "DELETE", LOCAL)
    c.wait_output("back to the network", lambda s: s == [10, 20, 30])


def scenario_token(c, view_token):
    wait_listed(c)
    check_routes(c)
    changing = ("PUT", LOCAL, {"mode": "park", "slots": {"1": 1}})
    for name, token, status in (("no token", "", 401), ("a wrong token", "x" * 32, 401)):
        for method, path, body in (("GET", "/api/status", None), ("GET", "/", None), changing,
                                   ("POST", "/api/blackout", {"on": True})):
            c.expect(name, status, method, path, body=body, token=token)
    c.expect("the page's token in its query", 200, "GET", "/?token=" + c.token, token="")
    _, h = c.expect("the page's token", 200, "GET", "/?token=" + c.token, token="")
    cookie = h.get("Set-Cookie", "")
    if not cookie.startswith("vexa_token=" + c.token) or "HttpOnly" not in cookie:
        fail("the page's token gave the cookie %r" % cookie)
    c.expect("the cookie", 200, "GET", "/api/status", token="", headers={"Cookie": "vexa_token=" + c.token})
    if view_token:
        status, session, _ = c.get("/api/session", token=view_token)
        if status != 200 or session.get("can_control") is not False:
            fail("the view-only session: %d %r" % (status, session))
        c.expect("view-only read", 200, "GET", "/api/interfaces/2468/local", token=view_token)
        c.expect("view-only park", 403, *changing[:2], body=changing[2], token=view_token)
        c.expect("view-only blackout", 403, "POST", "/api/blackout", body={"on": True}, token=view_token)
    _, layer, _ = c.get(LOCAL)
    if layer != {"blackout": False, "slots": []}:
        fail("refused requests changed the layer: %r" % layer)
    put(c, "park", {"1": 201})
    c.wait_output("a park with the token", lambda s: s[:1] == [201])


def main():
    scenario, port = sys.argv[1], int(sys.argv[2])
    token = sys.argv[3] if len(sys.argv) > 3 else ""
    c = Console(port, token)
    if scenario == "console":
        scenario_console(c)
    elif scenario == "bridge":
        scenario_bridge(c)
    elif scenario == "token":
        scenario_token(c, sys.argv[4] if len(sys.argv) > 4 else "")
    else:
        print("unknown scenario " + scenario)
        return 2
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("%s: every check held" % scenario)
    return 0


if __name__ == "__main__":
    sys.exit(main())
