// The bridge's shows and snapshots: each show with where it plays, its place
// and priority, started and stopped here; the snapshots of the state folder,
// and one taken of an interface's output. Loaded again every second while
// the page is open. A snapshot parks on the interface chosen beside "Take"
// and is released there.
import {api} from "./api.js";
import {live} from "./live.js";
import {session} from "./shell.js";
import {el, clear, notice} from "./dom.js";

const seconds = (s) => (typeof s === "number" ? `${s.toFixed(1)} s` : "—");

function stateText(show) {
  if (!show.playing) return "stopped";
  return `playing ${seconds(show.position_s)} of ${seconds(show.length_s)} (${show.started_by || "?"})`;
}

function showRow(show, act) {
  const buttons = el("span", {class: "row control"});
  if (session.canControl) {
    const play = el("button", {type: "button", "data-show-play": show.name, text: show.playing ? "Restart" : "Play"});
    play.addEventListener("click", () => act(play, () => api.playShow(show.name)));
    buttons.append(play);
    if (show.playing) {
      const stop = el("button", {type: "button", class: "danger", "data-show-stop": show.name, text: "Stop"});
      stop.addEventListener("click", () => act(stop, () => api.stopShow(show.name)));
      buttons.append(stop);
    }
  }
  const cells = [
    ["name", String(show.name ?? "")],
    ["universes", (show.universes || []).join(", ") || "—"],
    ["plays to", (show.plays_to || []).join(", ") || "no interface"],
    ["state", stateText(show)],
    ["priority", String(show.priority ?? ""), "num"],
    ["loop", show.loop ? "yes" : "no"],
    ["trigger", show.trigger || "—"],
  ];
  return el("tr", {"data-show": show.name},
    cells.map(([label, text, cls]) => el("td", {"data-label": label, class: cls || "", text})),
    el("td", {"data-label": ""}, buttons));
}

export function showsView(main) {
  const shows = el("div", {}, notice("Loading…", "quiet"));
  const snapshots = el("div");
  const message = el("p", {role: "status", "aria-live": "polite"});
  const name = el("input", {id: "snapshot-name", type: "text", maxlength: "64", placeholder: "name", "aria-label": "Snapshot name"});
  const from = el("select", {id: "snapshot-interface", "aria-label": "Interface"});
  const take = el("button", {type: "button", id: "snapshot-take", text: "Take snapshot"});
  main.append(
    el("h1", {text: "Shows"}),
    message,
    el("section", {class: "card", "aria-labelledby": "h-shows"}, el("h2", {id: "h-shows", text: "Shows"}), shows),
    el("section", {class: "card", "aria-labelledby": "h-snapshots"}, el("h2", {id: "h-snapshots", text: "Snapshots"}),
      el("div", {class: "row control"}, name, from, take), snapshots));

  async function act(button, call) {
    button.disabled = true;
    try {
      await call();
      message.textContent = "";
    } catch (e) {
      message.textContent = `Not done: ${e.message}.`;
    } finally {
      button.disabled = false;
    }
    reload();
  }
  take.addEventListener("click", () => act(take, () => api.takeSnapshot(name.value.trim(), from.value)));
  const release = el("button", {type: "button", id: "snapshot-release", text: "Release"});
  release.addEventListener("click", () => act(release, () => api.release(from.value)));
  take.after(release);

  // A snapshot, and (with control) a button that parks it on the chosen
  // interface: its slots held there over the network until released.
  function snapshotItem(s) {
    const item = el("li", {"data-snapshot": s.name},
      el("span", {class: "mono", text: String(s.name)}), " ",
      el("span", {class: "quiet", text: s.error ? `(${s.error})` : `${s.interface || "—"}, ${s.taken || "time not known"} `}));
    if (session.canControl && !s.error) {
      const park = el("button", {type: "button", class: "control", "data-snapshot-park": s.name, text: "Park"});
      park.addEventListener("click", () => act(park, () => api.playSnapshot(s.name, from.value)));
      item.append(park);
    }
    return item;
  }

  // The rows stay while what they show stays: a playing show's place is
  // written into its row, so a button a person has reached (by keyboard or
  // touch) is not taken from under them every second.
  let shape = "";
  let rows = new Map();
  let snapshotsShown = "";
  function renderShows(list) {
    const now = JSON.stringify(list.map((s) => [s.name, s.playing, s.priority, s.loop, s.trigger, s.universes, s.plays_to,
      s.started_by]));
    if (now === shape) {
      for (const s of list) {
        const cell = rows.get(s.name)?.querySelector('[data-label="state"]');
        if (cell && cell.textContent !== stateText(s)) cell.textContent = stateText(s);
      }
      return;
    }
    shape = now;
    rows = new Map(list.map((s) => [s.name, showRow(s, act)]));
    clear(shows).append(list.length ? el("div", {class: "scroll"}, el("table", {class: "sources"},
      el("thead", {}, el("tr", {}, ["name", "universes", "plays to", "state", "priority", "loop", "trigger", ""].map((h) =>
        el("th", {scope: "col", text: h})))),
      el("tbody", {}, [...rows.values()]))) : notice("The bridge has read no show.", "quiet"));
  }

  async function reload() {
    try {
      renderShows((await api.shows()).shows || []);
    } catch (e) {
      shape = "";
      clear(shows).append(notice(`Not loaded: ${e.message}.`, "error"));
    }
    try {
      const list = (await api.snapshots()).snapshots || [];
      const now = JSON.stringify(list);
      if (now !== snapshotsShown) {
        snapshotsShown = now;
        clear(snapshots).append(list.length ? el("ul", {class: "plain"}, list.map(snapshotItem)) :
          notice("No snapshot in the state folder.", "quiet"));
      }
    } catch (e) {
      snapshotsShown = "";
      clear(snapshots).append(notice(`Not loaded: ${e.message}.`, "error"));
    }
  }
  async function loadInterfaces() {
    try {
      const ids = ((await api.interfaces()).interfaces || []).map((r) => String(r.id));
      clear(from).append(...ids.map((id) => el("option", {value: id, text: id})));
    } catch (e) {
      // The list stays as it was.
    }
  }
  live.subscribe([], []);
  const timer = setInterval(() => live.isUp() && reload(), 1000);
  loadInterfaces();
  reload();
  return {
    reload() {
      loadInterfaces();
      reload();
    },
    unmount() {
      clearInterval(timer);
    },
  };
}
