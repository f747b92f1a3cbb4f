// Faders: a bank of 24 over any 24 slots of an interface (the person picks
// the first), a master over the bank, park or htp for the bank, release.
// Faders start at what the interface sends now and follow it until a person
// moves or types one; only then is anything sent, as `set` messages on the
// WebSocket, at most one every 33 ms (the moves between are sent together).
import {api} from "./api.js";
import {live} from "./live.js";
import {session, onSessionChange} from "./shell.js";
import {el, clear, setText, notice} from "./dom.js";
import {fader} from "./fader.js";

const BANK = 24;
const SLOTS = 512;
const SEND_SPACING_MS = 33;

function sendQueue(id) {
  let pending = {};
  let mode = "park";
  let timer = 0;
  let lastSent = -Infinity;
  function flush() {
    clearTimeout(timer);
    timer = 0;
    if (!Object.keys(pending).length) return true;
    const ok = live.send({type: "set", interface: id, mode, slots: pending});
    pending = {};
    lastSent = performance.now();
    return ok;
  }
  return {
    put(slot, value, bankMode) {
      if (bankMode !== mode) flush();
      mode = bankMode;
      pending[String(slot)] = value;
      if (timer) return;
      const wait = Math.max(0, lastSent + SEND_SPACING_MS - performance.now());
      timer = setTimeout(flush, wait);
    },
    flush,
    drop() {
      clearTimeout(timer);
      timer = 0;
      pending = {};
    },
  };
}

export function fadersView(main, id) {
  const body = el("div");
  main.append(
    el("p", {class: "crumbs"}, el("a", {href: "#/", text: "Overview"}), " / ",
      el("a", {href: `#/interface/${encodeURIComponent(id)}`, text: `Interface ${id}`}), " / faders"),
    el("h1", {text: `Faders: interface ${id}`}),
    body);

  const output = new Uint8Array(SLOTS);
  let layer = new Map();
  const clampFirst = (n) => Math.max(1, Math.min(SLOTS - BANK + 1, Math.round(Number(n)) || 1));
  let first = clampFirst(sessionStorage.getItem(`vexa.first.${id}`));
  let mode = "park";
  let master = null;
  let faders = [];
  let touched = new Array(BANK).fill(false);
  let bank = null;
  let status = null;
  let firstField = null;
  const queue = sendQueue(id);

  const slotOf = (i) => first + i;
  const scaled = (level) => Math.round((level * master.value) / 255);

  function say(text, kind) {
    clear(status).append(text ? notice(text, kind) : "");
  }
  function sendFader(i) {
    if (!live.isUp()) {
      say("Not sent: no connection to the bridge.", "error");
      return;
    }
    touched[i] = true;
    faders[i].setTouched(true);
    queue.put(slotOf(i), scaled(faders[i].value), mode);
  }
  function showMarks() {
    for (let i = 0; i < BANK; i++) {
      const held = layer.get(slotOf(i));
      faders[i].setMark(held ? (held.mode === "htp" ? "HTP" : "PARK") : "",
        held ? `${held.mode} ${held.value}` : "");
    }
  }
  function followOutput() {
    for (let i = 0; i < BANK; i++) if (!touched[i]) faders[i].set(output[slotOf(i) - 1]);
  }
  function setLayer(l) {
    layer = new Map();
    for (const s of (l && l.slots) || []) layer.set(s.slot | 0, {mode: s.mode, value: s.value});
    if (faders.length) showMarks();
  }
  function setFirst(n) {
    const next = clampFirst(n);
    queue.flush();
    first = next;
    sessionStorage.setItem(`vexa.first.${id}`, String(first));
    if (firstField) firstField.value = String(first);
    touched.fill(false);
    faders.forEach((f, i) => {
      f.setLabel(String(slotOf(i)), `slot ${slotOf(i)}`);
      f.setTouched(false);
    });
    followOutput();
    showMarks();
  }
  async function release(all) {
    queue.flush();
    const range = `${first}-${first + BANK - 1}`;
    try {
      setLayer(await api.release(id, all ? undefined : [range]));
      touched.fill(false);
      faders.forEach((f) => f.setTouched(false));
      say(all ? "Every slot of the interface released." : `Slots ${range} released.`, "quiet");
      refreshOutput();
    } catch (e) {
      say(`Not released: ${e.message}.`, "error");
    }
  }
  async function refreshOutput() {
    try {
      const frame = await api.output(id);
      output.fill(0);
      (frame.slots || []).forEach((v, i) => {
        if (i < SLOTS) output[i] = v & 255;
      });
      followOutput();
    } catch (e) {
      // The live frames keep it up to date.
    }
  }

  function build() {
    clear(body);
    faders = [];
    if (!session.known) {
      body.append(notice("The bridge has not answered yet: the faders appear once it does.", "quiet"));
      return;
    }
    if (!session.canControl) {
      body.append(notice("This session may only look: it has no faders. The interface's values are on its slots page.", "quiet"),
        el("a", {class: "button", href: `#/interface/${encodeURIComponent(id)}`, text: "Slots"}));
      return;
    }
    firstField = el("input", {type: "number", id: "first-slot", min: 1, max: SLOTS - BANK + 1, step: 1, value: String(first)});
    firstField.addEventListener("change", () => setFirst(firstField.value));
    firstField.addEventListener("keydown", (e) => e.key === "Enter" && setFirst(firstField.value));
    const prev = el("button", {type: "button", text: "◀ 24", "aria-label": "previous 24 slots", onclick: () => setFirst(first - BANK)});
    const next = el("button", {type: "button", text: "24 ▶", "aria-label": "next 24 slots", onclick: () => setFirst(first + BANK)});
    const modes = el("fieldset", {class: "segmented"}, el("legend", {text: "mode"}),
      ["park", "htp"].map((m) => {
        const radio = el("input", {type: "radio", name: "mode", value: m, id: `mode-${m}`, checked: m === mode});
        radio.addEventListener("change", () => {
          if (!radio.checked) return;
          mode = m;
          // The faders already taken are held again in the new mode.
          for (let i = 0; i < BANK; i++) if (touched[i]) queue.put(slotOf(i), scaled(faders[i].value), mode);
        });
        return el("label", {for: `mode-${m}`}, radio, m === "park" ? "park" : "htp");
      }));
    const releaseBank = el("button", {type: "button", id: "release-bank", text: "Release bank", onclick: () => release(false)});
    const releaseAll = el("button", {type: "button", id: "release-all", text: "Release all", onclick: () => release(true)});
    status = el("div", {class: "fader-status", role: "status", "aria-live": "polite"});

    master = fader({label: "M", name: "master", kind: "master", onMove: () => {
      for (let i = 0; i < BANK; i++) sendFader(i);
    }});
    master.set(255);
    const strip = el("div", {class: "faders"});
    for (let i = 0; i < BANK; i++) {
      const f = fader({label: String(slotOf(i)), name: `slot ${slotOf(i)}`, onMove: () => sendFader(i)});
      faders.push(f);
      strip.append(f.node);
    }
    bank = el("div", {class: `bank ${live.isUp() ? "" : "locked"}`},
      el("div", {class: "bank-controls"},
        el("label", {for: "first-slot", text: "first slot"}), firstField, prev, next, modes, releaseBank, releaseAll),
      status,
      el("div", {class: "bank-faders"}, master.node, strip));
    body.append(bank);
    followOutput();
    showMarks();
  }

  async function reload() {
    live.subscribe([id], ["output"]);
    build();
    await refreshOutput();
    try {
      setLayer(await api.local(id));
    } catch (e) {
      if (session.canControl) say(`Layer not loaded: ${e.message}.`, "error");
    }
  }

  const stopLive = live.listen((message) => {
    if (message.type === "link") {
      if (bank) bank.classList.toggle("locked", !message.up);
      if (!message.up) queue.drop();
      if (status) say(message.up ? "" : "No connection: the faders are locked until it is back.", "error");
    } else if (String(message.interface) !== id) {
      return;
    } else if (message.type === "frame" && message.direction === "output") {
      if (Array.isArray(message.slots)) {
        output.fill(0);
        message.slots.forEach((v, i) => {
          if (i < SLOTS) output[i] = v & 255;
        });
      } else {
        for (const [slot, v] of message.changes || []) if (slot >= 1 && slot <= SLOTS) output[slot - 1] = v & 255;
      }
      if (faders.length) followOutput();
    } else if (message.type === "local") {
      setLayer(message.layer);
    }
  });
  const stopErrors = live.listen((message) => {
    if (message.type === "error" && status) say(`Refused: ${message.error}`, "error");
  });
  let was = `${session.known} ${session.canControl}`;
  const stopSession = onSessionChange(() => {
    const now = `${session.known} ${session.canControl}`;
    if (now !== was) {
      was = now;
      reload();
    }
  });
  reload();
  return {
    reload,
    unmount() {
      queue.flush();
      stopLive();
      stopErrors();
      stopSession();
    },
  };
}
