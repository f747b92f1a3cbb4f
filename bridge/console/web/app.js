// The console's page: one document, hash routes, each page a view that is
// mounted into <main> and unmounted when the route changes.
//   #/                overview       #/interface/ID   slots of one interface
//   #/faders/ID       faders         #/network        what is seen on the network
//   #/shows           the shows and snapshots
import {takeTokenFromAddress} from "./api.js";
import {live} from "./live.js";
import {loadSession, session, startLinkIndicator} from "./shell.js";
import {clear, el} from "./dom.js";
import {overviewView} from "./overview.js";
import {interfaceView} from "./interface.js";
import {fadersView} from "./faders.js";
import {networkView} from "./network.js";
import {showsView} from "./shows.js";

const routes = [
  {pattern: /^#?\/?$/, nav: "overview", view: overviewView},
  {pattern: /^#\/interface\/([^/]+)$/, nav: "", view: interfaceView},
  {pattern: /^#\/faders\/([^/]+)$/, nav: "", view: fadersView},
  {pattern: /^#\/network$/, nav: "network", view: networkView},
  {pattern: /^#\/shows$/, nav: "shows", view: showsView},
];

let current = null;

function route() {
  const main = document.getElementById("main");
  if (current) current.unmount();
  current = null;
  clear(main);
  const hash = location.hash || "#/";
  for (const r of routes) {
    const match = r.pattern.exec(hash);
    if (!match) continue;
    let id = "";
    try {
      id = match[1] === undefined ? "" : decodeURIComponent(match[1]);
    } catch (e) {
      break;
    }
    for (const link of document.querySelectorAll("[data-nav]")) {
      if (link.dataset.nav === r.nav) link.setAttribute("aria-current", "page");
      else link.removeAttribute("aria-current");
    }
    current = r.view(main, id);
    return;
  }
  main.append(el("h1", {text: "Not found"}), el("p", {}, "No page here. ", el("a", {href: "#/", text: "Overview"})));
}

function start() {
  takeTokenFromAddress();
  startLinkIndicator();
  window.addEventListener("hashchange", () => {
    route();
    document.getElementById("main").focus({preventScroll: true});
  });
  // A connection made again may have missed changes, and a first one after
  // a start without the bridge finds a page that loaded nothing: either way
  // the view loads again.
  let wasUp = false;
  let loadedAtStart = false;
  live.listen((message) => {
    if (message.type !== "link" || !message.up) return;
    if (wasUp || !loadedAtStart) loadSession().then(() => current && current.reload && current.reload());
    wasUp = true;
  });
  loadSession().then(() => {
    loadedAtStart = session.known;
    route();
    live.start();
  });
}

start();
