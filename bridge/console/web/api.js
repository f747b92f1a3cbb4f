// REST calls to the bridge. A token given in the page's address (?token=T)
// is sent as a bearer token and taken out of the address bar, so it is not
// left in the history or on a screenshot; the server's cookie carries it on
// later loads and on the WebSocket.

let token = "";

export function takeTokenFromAddress() {
  const params = new URLSearchParams(location.search);
  const given = params.get("token");
  if (given === null) return;
  token = given;
  params.delete("token");
  const rest = params.toString();
  history.replaceState(null, "", location.pathname + (rest ? `?${rest}` : "") + location.hash);
}

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

async function request(method, path, body) {
  const headers = {"Accept": "application/json"};
  if (token) headers["Authorization"] = `Bearer ${token}`;
  const init = {method, headers, credentials: "same-origin", cache: "no-store"};
  if (body !== undefined) {
    headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch (e) {
    throw new ApiError(0, "the bridge cannot be reached");
  }
  let data = null;
  try {
    data = await response.json();
  } catch (e) {
    data = null;
  }
  if (!response.ok) {
    const reason = data && typeof data.error === "string" ? data.error : `HTTP ${response.status}`;
    throw new ApiError(response.status, reason);
  }
  return data;
}

const path = (id) => `/api/interfaces/${encodeURIComponent(id)}`;

export const api = {
  session: () => request("GET", "/api/session"),
  status: () => request("GET", "/api/status"),
  interfaces: () => request("GET", "/api/interfaces"),
  iface: (id) => request("GET", path(id)),
  output: (id) => request("GET", `${path(id)}/output`),
  input: (id) => request("GET", `${path(id)}/input`),
  local: (id) => request("GET", `${path(id)}/local`),
  setLocal: (id, mode, slots) => request("PUT", `${path(id)}/local`, {mode, slots}),
  release: (id, slots) => request("DELETE", `${path(id)}/local`, slots ? {slots} : undefined),
  blackout: () => request("GET", "/api/blackout"),
  setBlackout: (on) => request("POST", "/api/blackout", {on}),
  network: () => request("GET", "/api/network"),
  shows: () => request("GET", "/api/shows"),
  playShow: (name) => request("POST", `/api/shows/${encodeURIComponent(name)}/play`, {}),
  stopShow: (name) => request("POST", `/api/shows/${encodeURIComponent(name)}/stop`),
  snapshots: () => request("GET", "/api/snapshots"),
  takeSnapshot: (name, id) => request("POST", "/api/snapshots", {name, interface: id}),
  playSnapshot: (name, id) => request("POST", `/api/snapshots/${encodeURIComponent(name)}/play`, {interface: id, mode: "park"}),
};
