#!/usr/bin/python3
"""The console's page in a real browser (headless Chromium through Selenium)
against a running program.

    /usr/bin/python3 tests/console/browser_test.py --url http://127.0.0.1:8080/ \
        --interface 2468 --shots build/shots [--token T] [--view-token V] \
        [--feed-cmd 'CMD'] [--first 101]

browser_test.sh runs it so against `vexa console` on the emulated interface.
Every option can come from the environment instead: VEXA_CONSOLE_URL,
VEXA_CONSOLE_INTERFACE, VEXA_CONSOLE_SHOTS, VEXA_CONSOLE_TOKEN,
VEXA_CONSOLE_VIEW_TOKEN, VEXA_CONSOLE_FEED, VEXA_CONSOLE_FIRST.

The program must drive the interface given, and the browser must run where
the program's listening address is reachable: in the test's private network
namespace, as every network test here. The cases change the interface's
local layer (slots from --first on) and the blackout, so run them against a
bridge of the test, never one driving lights.

--feed-cmd is a shell command that makes the interface receive one frame
(the emulated interface's input); it is run with VEXA_FEED_INTERFACE (the
id) and VEXA_FEED_SLOTS (the frame's slot values, comma separated) in its
environment. Without it the input case is skipped.

The cases: the page loads with no browser error and lists the interface; a
frame fed shows in the interface page's input grid; faders start at the
output and send nothing until moved; a fader dragged with real pointer input
parks its slot; a typed value is held exactly; htp; the keys; release; the
blackout with its confirmation (cancel, then OK, then release); the
disconnected banner while the WebSocket cannot connect, gone when it can;
with a view-only token no controls. Each page is saved as a screenshot at
390x844 and 1280x800 into --shots.
"""
import argparse
import json
import os
import subprocess
import sys
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

# Seconds any wait for the page or the program may take: the bound of a
# condition awaited, never a pause. Generous, for a machine busy with other
# suites; a wait ends as soon as its condition holds.
WAIT = 30.0
SIZES = {"phone": (390, 844), "laptop": (1280, 800)}
PAGES = {"overview": "#/", "interface": "#/interface/{id}", "faders": "#/faders/{id}", "network": "#/network",
         "shows": "#/shows"}
CONFIG = {}


def parse_args(argv):
    env = os.environ.get
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--url", default=env("VEXA_CONSOLE_URL"), help="the console, e.g. http://127.0.0.1:8080/")
    p.add_argument("--interface", default=env("VEXA_CONSOLE_INTERFACE"), help="id of an interface the program drives")
    p.add_argument("--shots", default=env("VEXA_CONSOLE_SHOTS", "console-shots"), help="folder for the screenshots")
    p.add_argument("--token", default=env("VEXA_CONSOLE_TOKEN", ""), help="control token, when one is needed")
    p.add_argument("--view-token", default=env("VEXA_CONSOLE_VIEW_TOKEN", ""), help="view-only token (its case is skipped without)")
    p.add_argument("--feed-cmd", default=env("VEXA_CONSOLE_FEED", ""), help="shell command feeding one input frame")
    p.add_argument("--first", type=int, default=int(env("VEXA_CONSOLE_FIRST", "101")), help="first slot of the faders used (1-489)")
    args, rest = p.parse_known_args(argv)
    if not args.url or not args.interface:
        p.error("--url and --interface (or VEXA_CONSOLE_URL and VEXA_CONSOLE_INTERFACE) are needed")
    if not 1 <= args.first <= 489:
        p.error("--first must be 1-489")
    args.url = args.url.rstrip("/") + "/"
    return args, rest


# --- the program's API, as the page calls it --------------------------------

def api(method, path, body=None, token=None):
    url = urllib.parse.urljoin(CONFIG["url"], path.lstrip("/"))
    parts = urllib.parse.urlsplit(CONFIG["url"])
    headers = {"Accept": "application/json", "Origin": f"{parts.scheme}://{parts.netloc}"}
    token = CONFIG["token"] if token is None else token
    if token:
        headers["Authorization"] = f"Bearer {token}"
    data = None
    if body is not None:
        data = json.dumps(body).encode()
        headers["Content-Type"] = "application/json"
    request = urllib.request.Request(url, data=data, method=method, headers=headers)
    try:
        with urllib.request.urlopen(request, timeout=WAIT) as response:
            return response.status, json.loads(response.read() or b"null")
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read() or b"null")


def held(slots_range):
    status, layer = api("GET", f"/api/interfaces/{CONFIG['interface']}/local")
    assert status == 200, f"GET local: {status} {layer}"
    return {s["slot"]: s for s in layer["slots"] if s["slot"] in slots_range}


def wait_until(what, check, timeout=WAIT):
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        try:
            last = check()
            if last:
                return last
        except (AssertionError, NoSuchElementException) as e:
            last = e
        time.sleep(0.1)
    raise AssertionError(f"not within {timeout} s: {what} (last: {last!r})")


# --- the browser ----------------------------------------------------------

def browser(size):
    width, height = SIZES[size]
    options = Options()
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", f"--window-size={max(width, 500)},{height}"):
        options.add_argument(a)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    # Headless windows are at least 500 px wide: the phone's viewport is emulated.
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})
    driver.execute_cdp_cmd("Network.enable", {})
    return driver


def page_url(route, token=""):
    query = f"?token={urllib.parse.quote(token)}" if token else ""
    return CONFIG["url"] + query + route.format(id=urllib.parse.quote(CONFIG["interface"], safe=""))


def severe_errors(driver):
    """Browser errors but the one a page may cause on purpose: the input of
    an interface that has received no frame yet answers 404."""
    errors = []
    for entry in driver.get_log("browser"):
        if entry["level"] != "SEVERE":
            continue
        message = entry["message"]
        if "/input - Failed to load resource" in message and "404" in message:
            continue
        errors.append(message)
    return errors


def type_into(field, text):
    """As a person does: select what the field holds, type over it, Enter."""
    field.click()
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(text, Keys.ENTER)


# Lets a case take the page's WebSocket away as a dropped network would:
# the connections open are closed and new ones go to a port where nothing
# listens, until it is given back. It also notes each `set` the page sends.
LINK_CUTTER = """
(() => {
  const Real = window.WebSocket;
  const open = [];
  window.__vexaCut = false;
  window.__vexaCutLink = () => { window.__vexaCut = true; open.splice(0).forEach((ws) => ws.close()); };
  window.__vexaMendLink = () => { window.__vexaCut = false; };
  window.__vexaSets = [];
  function Cuttable(url, protocols) {
    const ws = new Real(window.__vexaCut ? "ws://127.0.0.1:9/" : url, protocols);
    open.push(ws);
    // Every `set` sent, with when, for the case on how often faders send.
    const send = ws.send.bind(ws);
    ws.send = (data) => {
      try {
        const m = JSON.parse(data);
        if (m.type === "set") window.__vexaSets.push([performance.now(), m]);
      } catch (e) {}
      return send(data);
    };
    return ws;
  }
  Cuttable.prototype = Real.prototype;
  for (const k of ["CONNECTING", "OPEN", "CLOSING", "CLOSED"]) Cuttable[k] = Real[k];
  window.WebSocket = Cuttable;
})();
"""


def live(driver):
    wait_until("the page is live", lambda: driver.find_element(By.ID, "link-state").text == "live")


class ConsoleCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(CONFIG["shots"], exist_ok=True)
        cls.d = browser("laptop")
        cls.d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": LINK_CUTTER})
        if CONFIG["token"]:
            cls.d.get(page_url("#/", CONFIG["token"]))  # the server's cookie
        status, _ = api("DELETE", f"/api/interfaces/{CONFIG['interface']}/local")
        assert status == 200, "the layer could not be released before the cases"
        api("POST", "/api/blackout", {"on": False})

    @classmethod
    def tearDownClass(cls):
        api("POST", "/api/blackout", {"on": False})
        api("DELETE", f"/api/interfaces/{CONFIG['interface']}/local")
        cls.d.quit()

    def open(self, route):
        self.d.get(page_url(route))
        live(self.d)

    def shot(self, name):
        self.d.save_screenshot(os.path.join(CONFIG["shots"], f"{name}.png"))

    def tracks(self):
        return self.d.find_elements(By.CSS_SELECTOR, ".faders .track")

    def fader_value(self, i):
        return int(self.tracks()[i].get_attribute("aria-valuenow"))

    # -- cases, run in the order of their names --------------------------

    def test_01_loads_with_no_error_and_lists_the_interface(self):
        self.d.get_log("browser")
        self.open("#/")
        card = wait_until("the interface's card", lambda: self.d.find_element(
            By.CSS_SELECTOR, f'[data-interface="{CONFIG["interface"]}"]'))
        self.assertIn(f"Interface {CONFIG['interface']}", card.text)
        self.assertFalse(self.d.find_element(By.ID, "banner").is_displayed())
        wait_until("a status shown", lambda: "Bridge up" in self.d.find_element(By.TAG_NAME, "main").text)
        self.assertNotIn("[object", self.d.find_element(By.TAG_NAME, "main").text, "a node shown as text")
        self.assertEqual(severe_errors(self.d), [])

    def test_02_a_frame_fed_shows_in_the_input_grid(self):
        if not CONFIG["feed_cmd"]:
            self.skipTest("no --feed-cmd: the interface's input cannot be fed")
        self.open("#/interface/{id}")
        values = [(17 * i + 5) % 256 for i in range(32)]
        env = dict(os.environ, VEXA_FEED_INTERFACE=CONFIG["interface"], VEXA_FEED_SLOTS=",".join(map(str, values)))
        subprocess.run(CONFIG["feed_cmd"], shell=True, check=True, env=env, timeout=30)

        def shown():
            cells = self.d.find_elements(By.CSS_SELECTOR, ".slots.input .cell")
            return [c.text for c in cells[:len(values)]] == [str(v) for v in values]
        wait_until("the fed values in the input grid", shown)
        self.assertEqual(severe_errors(self.d), [])

    def test_03_faders_start_at_the_output_and_send_nothing_until_moved(self):
        first = CONFIG["first"]
        self.open("#/faders/{id}")
        type_into(self.d.find_element(By.ID, "first-slot"), str(first))
        wait_until("the bank moved", lambda: self.d.find_element(By.CSS_SELECTOR, ".faders .fader-label").text == str(first))
        _, frame = api("GET", f"/api/interfaces/{CONFIG['interface']}/output")
        slots = frame["slots"] + [0] * 512
        wait_until("faders at the output's values",
                   lambda: [self.fader_value(i) for i in range(24)] == slots[first - 1:first + 23])
        time.sleep(1)
        self.assertEqual(held(range(first, first + 24)), {}, "the page sent something nobody moved")

    def test_04_a_dragged_fader_parks_its_slot(self):
        first = CONFIG["first"]
        self.d.find_element(By.CSS_SELECTOR, "label[for=mode-park]").click()
        track = self.tracks()[0]
        ActionChains(self.d).click_and_hold(track).move_by_offset(0, -40).release().perform()
        value = self.fader_value(0)
        self.assertGreater(value, 128, "dragged up from the middle")
        wait_until("the slot parked at the fader's value",
                   lambda: held([first]).get(first) == {"slot": first, "mode": "park", "value": value})
        _, frame = api("GET", f"/api/interfaces/{CONFIG['interface']}/output")
        self.assertEqual(frame["slots"][first - 1], value, "a parked slot goes out as it is")
        ActionChains(self.d).click_and_hold(track).move_by_offset(0, 200).release().perform()
        wait_until("dragged to the bottom: 0", lambda: held([first]).get(first, {}).get("value") == 0)
        self.shot("faders-moved-laptop")

    def test_04b_a_long_drag_sends_at_most_30_sets_a_second_and_ends_at_the_fader(self):
        slot = CONFIG["first"] + 5
        track = self.tracks()[5]
        self.d.execute_script("window.__vexaSets = []")
        chain = ActionChains(self.d, duration=0).move_to_element(track).click_and_hold()
        for _ in range(90):
            chain.move_by_offset(0, -1).pause(0.01)
        chain.release().perform()
        value = self.fader_value(5)
        wait_until("the last value held", lambda: held([slot]).get(slot, {}).get("value") == value)
        sets = self.d.execute_script("return window.__vexaSets")
        times = [t for t, m in sets if str(slot) in m["slots"]]
        self.assertGreater(len(times), 2, "a drag of about a second sends more than one set")
        gaps = [b - a for a, b in zip(times, times[1:])]
        self.assertGreaterEqual(min(gaps), 30, f"sets {gaps} ms apart: more than about 30 a second")
        self.assertEqual(sets[-1][1]["slots"][str(slot)], value, "the last set is the fader's value")

    def test_05_a_typed_value_is_held_exactly(self):
        slot = CONFIG["first"] + 2
        field = self.d.find_elements(By.CSS_SELECTOR, ".faders .fader-value")[2]
        type_into(field, "200")
        wait_until("the typed value held", lambda: held([slot]).get(slot) == {"slot": slot, "mode": "park", "value": 200})
        type_into(field, "300")
        time.sleep(0.5)
        self.assertEqual(held([slot])[slot]["value"], 200, "a value beyond 255 is not sent")

    def test_06_htp_and_the_keys(self):
        slot = CONFIG["first"] + 1
        self.d.find_element(By.CSS_SELECTOR, "label[for=mode-htp]").click()
        track = self.tracks()[1]
        ActionChains(self.d).click_and_hold(track).move_by_offset(0, -20).release().perform()
        wait_until("the slot held htp", lambda: held([slot]).get(slot, {}).get("mode") == "htp")
        cases = [(Keys.END, 255), (Keys.HOME, 0), (Keys.PAGE_UP, 16), (Keys.ARROW_UP, 17), (Keys.ARROW_DOWN, 16),
                 (Keys.PAGE_DOWN, 0)]
        for key, expected in cases:
            track.send_keys(key)
            wait_until(f"after {key!r}: {expected}", lambda: held([slot]).get(slot, {}).get("value") == expected)

    def test_07_release_gives_the_bank_back(self):
        first = CONFIG["first"]
        self.assertNotEqual(held(range(first, first + 24)), {})
        self.d.find_element(By.ID, "release-bank").click()
        wait_until("the bank released", lambda: held(range(first, first + 24)) == {})
        wait_until("no fader marked held",
                   lambda: all(m.text == "" for m in self.d.find_elements(By.CSS_SELECTOR, ".faders .fader-mark")))
        self.assertEqual(severe_errors(self.d), [])

    def test_08_blackout_asks_first(self):
        self.open("#/")
        button = wait_until("the blackout button", lambda: self.d.find_element(By.ID, "blackout-button"))
        button.click()
        dialog = self.d.find_element(By.ID, "confirm")
        wait_until("the confirmation open", dialog.is_displayed)
        self.shot("blackout-confirm-laptop")
        self.d.find_element(By.ID, "confirm-cancel").click()
        time.sleep(0.5)
        self.assertEqual(api("GET", "/api/blackout")[1], {"blackout": False}, "cancelled, yet blacked out")
        self.d.find_element(By.ID, "blackout-button").click()
        wait_until("the confirmation open", dialog.is_displayed)
        self.d.find_element(By.ID, "confirm-ok").click()
        wait_until("blackout on", lambda: api("GET", "/api/blackout")[1] == {"blackout": True})
        wait_until("the badge shown", self.d.find_element(By.ID, "blackout-badge").is_displayed)
        _, frame = api("GET", f"/api/interfaces/{CONFIG['interface']}/output")
        self.assertEqual(set(frame["slots"]) - {0}, set(), "a blackout sends zeros")
        self.shot("blackout-on-laptop")
        wait_until("the release button", lambda: self.d.find_element(By.ID, "blackout-button").text == "Release blackout")
        self.d.find_element(By.ID, "blackout-button").click()
        wait_until("blackout off", lambda: api("GET", "/api/blackout")[1] == {"blackout": False})
        wait_until("the badge gone", lambda: not self.d.find_element(By.ID, "blackout-badge").is_displayed())

    def test_09_the_disconnected_state(self):
        self.open("#/")
        self.d.execute_script("window.__vexaCutLink()")
        banner = self.d.find_element(By.ID, "banner")
        wait_until("the disconnected banner", banner.is_displayed)
        self.assertIn("Disconnected", banner.text)
        wait_until("the link shown down", lambda: self.d.find_element(By.ID, "link-state").text == "disconnected")
        self.shot("disconnected-laptop")
        time.sleep(2)  # a try or two while it is cut
        self.assertTrue(banner.is_displayed())
        self.d.execute_script("window.__vexaMendLink()")
        self.d.find_element(By.ID, "banner-retry").click()
        wait_until("the banner gone once connected", lambda: not banner.is_displayed())
        live(self.d)
        wait_until("the page loaded again", lambda: self.d.find_element(
            By.CSS_SELECTOR, f'[data-interface="{CONFIG["interface"]}"]'))

    def test_10_view_only_has_no_controls(self):
        if not CONFIG["view_token"]:
            self.skipTest("no --view-token")
        viewer = browser("laptop")
        try:
            for route in ("#/", "#/faders/{id}", "#/shows"):
                viewer.get(page_url(route, CONFIG["view_token"]))
                wait_until("view-only page live", lambda: viewer.find_element(By.ID, "link-state").text == "live")
                time.sleep(0.5)
                controls = viewer.find_elements(By.CSS_SELECTOR, "main button, main input, .track")
                self.assertEqual([c for c in controls if c.is_displayed()], [], route)
            viewer.save_screenshot(os.path.join(CONFIG["shots"], "faders-view-only-laptop.png"))
        finally:
            viewer.quit()

    def test_10b_a_show_played_and_stopped_and_a_snapshot_parked(self):
        status, listed = api("GET", "/api/shows")
        if status != 200 or not any(s["name"] == "chase" for s in listed["shows"]):
            self.skipTest("no show chase in the state folder")
        _, record = api("GET", f"/api/interfaces/{CONFIG['interface']}")
        if not record or record.get("output") is None:
            self.skipTest("no universe mapped to the interface: a show has nowhere to play")
        self.d.get_log("browser")  # what earlier cases left
        self.open("#/shows")

        def row_text():
            try:
                return self.d.find_element(By.CSS_SELECTOR, '[data-show="chase"]').text
            except (NoSuchElementException, StaleElementReferenceException):
                return ""

        def click(selector):
            def clicked():
                try:
                    self.d.find_element(By.CSS_SELECTOR, selector).click()
                    return True
                except (NoSuchElementException, StaleElementReferenceException):
                    return False
            wait_until(f"a click on {selector}", clicked)
        wait_until("the show listed, stopped", lambda: "stopped" in row_text())
        click('[data-show-play="chase"]')
        wait_until("the show shown playing", lambda: "playing" in row_text())

        def chased():
            _, out = api("GET", f"/api/interfaces/{CONFIG['interface']}/output")
            return out and 255 in out["slots"][3:48]
        wait_until("the show's chase on slots 4-48 at the interface, under the sender's slots 1-3", chased)
        _, out = api("GET", f"/api/interfaces/{CONFIG['interface']}/output")
        self.assertEqual(out["slots"][:3], [10, 20, 30], "the sender at priority 100 keeps its slots over the show at 99")
        self.shot("shows-playing-laptop")
        click('[data-show-stop="chase"]')
        wait_until("the show shown stopped", lambda: "stopped" in row_text())
        _, listed = api("GET", "/api/shows")
        self.assertFalse(next(s for s in listed["shows"] if s["name"] == "chase")["playing"])

        click('[data-snapshot-park="wash"]')
        wait_until("the snapshot's slots parked", lambda: {1, 2, 3} <= set(held(range(1, 4))))
        click("#snapshot-release")
        wait_until("released", lambda: not held(range(1, 513)))
        self.assertEqual(severe_errors(self.d), [])

    def test_11_every_page_at_phone_and_laptop_size(self):
        for size, (width, _) in SIZES.items():
            driver = browser(size)
            try:
                if CONFIG["token"]:
                    driver.get(page_url("#/", CONFIG["token"]))
                for name, route in PAGES.items():
                    driver.get(page_url(route))
                    live(driver)
                    wait_until(f"{name} drawn", lambda: driver.find_element(By.TAG_NAME, "h1").text != "")
                    time.sleep(1)
                    driver.save_screenshot(os.path.join(CONFIG["shots"], f"{name}-{size}.png"))
                    self.assertNotIn("[object", driver.find_element(By.TAG_NAME, "main").text, f"{name}: a node shown as text")
                    overflow = driver.execute_script("return document.documentElement.scrollWidth")
                    self.assertLessEqual(overflow, width, f"{name} at {size}: wider than the screen")
                self.assertEqual(severe_errors(driver), [], size)
            finally:
                driver.quit()


def main(argv):
    args, rest = parse_args(argv)
    CONFIG.update(url=args.url, interface=str(args.interface), shots=args.shots, token=args.token,
                  view_token=args.view_token, feed_cmd=args.feed_cmd, first=args.first)
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main(sys.argv[1:])
