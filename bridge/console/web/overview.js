// Overview: every interface (state, counters, rates, mappings, the local
// layer), per universe its network sources and counts, the drops by reason,
// and the blackout with its confirmation.
import {api} from "./api.js";
import {live} from "./live.js";
import {session, onSessionChange, confirmDialog, setBlackoutState} from "./shell.js";
import {el, append, clear, setText, facts, mappingText, ageText, count, stateBadge, notice} from "./dom.js";

const COUNTERS = [
  ["frames_written", "frames written"], ["frames_sent", "frames sent"], ["frames_replaced", "frames replaced"],
  ["frames_received", "frames received"], ["frames_overwritten", "frames overwritten"],
  ["writes_failed", "writes failed"], ["reads_failed", "reads failed"], ["reconnections", "reconnections"],
];
const RATES = [["frames_written", "written/s"], ["frames_received", "received/s"]];

const hex4 = (n) => (typeof n === "number" ? n.toString(16).padStart(4, "0") : "????");

function interfaceCard(record) {
  const id = String(record.id);
  const cells = {};
  const rateCells = {};
  const state = el("span");
  const local = el("span");
  const output = el("span");
  const input = el("span");
  let previous = null;

  const counterRows = COUNTERS.map(([key, label]) => {
    cells[key] = el("td", {class: "num", text: "—"});
    return el("tr", {}, el("th", {scope: "row", text: label}), cells[key]);
  });
  const rateRows = RATES.map(([key, label]) => {
    rateCells[key] = el("td", {class: "num", text: "—"});
    return el("tr", {}, el("th", {scope: "row", text: label}), rateCells[key]);
  });
  const links = el("p", {class: "links"},
    el("a", {class: "button", href: `#/interface/${encodeURIComponent(id)}`, text: "Slots"}),
    el("a", {class: "button control", href: `#/faders/${encodeURIComponent(id)}`, text: "Faders"}));
  const node = el("article", {class: "card interface", dataset: {interface: id}},
    el("h2", {}, el("a", {href: `#/interface/${encodeURIComponent(id)}`, text: `Interface ${id}`}), " ", state),
    facts([
      ["class", record.class === "usb" ? "USB" : String(record.class || "—")],
      ["USB id", `${hex4(record.vendor_id)}:${hex4(record.product_id)}`],
      ["serial", String(record.serial || "—")],
      ["path", el("span", {class: "path", text: String(record.path || "—")})],
      ["output from", output],
      ["input to", input],
      ["local layer", local],
    ]),
    el("div", {class: "counters"},
      el("table", {class: "counts"}, el("caption", {text: "counters"}), el("tbody", {}, counterRows)),
      el("table", {class: "counts"}, el("caption", {text: "rates"}), el("tbody", {}, rateRows))),
    links);

  function setCounters(counters, at) {
    for (const [key] of COUNTERS) {
      if (typeof counters[key] === "number") setText(cells[key], count(counters[key]));
    }
    // Counts a moment apart (the list and the first status) would make a
    // rate of noise: a rate needs most of a second between its two counts.
    if (previous && at - previous.at < 900) {
      previous.counters = {...previous.counters, ...counters};
      return;
    }
    if (previous) {
      const seconds = (at - previous.at) / 1000;
      for (const [key] of RATES) {
        if (typeof counters[key] === "number" && typeof previous.counters[key] === "number") {
          setText(rateCells[key], Math.max(0, (counters[key] - previous.counters[key]) / seconds).toFixed(1));
        }
      }
    }
    previous = {at, counters: {...(previous ? previous.counters : {}), ...counters}};
  }
  function setLocal(layer) {
    if (!layer) return;
    const held = typeof layer.held === "number" ? layer.held : Array.isArray(layer.slots) ? layer.slots.length : 0;
    setText(local, `${held} slot${held === 1 ? "" : "s"} held` + (layer.blackout ? ", blackout" : ""));
  }
  function update(r) {
    const badge = node.querySelector("h2 .badge");
    const fresh = stateBadge(r.state);
    if (badge) badge.replaceWith(fresh);
    else state.append(fresh);
    setText(output, mappingText(r.output));
    setText(input, mappingText(r.input));
    setLocal(r.local);
    if (r.counters) setCounters(r.counters, performance.now());
  }
  update(record);
  return {
    id, node, update, setLocal,
    setLive(iface) {
      const badge = node.querySelector("h2 .badge");
      if (badge && iface.state) badge.replaceWith(stateBadge(iface.state));
      setCounters(iface, performance.now());
    },
  };
}

function universeCard(u) {
  const toInterface = u.direction !== "to_network";
  const iface = u.interface || {};
  const rows = (u.sources || []).map((s) => el("tr", {},
    el("td", {"data-label": "name", text: s.name === undefined ? "—" : String(s.name)}),
    el("td", {class: "mono", "data-label": "CID or IP", text: String(s.id || "")}),
    el("td", {class: "num", "data-label": "priority", text: typeof s.priority === "number" && s.priority >= 0 ? s.priority : "—"}),
    el("td", {class: "num", "data-label": "last seen", text: ageText(s.age_ms)})));
  const counts = toInterface
    ? [["packets", u.packets], ["malformed", u.malformed], ["out of order", u.out_of_order], ["merges", u.merges],
      ["refused", u.refused], ["frames written", u.frames_written], ["frames replaced", u.frames_replaced]]
      .concat(u.protocol === "sacn" ? [["bad names", u.bad_names]] : [])
    : [["frames read", u.frames_read], ["packets sent", u.packets_sent], ["send errors", u.send_errors],
      ["input losses", u.input_losses]].concat(u.protocol === "sacn" ? [["priority", u.priority]] : []);
  return el("article", {class: "card universe"},
    el("h3", {}, String(u.name || u.universe || "universe"), " ",
      el("span", {class: "dir", text: toInterface ? `→ interface ${iface.id || "?"}` : `← interface ${iface.id || "?"}`})),
    toInterface
      ? (rows.length
        ? el("div", {class: "scroll"}, el("table", {class: "sources"},
          el("thead", {}, el("tr", {}, ["name", "CID or IP", "priority", "last seen"].map((h) => el("th", {scope: "col", text: h})))),
          el("tbody", {}, rows)))
        : notice("No source is sending to this universe.", "quiet"))
      : null,
    el("p", {class: "inline-counts"}, counts.map(([label, value]) =>
      el("span", {}, `${label} `, el("b", {text: count(value)})))));
}

function dropsCard(status) {
  const lines = [];
  const add = (protocol, drops, notOurs) => {
    if (typeof notOurs === "number") lines.push([`${protocol}: not for this bridge`, notOurs]);
    for (const [reason, n] of Object.entries(drops || {})) lines.push([`${protocol}: ${reason}`, n]);
  };
  add("sACN", status.sacn_dropped, status.sacn_not_ours);
  add("Art-Net", status.artnet_dropped, status.artnet_not_ours);
  return el("article", {class: "card"},
    el("h3", {text: "Dropped datagrams"}),
    el("table", {class: "counts"}, el("tbody", {}, lines.map(([label, n]) =>
      el("tr", {}, el("th", {scope: "row", text: label}), el("td", {class: "num", text: count(n)}))))),
    el("p", {class: "quiet"}, `ArtPoll received ${count(status.artpoll_received)}, replies ${count(status.artpollreply_sent)}, held ${count(status.artpoll_held)}`));
}

export function overviewView(main) {
  const blackoutBox = el("section", {class: "blackout-box control", "aria-label": "Blackout"});
  const ifaceList = el("div", {class: "cards"}, notice("Loading interfaces…", "quiet"));
  const universes = el("div", {class: "cards"});
  const drops = el("div", {class: "cards"});
  const bridgeLine = el("p", {class: "quiet"});
  main.append(
    el("h1", {text: "Overview"}),
    blackoutBox,
    el("section", {"aria-labelledby": "h-interfaces"}, el("h2", {id: "h-interfaces", text: "Interfaces"}), ifaceList),
    el("section", {"aria-labelledby": "h-universes"}, el("h2", {id: "h-universes", text: "Universes"}), bridgeLine, universes, drops));

  let cards = new Map();
  let refresh = 0;

  function renderBlackout() {
    clear(blackoutBox);
    if (!session.canControl) return;
    const on = session.blackout === true;
    const button = el("button", {type: "button", id: "blackout-button", class: on ? "" : "danger big",
      text: on ? "Release blackout" : "Blackout…"});
    button.addEventListener("click", async () => {
      if (!on && !(await confirmDialog("Blackout", "Send zeros on every output of every interface until the blackout is released?", "Blackout"))) return;
      button.disabled = true;
      try {
        setBlackoutState((await api.setBlackout(!on)).blackout);
      } catch (e) {
        blackoutBox.append(notice(`Blackout not changed: ${e.message}`, "error"));
      } finally {
        button.disabled = false;
      }
    });
    blackoutBox.append(
      el("p", {class: on ? "blackout-on" : "", text: on ? "Blackout is ON: every output sends zeros." :
        session.blackout === false ? "Blackout is off." : "Blackout state unknown."}),
      button);
  }

  async function loadInterfaces() {
    let list;
    try {
      list = (await api.interfaces()).interfaces || [];
    } catch (e) {
      if (!cards.size) clear(ifaceList).append(notice(`Interfaces not loaded: ${e.message}.`, "error"));
      return;
    }
    const ids = list.map((r) => String(r.id));
    if (ids.join("\n") !== [...cards.keys()].join("\n")) {
      cards = new Map();
      clear(ifaceList);
      for (const record of list) {
        const card = interfaceCard(record);
        cards.set(card.id, card);
        ifaceList.append(card.node);
      }
      if (!list.length) ifaceList.append(notice("The bridge drives no interface.", "quiet"));
      live.subscribe(ids, []);
    } else {
      for (const record of list) cards.get(String(record.id)).update(record);
    }
  }

  function showStatus(status) {
    if (!status || typeof status !== "object") return;
    setText(bridgeLine, `Bridge up ${Math.round((status.uptime_ms || 0) / 1000)} s, network ${status.local_address || "—"}` +
      (status.source_name ? `, source name "${status.source_name}"` : "") + (status.cid ? `, CID ${status.cid}` : ""));
    const list = status.universes || [];
    append(clear(universes), [list.length ? list.map(universeCard) : notice("No universe is mapped.", "quiet")]);
    clear(drops).append(dropsCard(status));
    const seen = new Set();
    for (const u of list) {
      const iface = u.interface;
      if (!iface || seen.has(String(iface.id))) continue;
      seen.add(String(iface.id));
      const card = cards.get(String(iface.id));
      if (card) card.setLive(iface);
    }
  }

  async function reload() {
    renderBlackout();
    await loadInterfaces();
    try {
      showStatus(await api.status());
    } catch (e) {
      if (!universes.firstChild) universes.append(notice(`Status not loaded: ${e.message}.`, "error"));
    }
  }

  const stopLive = live.listen((message) => {
    if (message.type === "status") showStatus(message.status);
    else if (message.type === "local") {
      const card = cards.get(String(message.interface));
      if (card && message.layer) card.setLocal(message.layer);
    }
  });
  const stopSession = onSessionChange(renderBlackout);
  // Counters that the status does not carry (replaced, overwritten, the layer).
  refresh = setInterval(() => live.isUp() && loadInterfaces(), 5000);
  reload();
  return {
    reload,
    unmount() {
      stopLive();
      stopSession();
      clearInterval(refresh);
    },
  };
}
