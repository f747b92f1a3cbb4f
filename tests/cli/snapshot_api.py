#!/usr/bin/python3
"""Snapshots through the web console of a running `vexa bridge --sacn 1=2468
--http 127.0.0.1:PORT` driven by the sACN sender (slots 10,20,30);
console_test.sh starts it and has `vexa bridge --snapshot from-cli -d 2468`
take one first, and puts the hand-written snapshot `hand` (slots 1-5 at
1,2,3,4,5) in the state folder.

Usage: snapshot_api.py PORT
The list names both with their interface and time; a snapshot taken through
the API reads back as the sender's frame; `hand` played as park reaches the
interface over the network and is released back to it; htp merges it; bad
names, bodies and interfaces are refused and change nothing. Python's
standard library only; loopback only. Exit status 0 when every check held.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_api  # noqa: E402
from console_api import LOCAL, fail, wait_listed  # noqa: E402

TAKEN = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")


def listed(c):
    body, _ = c.expect("the list", 200, "GET", "/api/snapshots")
    return {s["name"]: s for s in (body or {}).get("snapshots", [])}


def main():
    c = console_api.Console(int(sys.argv[1]))
    wait_listed(c)
    c.wait_output("the sender's frame", lambda s: s == [10, 20, 30])

    before = listed(c)
    cli = before.get("from-cli")
    if not cli or cli["interface"] != "2468" or not TAKEN.match(cli.get("taken") or ""):
        fail("the list does not show from-cli of 2468 with its time: %r" % before)
    if "hand" not in before or before["hand"]["taken"] is not None:
        fail("the list does not show the hand-written snapshot without a time: %r" % before)

    body, _ = c.expect("take", 201, "POST", "/api/snapshots", body={"name": "api-take", "interface": "2468"})
    if not body or body.get("name") != "api-take" or body.get("interface") != "2468":
        fail("the take answered %r" % body)
    if "api-take" not in listed(c):
        fail("the snapshot taken is not listed")

    refused = [
        ("a bad name", "POST", "/api/snapshots", {"name": "../x", "interface": "2468"}, 400),
        ("a device's name", "POST", "/api/snapshots", {"name": "nul", "interface": "2468"}, 400),
        ("a hidden name", "POST", "/api/snapshots", {"name": ".x", "interface": "2468"}, 400),
        ("no name", "POST", "/api/snapshots", {"interface": "2468"}, 400),
        ("a number for a name", "POST", "/api/snapshots", {"name": 5, "interface": "2468"}, 400),
        ("an unknown field", "POST", "/api/snapshots", {"name": "x", "interface": "2468", "at": 1}, 400),
        ("no such interface", "POST", "/api/snapshots", {"name": "x", "interface": "9999"}, 404),
        ("not an object", "POST", "/api/snapshots", [1], 400),
        ("play a bad name", "POST", "/api/snapshots/..%2Fx/play", {"interface": "2468"}, 400),
        ("play a name with a space", "POST", "/api/snapshots/a%20b/play", {"interface": "2468"}, 400),
        ("play no such snapshot", "POST", "/api/snapshots/missing/play", {"interface": "2468"}, 404),
        ("play on no such interface", "POST", "/api/snapshots/hand/play", {"interface": "9999"}, 404),
        ("play in no mode", "POST", "/api/snapshots/hand/play", {"interface": "2468", "mode": "free"}, 400),
        ("play without an interface", "POST", "/api/snapshots/hand/play", {"mode": "park"}, 400),
        ("GET play", "GET", "/api/snapshots/hand/play", None, 405),
        ("DELETE the list", "DELETE", "/api/snapshots", None, 405),
    ]
    for what, method, path, body, status in refused:
        c.expect(what, status, method, path, body=body)
    if set(listed(c)) != {"from-cli", "hand", "api-take"}:
        fail("a refused request made a snapshot: %r" % sorted(listed(c)))
    _, layer, _ = c.get(LOCAL)
    if layer != {"blackout": False, "slots": []}:
        fail("a refused request changed the layer: %r" % layer)

    hand = [1, 2, 3, 4, 5] + [0] * 507
    c.expect("play park", 200, "POST", "/api/snapshots/hand/play", body={"interface": "2468", "mode": "park"})
    c.wait_output("hand parked over the network", lambda s: s == hand)
    c.expect("release", 200, "DELETE", LOCAL)
    c.wait_output("back to the network", lambda s: s == [10, 20, 30])
    body, _ = c.expect("play htp", 200, "POST", "/api/snapshots/hand/play", body={"interface": "2468", "mode": "htp"})
    c.wait_output("hand merged with the network", lambda s: s == [10, 20, 30, 4, 5] + [0] * 507)
    c.expect("release", 200, "DELETE", LOCAL)
    c.wait_output("back to the network again", lambda s: s == [10, 20, 30])

    if console_api.failures:
        print("%d failure(s)" % len(console_api.failures))
        return 1
    print("snapshots: every check held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
