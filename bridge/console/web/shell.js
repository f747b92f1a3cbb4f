// What every page shares: the session (may this page change anything?), the
// blackout state, the in-page confirmation and the disconnected banner.
import {api} from "./api.js";
import {live} from "./live.js";
import {setText} from "./dom.js";

export const session = {canControl: false, version: "", known: false, blackout: null};
const changeListeners = new Set();

export function onSessionChange(listener) {
  changeListeners.add(listener);
  return () => changeListeners.delete(listener);
}

function changed() {
  document.body.classList.toggle("view-only", !session.canControl);
  const badge = document.getElementById("blackout-badge");
  badge.hidden = session.blackout !== true;
  setText(document.getElementById("version"), session.version ? `bridge ${session.version}` : "");
  for (const listener of [...changeListeners]) listener();
}

export async function loadSession() {
  try {
    const s = await api.session();
    session.canControl = s.can_control === true;
    session.version = typeof s.version === "string" ? s.version : "";
    session.known = true;
  } catch (e) {
    session.known = false;
  }
  try {
    session.blackout = (await api.blackout()).blackout === true;
  } catch (e) {
    // Unknown until the bridge answers.
  }
  changed();
}

export function setBlackoutState(on) {
  session.blackout = on === true;
  changed();
}

live.listen((message) => {
  if (message.type === "hello") {
    session.canControl = message.can_control === true;
    session.known = true;
    changed();
  } else if (message.type === "blackout") {
    setBlackoutState(message.on);
  }
});

// Resolves true when the person chose OK. An in-page dialog (not
// window.confirm), so the question is styled like the page and can be
// answered by keyboard, touch or a test's click.
export function confirmDialog(title, text, okLabel) {
  const dialog = document.getElementById("confirm");
  setText(document.getElementById("confirm-title"), title);
  setText(document.getElementById("confirm-text"), text);
  setText(document.getElementById("confirm-ok"), okLabel || "OK");
  dialog.returnValue = "";
  return new Promise((resolve) => {
    dialog.addEventListener("close", () => resolve(dialog.returnValue === "ok"), {once: true});
    dialog.showModal();
    document.getElementById("confirm-cancel").focus();
  });
}

// The banner and the link indicator follow the WebSocket.
export function startLinkIndicator() {
  const banner = document.getElementById("banner");
  const text = document.getElementById("banner-text");
  const state = document.getElementById("link-state");
  let ticker = 0;
  let everUp = false;
  const show = () => {
    const upNow = live.isUp();
    banner.hidden = upNow;
    state.className = `link-state ${upNow ? "up" : "down"}`;
    setText(state, upNow ? "live" : everUp || tried ? "disconnected" : "connecting…");
    if (!upNow) {
      const wait = Math.max(0, Math.ceil((live.retryAt() - Date.now()) / 1000));
      setText(text, `No connection to the bridge: what this page shows may be old, and faders send nothing.` +
        (live.retryAt() ? ` Trying again in ${wait} s.` : " Connecting…"));
    }
  };
  let tried = false;
  live.listen((message) => {
    if (message.type === "link" || message.type === "retry") {
      if (message.type === "link" && message.up) everUp = true;
      if (message.type === "retry") tried = true;
      show();
    }
  });
  document.getElementById("banner-retry").addEventListener("click", () => live.retryNow());
  clearInterval(ticker);
  ticker = setInterval(show, 1000);
  // Until the first attempt has had a moment, say "connecting" without the banner.
  banner.hidden = true;
  setTimeout(show, 1500);
}
