// What is seen on the network: every sACN source and every Art-Net sender,
// loaded again every two seconds while the page is open.
import {api} from "./api.js";
import {live} from "./live.js";
import {el, clear, ageText, notice} from "./dom.js";

function table(headers, rows, empty) {
  if (!rows.length) return notice(empty, "quiet");
  return el("div", {class: "scroll"}, el("table", {class: "sources"},
    el("thead", {}, el("tr", {}, headers.map((h) => el("th", {scope: "col", text: h})))),
    el("tbody", {}, rows.map((cells) => el("tr", {}, cells.map(([text, cls], i) =>
      el("td", {class: cls || "", "data-label": headers[i], text})))))));
}

const list = (universes) => (Array.isArray(universes) ? universes.map(String).join(", ") : "—");

export function networkView(main) {
  const sacn = el("div", {}, notice("Loading…", "quiet"));
  const artnet = el("div");
  main.append(
    el("h1", {text: "Network"}),
    el("section", {class: "card", "aria-labelledby": "h-sacn"}, el("h2", {id: "h-sacn", text: "sACN sources"}), sacn),
    el("section", {class: "card", "aria-labelledby": "h-artnet"}, el("h2", {id: "h-artnet", text: "Art-Net senders"}), artnet));

  async function reload() {
    let seen;
    try {
      seen = await api.network();
    } catch (e) {
      clear(sacn).append(notice(`Not loaded: ${e.message}.`, "error"));
      clear(artnet);
      return;
    }
    clear(sacn).append(table(["name", "CID", "IP", "universes", "last seen"],
      (seen.sacn_sources || []).map((s) => [[String(s.name ?? "")], [String(s.cid ?? ""), "mono"], [String(s.ip ?? ""), "mono"],
        [list(s.universes)], [ageText(s.last_seen_ms), "num"]]),
      "No sACN source seen."));
    clear(artnet).append(table(["IP", "universes", "last seen"],
      (seen.artnet_senders || []).map((s) => [[String(s.ip ?? ""), "mono"], [list(s.universes)], [ageText(s.last_seen_ms), "num"]]),
      "No Art-Net sender seen."));
  }
  live.subscribe([], []);
  const timer = setInterval(() => live.isUp() && reload(), 2000);
  reload();
  return {
    reload,
    unmount() {
      clearInterval(timer);
    },
  };
}
