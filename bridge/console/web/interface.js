// One interface: its output (the frame going out now) and its input (the
// latest frame received), live, as grids and bar plots, with frame rates
// from the interface's counters.
import {api} from "./api.js";
import {live} from "./live.js";
import {el, clear, setText, facts, mappingText, stateBadge, notice} from "./dom.js";
import {slotPanel} from "./slots.js";

export function interfaceView(main, id) {
  const output = slotPanel("Output", "output");
  const input = slotPanel("Input", "input");
  const head = el("div");
  const state = el("span");
  main.append(
    el("p", {class: "crumbs"}, el("a", {href: "#/", text: "Overview"}), " / ", `Interface ${id}`),
    el("h1", {}, `Interface ${id} `, state),
    head,
    el("p", {class: "links control"}, el("a", {class: "button", href: `#/faders/${encodeURIComponent(id)}`, text: "Faders"})),
    el("div", {class: "slot-panels"}, output.node, input.node));

  let previous = null;
  function showRates(counters) {
    const now = performance.now();
    if (previous && now - previous.at < 900) return;
    if (previous) {
      const seconds = (now - previous.at) / 1000;
      const per = (key) => Math.max(0, ((counters[key] || 0) - (previous.counters[key] || 0)) / seconds);
      output.setRate(`· ${per("frames_written").toFixed(1)} frames/s`);
      input.setRate(`· ${per("frames_received").toFixed(1)} frames/s`);
    }
    previous = {at: now, counters};
  }
  function showRecord(record) {
    clear(state).append(stateBadge(record.state));
    clear(head).append(facts([
      ["serial", String(record.serial || "—")],
      ["output from", mappingText(record.output)],
      ["input to", mappingText(record.input)],
      ["local layer", record.local ? `${record.local.held} held${record.local.blackout ? ", blackout" : ""}` : "—"],
    ]));
    if (record.counters) showRates(record.counters);
  }

  // A live frame is newer than any answer still on its way: once one came
  // for a direction, the REST answer for it is left unused.
  let seen = {output: false, input: false};
  async function reload() {
    seen = {output: false, input: false};
    live.subscribe([id], ["output", "input"]);
    try {
      showRecord(await api.iface(id));
    } catch (e) {
      clear(head).append(notice(`Interface not loaded: ${e.message}.`, "error"));
    }
    const load = async (direction, panel, get, missing) => {
      let frame = null;
      let reason = "";
      try {
        frame = await get(id);
      } catch (e) {
        reason = e.status === 404 && missing ? missing : e.status === 0 ? "The bridge cannot be reached." : e.message;
      }
      if (seen[direction]) return;
      if (frame) panel.full(frame);
      else panel.none(reason);
    };
    await load("output", output, api.output, "");
    await load("input", input, api.input, "No frame received yet.");
  }

  const stopLive = live.listen((message) => {
    if (message.type === "frame" && String(message.interface) === id) {
      const panel = message.direction === "input" ? input : message.direction === "output" ? output : null;
      if (!panel) return;
      seen[message.direction] = true;
      if (Array.isArray(message.slots)) panel.full(message);
      else panel.changes(message);
    } else if (message.type === "status" && message.status) {
      for (const u of message.status.universes || []) {
        if (u.interface && String(u.interface.id) === id) {
          clear(state).append(stateBadge(u.interface.state));
          showRates(u.interface);
          break;
        }
      }
    }
  });
  const ager = setInterval(() => {
    output.age();
    input.age();
  }, 150);
  const onResize = () => {
    output.redraw();
    input.redraw();
  };
  window.addEventListener("resize", onResize);
  reload();
  return {
    reload,
    unmount() {
      stopLive();
      clearInterval(ager);
      window.removeEventListener("resize", onResize);
    },
  };
}
