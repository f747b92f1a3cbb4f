// One direction of an interface's frames (output or input): the 512 slots as
// a grid of numbers and as a bar plot on a canvas. Slots that changed are
// marked for a moment. Frames come whole or as changes ([slot, value], slot
// numbers from 1).
import {el, setText} from "./dom.js";

const SLOTS = 512;
const MARK_MS = 700;

export function slotPanel(title, kind) {
  const values = new Uint8Array(SLOTS);
  const markedAt = new Float64Array(SLOTS);
  let size = 0;
  let startCode = null;
  let drawQueued = false;

  const canvas = el("canvas", {class: "plot", height: 120, "aria-hidden": "true"});
  const cells = [];
  const grid = el("div", {class: "grid", role: "table", "aria-label": `${title} slot values`});
  for (let row = 0; row < SLOTS / 16; row++) {
    const rowNode = el("div", {class: "grid-row", role: "row"},
      el("span", {class: "grid-head", role: "rowheader", text: row * 16 + 1}));
    for (let i = 0; i < 16; i++) {
      const slot = row * 16 + i + 1;
      const cell = el("span", {class: "cell absent", role: "cell", title: `slot ${slot}`, text: "·"});
      cells.push(cell);
      rowNode.append(cell);
    }
    grid.append(rowNode);
  }
  const info = el("span", {class: "quiet"});
  const rate = el("span", {class: "quiet"});
  const empty = el("p", {class: "notice quiet", hidden: true});
  const node = el("section", {class: `card slots ${kind}`, "aria-label": title},
    el("h2", {}, title, " ", info, " ", rate), empty, canvas, grid);

  function showInfo() {
    setText(info, startCode === null ? "" : `start code ${startCode}, ${size} slots`);
  }
  function setCell(i, value, mark, now) {
    values[i] = value;
    const cell = cells[i];
    setText(cell, value);
    if (mark) {
      markedAt[i] = now;
      cell.classList.add("changed");
    }
  }
  function setSize(n) {
    const next = Math.max(0, Math.min(SLOTS, n | 0));
    for (let i = 0; i < SLOTS; i++) {
      const absent = i >= next;
      if (cells[i].classList.contains("absent") !== absent) {
        cells[i].classList.toggle("absent", absent);
        if (absent) setText(cells[i], "·");
      }
    }
    size = next;
  }
  function queueDraw() {
    if (drawQueued) return;
    drawQueued = true;
    requestAnimationFrame(draw);
  }
  function draw() {
    drawQueued = false;
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
    const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    const ctx = canvas.getContext("2d");
    const style = getComputedStyle(node);
    ctx.fillStyle = style.getPropertyValue("--plot-bg").trim() || "#111";
    ctx.fillRect(0, 0, width, height);
    const bar = width / SLOTS;
    const now = performance.now();
    ctx.fillStyle = style.getPropertyValue("--plot-bar").trim() || "#c90";
    const hot = style.getPropertyValue("--plot-hot").trim() || "#fff";
    for (let i = 0; i < size; i++) {
      const h = (values[i] / 255) * height;
      if (h <= 0) continue;
      if (now - markedAt[i] < MARK_MS) {
        ctx.save();
        ctx.fillStyle = hot;
        ctx.fillRect(i * bar, height - h, Math.max(1, bar), h);
        ctx.restore();
      } else {
        ctx.fillRect(i * bar, height - h, Math.max(1, bar), h);
      }
    }
  }

  return {
    node,
    // A full frame (REST or the first live one); marks nothing.
    full(frame) {
      empty.hidden = true;
      const slots = Array.isArray(frame.slots) ? frame.slots : [];
      startCode = typeof frame.start_code === "number" ? frame.start_code : 0;
      setSize(typeof frame.size === "number" ? frame.size : slots.length);
      for (let i = 0; i < size; i++) setCell(i, (slots[i] | 0) & 255, false, 0);
      showInfo();
      queueDraw();
    },
    changes(frame) {
      const now = performance.now();
      if (typeof frame.start_code === "number") startCode = frame.start_code;
      if (typeof frame.size === "number" && frame.size !== size) setSize(frame.size);
      for (const change of frame.changes || []) {
        const slot = change[0] | 0;
        if (slot >= 1 && slot <= SLOTS) setCell(slot - 1, (change[1] | 0) & 255, true, now);
      }
      showInfo();
      queueDraw();
    },
    none(text) {
      setSize(0);
      startCode = null;
      showInfo();
      empty.hidden = false;
      setText(empty, text);
      queueDraw();
    },
    setRate(text) {
      setText(rate, text);
    },
    // Called a few times a second: marks older than MARK_MS go.
    age() {
      const now = performance.now();
      let any = false;
      for (let i = 0; i < SLOTS; i++) {
        if (markedAt[i] && now - markedAt[i] >= MARK_MS) {
          markedAt[i] = 0;
          cells[i].classList.remove("changed");
          any = true;
        }
      }
      if (any) queueDraw();
    },
    redraw: queueDraw,
  };
}
