// Building the page's elements. Text from the network (source names, serials,
// paths, error messages) only ever goes in as textContent, so nothing it
// holds can become markup.

// el("div", {class: "x", onclick: f}, child, "text", [more]) -> Element
export function el(tag, props, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith("on") && typeof value === "function") {
      node.addEventListener(key.slice(2), value);
    } else if (key === "class") {
      node.className = value;
    } else if (key === "text") {
      node.textContent = String(value);
    } else if (key === "dataset") {
      Object.assign(node.dataset, value);
    } else if (key in node && typeof value !== "string") {
      node[key] = value;
    } else {
      node.setAttribute(key, value === true ? "" : String(value));
    }
  }
  append(node, children);
  return node;
}

export function append(node, children) {
  for (const child of children.flat(Infinity)) {
    if (child === undefined || child === null || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

export function clear(node) {
  while (node.firstChild) node.removeChild(node.firstChild);
  return node;
}

export function setText(node, text) {
  const value = String(text);
  if (node.textContent !== value) node.textContent = value;
}

// A definition list of [label, value] pairs; values may be nodes.
export function facts(pairs) {
  return el("dl", {class: "facts"},
    pairs.map(([label, value]) => [el("dt", {text: label}), el("dd", {}, value)]));
}

export function mappingText(mapping) {
  if (!mapping) return "none";
  const protocol = mapping.protocol === "sacn" ? "sACN" : mapping.protocol === "artnet" ? "Art-Net" : String(mapping.protocol);
  return `${protocol} ${mapping.universe}`;
}

export function ageText(ms) {
  if (typeof ms !== "number" || !isFinite(ms)) return "—";
  if (ms < 1000) return `${Math.round(ms)} ms ago`;
  if (ms < 120000) return `${(ms / 1000).toFixed(1)} s ago`;
  return `${Math.round(ms / 60000)} min ago`;
}

export function count(n) {
  return typeof n === "number" ? n.toLocaleString("en-US") : "—";
}

export function stateBadge(state) {
  return el("span", {class: `badge state-${/^[a-z]+$/.test(state) ? state : "unknown"}`, text: state || "unknown"});
}

export function notice(text, kind) {
  return el("p", {class: `notice ${kind || ""}`, text});
}
