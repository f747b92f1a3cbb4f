#!/usr/bin/python3
"""Shows played by a running `vexa bridge` to the emulated interface 2468,
driven through its web console (console_api.Console) and the sACN senders of
bridge_sender.py; show_bridge_test.sh starts the bridge and records the show
chase (a chase of 48 slots, one at 255 moving on each 1/44 s, for about 3 s
of a 4 s show) into the state folder ($XDG_STATE_HOME/vexa) first.

Usage: show_api.py SCENARIO PORT WORK [VEXA]
  play     vexa bridge --sacn 1=2468 --play chase --status-interval 1: the show
           from the start at priority 99, its record in the list, the status
           and `vexa bridge --status` (VEXA); a sender at priority 100 takes
           slots 1-3 and the show has them again once the sender is lost; the
           refusals change nothing; a stop; played again at 150, where the
           sender's slots do not come through.
  loss     [[sacn]] 1 -> 2468 with loss = "show chase" after 0.5 s, faded in
           over 0.3 s: the sender, its loss into the show, its return.
  trigger  [[show]] chase at priority 120 started by slot 3 of sACN 22 at 30:
           started on a rise, not again while the level is held after a stop,
           again by the next sender (a lost one counts as 0); not looped, it
           ends by itself after its 4 s.
The times of the senders' ends and of what the bridge was told go to
WORK/marks ("NAME MILLISECONDS" on the steady clock, the host's --times).

Usage: show_api.py frames SCENARIO REPORT MARKS
  What the interface received (the host's report with --times) after the
  scenario: each frame told apart as the show's chase, the sender's 10,20,30
  over the chase, the sender's alone, or another (a fade), in the order the
  scenario makes them.
Python's standard library only; loopback only. Exit status 0 when every check
held, 1 otherwise with a line per failure.
"""
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import console_api  # noqa: E402
from console_api import fail, wait_listed  # noqa: E402

SENDER = os.path.join(HERE, "bridge_sender.py")
LENGTH = 4.0
NETWORK = [10, 20, 30]
# The fields of the show's record that neither playing nor time changes.
FILE = os.path.join(os.environ.get("XDG_STATE_HOME", ""), "vexa", "chase.vxs")
STEADY = {"name": "chase", "file": FILE, "length_s": LENGTH, "universes": ["sACN 1"], "plays_to": ["2468"]}
# What time changes: the place, and the last play's frames and how late they went.
MOVING = ("position_s", "rounds", "frames", "late_p50_ms", "late_p99_ms", "late_max_ms")


# ---- frames: what a frame of the interface is

def chase(slots):
    """The show's own frame: 48 slots at 0 or 255, at most one at 255."""
    return len(slots) == 48 and set(slots) <= {0, 255} and slots.count(255) <= 1


def kind(slots):
    if chase(slots) and slots[:3] != NETWORK:
        return "show"
    if len(slots) == 48 and slots[:3] == NETWORK and chase([0, 0, 0] + slots[3:]):
        return "over"
    if slots == NETWORK:
        return "sender"
    return "other"


def lit(slots):
    """The slot (from 1) at 255, or None."""
    return slots.index(255) + 1 if 255 in slots else None


# ---- the driver's side

class Marks:
    def __init__(self, work):
        self.path = os.path.join(work, "marks")
        open(self.path, "w").close()

    def __call__(self, name, at=None):
        """NAME at `at` (time.monotonic()), or now."""
        with open(self.path, "a") as out:
            out.write("%s %.3f\n" % (name, (time.monotonic() if at is None else at) * 1000))


class Sender:
    """bridge_sender.py KIND SECONDS, running once its socket is up."""

    def __init__(self, work, sort, seconds):
        ready = os.path.join(work, "sender-ready")
        if os.path.exists(ready):
            os.unlink(ready)
        self.process = subprocess.Popen([sys.executable, SENDER, sort, str(seconds), ready])
        deadline = time.monotonic() + 10
        while not os.path.exists(ready) and time.monotonic() < deadline:
            time.sleep(0.02)
        if not os.path.exists(ready):
            fail("the sender %s did not start" % sort)

    def running(self):
        return self.process.poll() is None

    def wait(self):
        self.process.wait()
        return time.monotonic()


def listing(c, path="/api/shows"):
    body, _ = c.expect("GET " + path, 200, "GET", path)
    return (body or {}).get("shows")


def steady(shows):
    """The list without what time changes."""
    return [{k: v for k, v in s.items() if k not in MOVING} for s in shows or []]


def check_list(what, shows, **wanted):
    """The list is the show chase alone, with its steady fields and `wanted`."""
    record = dict(STEADY, **wanted)
    one = shows[0] if shows and len(shows) == 1 else None
    if one is None:
        fail("%s: the list is not chase alone: %r" % (what, shows))
        return None
    for key, value in record.items():
        got = one.get(key)
        # The length is the recording's own end: its 4 s give or take the
        # recorder's timer on a loaded machine.
        near = key == "length_s" and isinstance(got, (int, float)) and abs(got - value) <= 0.05
        if got != value and not near:
            fail("%s: %s is %r, not %r" % (what, key, got, value))
    keys = set(STEADY) | {"playing", "started_by", "priority", "loop", "trigger"} | set(MOVING)
    if set(one) != keys:
        fail("%s: the record's fields are %s" % (what, sorted(one)))
    if not one.get("playing") and (one.get("position_s") != 0.0 or one.get("rounds") != 0):
        fail("%s: not playing, yet at %r in round %r" % (what, one.get("position_s"), one.get("rounds")))
    return one


def wait_list(c, what, wanted, within=5.0):
    """Until wanted(record of chase) holds; the record, or None (a failure)."""
    deadline = time.monotonic() + within
    shows = None
    while time.monotonic() < deadline:
        shows = listing(c)
        if shows and wanted(shows[0]):
            return shows[0]
        time.sleep(0.05)
    fail("%s: the list is %r" % (what, shows))
    return None


def wait_chase(c, what, within=6.0, count=2):
    """Until the show's chase runs at the interface: its lit slot seen at
    `count` places (it moves each 23 ms; the show stands still in its last
    second)."""
    seen = set()

    def moving(slots):
        if kind(slots) == "show" and lit(slots):
            seen.add(lit(slots))
        return len(seen) >= count
    return c.wait_output(what, moving, within)


def check_clock(what, record, started):
    """A show looped since `started` (monotonic) is that far into it: its
    rounds and position together, within 0.3 s."""
    if not record:
        return
    played = (record["rounds"] - 1) * LENGTH + record["position_s"]
    elapsed = time.monotonic() - started
    if record["rounds"] < 1 or not 0 <= record["position_s"] < LENGTH or abs(played - elapsed) > 0.3:
        fail("%s: round %r at %r s, %.2f s after the show started" %
             (what, record["rounds"], record["position_s"], elapsed))


def status_line(vexa, wanted, within=4.0):
    """Until `vexa bridge --status` has the show's line matching `wanted` (the
    status file is written each second); that line."""
    deadline = time.monotonic() + within
    out = ""
    while time.monotonic() < deadline:
        run = subprocess.run([vexa, "bridge", "--status"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             universal_newlines=True)
        out = run.stdout
        line = next((l for l in out.splitlines() if re.match(wanted, l)), None)
        if run.returncode == 0 and line:
            return line
        time.sleep(0.2)
    fail("vexa bridge --status has no line like %r: %r" % (wanted, out))
    return ""


def refusals():
    """what | method | path | body (bytes) | headers | status."""
    json_type = {"Content-Type": "application/json"}
    return [
        ("a name with a slash", "POST", "/api/shows/..%2Fx/play", b"", {}, 400),
        ("a device's name", "POST", "/api/shows/con/play", b"", {}, 400),
        ("stop of a bad name", "POST", "/api/shows/..%2Fx/stop", b"", {}, 400),
        ("priority 201", "POST", "/api/shows/chase/play", b'{"priority":201}', json_type, 400),
        ("priority -1", "POST", "/api/shows/chase/play", b'{"priority":-1}', json_type, 400),
        ("priority 1.5", "POST", "/api/shows/chase/play", b'{"priority":1.5}', json_type, 400),
        ("priority a string", "POST", "/api/shows/chase/play", b'{"priority":"a"}', json_type, 400),
        ("loop a number", "POST", "/api/shows/chase/play", b'{"loop":1}', json_type, 400),
        ("an unknown field", "POST", "/api/shows/chase/play", b'{"priority":150,"speed":2}', json_type, 400),
        ("not an object", "POST", "/api/shows/chase/play", b"[150]", json_type, 400),
        ("bad JSON", "POST", "/api/shows/chase/play", b'{"priority":', json_type, 400),
        ("not JSON's type", "POST", "/api/shows/chase/play", b'{"priority":150}', {"Content-Type": "text/plain"},
         415),
        ("no show of that name", "POST", "/api/shows/absent/play", b"", {}, 404),
        ("stop of no show of that name", "POST", "/api/shows/absent/stop", b"", {}, 404),
        ("GET play", "GET", "/api/shows/chase/play", b"", {}, 405),
        ("GET stop", "GET", "/api/shows/chase/stop", b"", {}, 405),
        ("POST the list", "POST", "/api/shows", b"", {}, 405),
        ("no Origin", "POST", "/api/shows/chase/stop", b"", {"Origin": None}, 403),
        ("foreign Origin", "POST", "/api/shows/chase/play", b"", {"Origin": "http://evil.example"}, 403),
    ]


def scenario_play(c, work, marks, vexa):
    wait_listed(c)
    shows = listing(c)
    one = check_list("from the start", shows, playing=True, started_by="start", priority=99, loop=True, trigger="")
    started = time.monotonic() - (one or {}).get("position_s", 0)
    if steady(listing(c, "/api/status")) != steady(shows):
        fail("/api/status's shows are not the list: %r" % listing(c, "/api/status"))
    status_line(vexa, r"show chase: playing at [0-3]\.\d s of 4\.0 s \(start\), priority 99, looped, to 2468(; \d+ frames, "
                      r"late p99 \d+\.\d ms, max \d+\.\d ms)?$")
    wait_chase(c, "the show from the start")
    check_clock("the show at its start", wait_list(c, "a second later", lambda s: s["position_s"] >= 0.5), started)

    # A sender at 100 over the show at 99: slots 1-3 are the sender's, the
    # rest still the show's chase; once the sender is lost, all the show's.
    marks("sender")
    sender = Sender(work, "sacn", 1.0)
    under = set()

    def over(slots):
        if kind(slots) == "over" and lit(slots):
            under.add(lit(slots))
        return len(under) >= 2
    c.wait_output("the sender over the show", over)
    # The refusals, as the sender's loss is waited for: none changes
    # anything (the list stays the same, the show is not started again).
    before = listing(c)
    for what, method, path, raw, headers, status in refusals():
        c.expect(what, status, method, path, raw=raw, headers=headers)
    after = listing(c)
    if steady(after) != steady(before):
        fail("the refusals changed the list: %r, then %r" % (before, after))
    check_clock("after the refusals", after[0] if after else None, started)
    marks("sender-ended", sender.wait())
    c.wait_output("the show's slots 1-3 once the sender is lost", lambda s: kind(s) == "show", within=5.0)
    wait_chase(c, "the show after the sender")
    check_clock("looped", wait_list(c, "in its second round", lambda s: s["rounds"] >= 2), started)

    # Stopped: not playing; the interface holds the last look.
    body, _ = c.expect("stop", 200, "POST", "/api/shows/chase/stop")
    check_list("the stop's answer", (body or {}).get("shows"), playing=False, started_by="", priority=99, loop=True)
    held = c.output()
    time.sleep(0.4)
    if c.output() != held or kind(held or []) != "show":
        fail("the look after the stop is not held: %r, then %r" % (held, c.output()))
    c.expect("stop again", 409, "POST", "/api/shows/chase/stop")
    check_list("stopped", listing(c), playing=False, started_by="", priority=99, loop=True)
    check_list("stopped, in the status", listing(c, "/api/status"), playing=False, priority=99, loop=True)
    status_line(vexa, r"show chase: not playing, priority 99, looped, to 2468; [1-9]\d* frames, "
                      r"late p99 \d+\.\d ms, max \d+\.\d ms$")

    # Played again with no body: the show's own priority and loop; then, as
    # it plays, again at 150 from its start, where the sender at 100 does not
    # come through.
    body, _ = c.expect("play with no body", 200, "POST", "/api/shows/chase/play")
    check_list("the show's own", (body or {}).get("shows"), playing=True, started_by="console: 127.0.0.1",
               priority=99, loop=True)
    wait_chase(c, "the show played again")
    body, _ = c.expect("play at 150", 200, "POST", "/api/shows/chase/play", body={"priority": 150, "loop": False})
    check_list("the play's answer", (body or {}).get("shows"), playing=True, started_by="console: 127.0.0.1",
               priority=150, loop=False)
    marks("play-150")
    wait_chase(c, "the show at 150")
    sender = Sender(work, "sacn", 1.5)
    seen = 0
    through = []
    while sender.running():
        _, network, _ = c.get("/api/network")
        if any(1 in s["universes"] and s["last_seen_ms"] < 200 for s in (network or {}).get("sacn_sources", [])):
            seen += 1
        slots = c.output() or []
        if slots[:3] == NETWORK:
            through.append(slots)
        time.sleep(0.05)
    sender.wait()
    if seen < 5:
        fail("the bridge hardly saw the sender beside the show at 150 (%d looks)" % seen)
    if through:
        fail("the sender's slots came through the show at 150: %r" % through[:3])
    record = check_list("at 150", listing(c), playing=True, started_by="console: 127.0.0.1", priority=150,
                        loop=False)
    if record and not 1.5 < record["position_s"] < 3.5:
        fail("the show at 150 is at %r s" % record["position_s"])


def scenario_loss(c, work, marks):
    wait_listed(c)
    check_list("the loss show", listing(c), playing=False, started_by="", priority=99, loop=False)
    sender = Sender(work, "sacn", 1.0)
    c.wait_output("the sender", lambda s: s == NETWORK)
    marks("sender-ended", sender.wait())
    # Lost 2.5 s after its last packet, the show 0.5 s later, faded in.
    wait_chase(c, "the loss show", within=8.0, count=8)
    marks("back")
    sender = Sender(work, "sacn", 1.0)
    c.wait_output("the network back", lambda s: s == NETWORK, within=3.0)
    sender.wait()


def scenario_trigger(c, work, marks):
    wait_listed(c)
    trigger = "sACN 22 slot 3 at 30"
    check_list("before the trigger", listing(c), playing=False, started_by="", priority=120, loop=False,
               trigger=trigger)
    marks("trigger")
    sender = Sender(work, "sacn-22", 2.0)
    wait_list(c, "the rise", lambda s: s["playing"])
    check_list("triggered", listing(c), playing=True, started_by="trigger", priority=120, loop=False, trigger=trigger)
    wait_chase(c, "the triggered show")
    body, _ = c.expect("stop", 200, "POST", "/api/shows/chase/stop")
    check_list("the stop's answer", (body or {}).get("shows"), playing=False, started_by="", priority=120,
               loop=False, trigger=trigger)
    # The level held up: no new rise, the show stays stopped.
    looks = 0
    while sender.running():
        shows = listing(c)
        looks += 1
        if shows and shows[0]["playing"]:
            fail("the level held up started the show again: %r" % shows)
            break
        time.sleep(0.1)
    sender.wait()
    if looks < 3:
        fail("the level was held up for %d looks only after the stop" % looks)
    # The sender lost (2.5 s after its last packet): its level counts as 0,
    # so the next one rises.
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        _, network, _ = c.get("/api/network")
        if all(s["last_seen_ms"] > 2800 for s in (network or {}).get("sacn_sources", [])):
            break
        time.sleep(0.1)
    marks("second")
    sender = Sender(work, "sacn-22", 1.0)
    record = wait_list(c, "the next sender's rise", lambda s: s["playing"])
    started = time.monotonic() - (record or {}).get("position_s", 0)
    check_list("triggered again", listing(c), playing=True, started_by="trigger", priority=120, loop=False,
               trigger=trigger)
    wait_chase(c, "the show triggered again")
    sender.wait()
    # Not looped: it ends by itself after its length.
    record = wait_list(c, "the show's end", lambda s: not s["playing"], within=LENGTH + 2)
    if record and not LENGTH - 0.3 < time.monotonic() - started < LENGTH + 0.5:
        fail("the show ended %.2f s after it started, not %.1f s" % (time.monotonic() - started, LENGTH))
    marks("ended")
    held = c.output()
    time.sleep(0.3)
    if c.output() != held:
        fail("the last look is not held after the end: %r, then %r" % (held, c.output()))


# ---- the report's side

def read_report(path):
    """[(ms, slots)] of the frames the interface received."""
    frames = []
    for line in open(path):
        w = line.split()
        if len(w) == 5 and w[0] == "frame":
            frames.append((float(w[4]), [int(v) for v in w[3].split(",")]))
    return frames


def read_marks(path):
    marks = {}
    for line in open(path):
        w = line.split()
        marks[w[0]] = float(w[1])
    return marks


def runs(frames):
    """[(kind, [(ms, slots)...])] of the frames of one kind in a row."""
    out = []
    for at, slots in frames:
        k = kind(slots)
        if out and out[-1][0] == k:
            out[-1][1].append((at, slots))
        else:
            out.append((k, [(at, slots)]))
    return out


def places(run, slots_from=1):
    return {lit(s) for _, s in run if lit(s) and lit(s) >= slots_from}


def frames_play(frames, marks):
    got = runs(frames)
    kinds = [k for k, _ in got]
    if kinds != ["show", "over", "show"]:
        fail("the interface got %s, not the show, the sender over it, the show again" % kinds)
        return
    _, first = got[0]
    _, over = got[1]
    _, last = got[2]
    if len(places(first)) < 10:
        fail("the show's chase hardly moved before the sender: %s" % sorted(places(first)))
    if len(places(over, 4)) < 10:
        fail("the chase did not run on under the sender: slots %s lit" % sorted(places(over)))
    if not places(last) & {1, 2, 3}:
        fail("slots 1-3 were not the show's again after the sender: slots %s lit" % sorted(places(last)))
    if over[0][0] < marks["sender"]:
        fail("the sender's slots came before the sender")
    # Lost 2.5 s after its last packet.
    lost = last[0][0] - marks["sender-ended"]
    if not 2300 < lost < 3500:
        fail("the show had slots 1-3 again %.0f ms after the sender's end" % lost)
    # From its start: the chase's first slots lit.
    if not [s for at, s in last if at > marks["play-150"] and lit(s) and lit(s) <= 6]:
        fail("the show at 150 did not reach the interface from its start")


def frames_loss(frames, marks):
    got = runs(frames)
    kinds = [k for k, _ in got]
    if kinds != ["sender", "other", "show", "sender"]:
        fail("the interface got %s, not the sender, a fade, the show, the sender again" % kinds)
        return
    _, fade = got[1]
    _, show = got[2]
    # The last look held for 2.5 s + 0.5 s, then 0.3 s of fade.
    waited = fade[0][0] - marks["sender-ended"]
    if not 2800 < waited < 3800:
        fail("the fade began %.0f ms after the sender's end, not about 3000" % waited)
    faded = show[0][0] - fade[0][0]
    if not 150 < faded < 500:
        fail("the fade took %.0f ms, not about 300" % faded)
    if len(fade) < 5:
        fail("a fade of %d frames" % len(fade))
    # Each frame of the fade a mix of the two looks: the sender's (10,20,30)
    # by 1 - w, the show's (its one slot at 255) by w, w rising.
    weights = []
    for _, slots in fade:
        bright = max(range(len(slots)), key=lambda i: slots[i] - (NETWORK[i] if i < 3 else 0))
        held = (NETWORK + [0] * 45)[:len(slots)]
        w = (slots[bright] - held[bright]) / (255.0 - held[bright]) if len(slots) == 48 else -1
        mix = [round(h * (1 - w)) for h in held]
        mix[bright] = slots[bright]
        if not 0 < w < 1 or any(abs(a - b) > 1 for a, b in zip(slots, mix)):
            fail("a frame of the fade is no mix of the sender's look and the show's: %r" % slots)
            break
        weights.append(w)
    if len(weights) == len(fade) and (weights != sorted(weights) or weights[0] > 0.4 or weights[-1] < 0.6):
        fail("the show's part did not rise through the fade: %s" % ["%.2f" % w for w in weights])
    if len(places(show)) < 10:
        fail("the loss show's chase hardly moved: %s" % sorted(places(show)))
    if got[3][1][0][0] < marks["back"]:
        fail("the sender's frame came back before the sender")


def frames_trigger(frames, marks):
    got = runs(frames)
    kinds = [k for k, _ in got]
    if kinds != ["show"]:
        fail("the interface got %s, not the show alone" % kinds)
        return
    if frames[0][0] < marks["trigger"]:
        fail("the show reached the interface before its trigger")
    second = [(at, s) for at, s in frames if marks["second"] < at < marks["ended"]]
    if len(places(second)) < 10:
        fail("the show triggered again hardly reached the interface: slots %s lit" % sorted(places(second)))
    after = {tuple(s) for at, s in frames if at > marks["ended"]}
    if len(after) > 1:
        fail("the interface got %d looks after the show's end, not its last one" % len(after))


def main():
    scenario = sys.argv[1]
    if scenario == "frames":
        checks = {"play": frames_play, "loss": frames_loss, "trigger": frames_trigger}
        frames = read_report(sys.argv[3])
        if not frames:
            fail("the interface received no frame")
        else:
            checks[sys.argv[2]](frames, read_marks(sys.argv[4]))
    else:
        c = console_api.Console(int(sys.argv[2]))
        marks = Marks(sys.argv[3])
        if scenario == "play":
            scenario_play(c, sys.argv[3], marks, sys.argv[4])
        elif scenario == "loss":
            scenario_loss(c, sys.argv[3], marks)
        elif scenario == "trigger":
            scenario_trigger(c, sys.argv[3], marks)
        else:
            print("unknown scenario " + scenario)
            return 2
    if console_api.failures:
        print("%d failure(s)" % len(console_api.failures))
        return 1
    print("%s: every check held" % " ".join(sys.argv[1:3]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
