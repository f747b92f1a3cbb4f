// The one WebSocket to /api/live: opened at start, opened again with a
// growing pause (0.5 s doubling to 10 s, a little jitter) whenever it drops.
// The page's current subscription is sent again on every new connection.
// Listeners get every message from the server, plus {type: "link", up: bool}
// when the connection comes or goes.

const MIN_DELAY_MS = 500;
const MAX_DELAY_MS = 10000;

let socket = null;
let delay = MIN_DELAY_MS;
let retryTimer = 0;
let retryAt = 0;
let up = false;
let subscription = {type: "subscribe", interfaces: [], frames: []};
const listeners = new Set();

function emit(message) {
  for (const listener of [...listeners]) {
    try {
      listener(message);
    } catch (e) {
      console.error(e);
    }
  }
}

function setUp(value) {
  if (up === value) return;
  up = value;
  emit({type: "link", up});
}

function scheduleRetry() {
  clearTimeout(retryTimer);
  const wait = Math.min(delay, MAX_DELAY_MS) * (0.85 + Math.random() * 0.3);
  delay = Math.min(delay * 2, MAX_DELAY_MS);
  retryAt = Date.now() + wait;
  retryTimer = setTimeout(connect, wait);
  emit({type: "retry", at: retryAt});
}

function connect() {
  clearTimeout(retryTimer);
  retryTimer = 0;
  retryAt = 0;
  if (socket) return;
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  let ws;
  try {
    ws = new WebSocket(`${scheme}//${location.host}/api/live`);
  } catch (e) {
    scheduleRetry();
    return;
  }
  socket = ws;
  ws.addEventListener("open", () => {
    ws.send(JSON.stringify(subscription));
  });
  ws.addEventListener("message", (event) => {
    let message;
    try {
      message = JSON.parse(event.data);
    } catch (e) {
      return;
    }
    if (!message || typeof message.type !== "string") return;
    if (message.type === "hello") {
      delay = MIN_DELAY_MS;
      setUp(true);
    }
    emit(message);
  });
  ws.addEventListener("close", () => {
    if (socket !== ws) return;
    socket = null;
    setUp(false);
    scheduleRetry();
  });
  // An error is always followed by close, which does the rest.
  ws.addEventListener("error", () => {});
}

export const live = {
  start() {
    connect();
  },
  retryNow() {
    delay = MIN_DELAY_MS;
    connect();
  },
  isUp: () => up,
  retryAt: () => retryAt,
  listen(listener) {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
  subscribe(interfaces, frames) {
    subscription = {type: "subscribe", interfaces: interfaces.map(String), frames};
    this.send(subscription);
  },
  // False when there is no open connection: the message is not kept.
  send(message) {
    if (!socket || socket.readyState !== WebSocket.OPEN) return false;
    socket.send(JSON.stringify(message));
    return true;
  },
};
