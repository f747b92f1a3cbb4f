// One vertical fader, 0-255: a track moved by pointer (mouse, pen or touch
// alike), by keys (arrows 1, PageUp/PageDown 16, Home 0, End 255) and a number
// field where the value is typed exactly (taken on Enter or when the field is
// left). onMove(value) is called only for what a person did; set() moves it
// without calling onMove.
import {el, setText} from "./dom.js";

const MAX = 255;
const PAGE = 16;

export function fader({label, name, kind, onMove}) {
  let value = 0;
  const fill = el("div", {class: "fill"});
  const thumb = el("div", {class: "thumb"});
  const track = el("div", {class: "track", role: "slider", tabindex: 0, "aria-label": name,
    "aria-orientation": "vertical", "aria-valuemin": 0, "aria-valuemax": MAX, "aria-valuenow": 0}, fill, thumb);
  const field = el("input", {class: "fader-value", type: "number", min: 0, max: MAX, step: 1,
    inputmode: "numeric", "aria-label": `${name} value`});
  const head = el("div", {class: "fader-label", text: label});
  const mark = el("div", {class: "fader-mark"});
  const node = el("div", {class: `fader ${kind || ""}`}, head, track, field, mark);

  function show() {
    // The thumb stays inside the track: its centre runs from half its
    // height above the bottom to half its height below the top.
    const ratio = value / MAX;
    fill.style.height = `calc((100% - var(--thumb)) * ${ratio} + var(--thumb) / 2)`;
    thumb.style.bottom = `calc((100% - var(--thumb)) * ${ratio})`;
    track.setAttribute("aria-valuenow", String(value));
    if (document.activeElement !== field) field.value = String(value);
  }
  function move(next) {
    const v = Math.max(0, Math.min(MAX, Math.round(next)));
    if (v === value) return;
    value = v;
    show();
    onMove(value);
  }
  function fromPointer(event) {
    const rect = track.getBoundingClientRect();
    const inset = thumb.offsetHeight / 2 || 0;
    const span = rect.height - 2 * inset;
    if (span <= 0) return;
    const ratio = 1 - (event.clientY - rect.top - inset) / span;
    move(Math.max(0, Math.min(1, ratio)) * MAX);
  }

  track.addEventListener("pointerdown", (event) => {
    if (event.button !== 0 || node.closest(".locked")) return;
    event.preventDefault();
    track.setPointerCapture(event.pointerId);
    track.classList.add("active");
    track.focus({preventScroll: true});
    fromPointer(event);
  });
  track.addEventListener("pointermove", (event) => {
    if (track.hasPointerCapture(event.pointerId)) fromPointer(event);
  });
  const end = (event) => {
    if (track.hasPointerCapture(event.pointerId)) track.releasePointerCapture(event.pointerId);
    track.classList.remove("active");
  };
  track.addEventListener("pointerup", end);
  track.addEventListener("pointercancel", end);
  track.addEventListener("keydown", (event) => {
    if (node.closest(".locked")) return;
    const steps = {ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1, PageUp: PAGE, PageDown: -PAGE};
    if (event.key in steps) move(value + steps[event.key]);
    else if (event.key === "Home") move(0);
    else if (event.key === "End") move(MAX);
    else return;
    event.preventDefault();
  });

  function takeField() {
    const text = field.value.trim();
    const typed = /^\d{1,3}$/.test(text) ? Number(text) : NaN;
    if (node.closest(".locked") || !(typed >= 0 && typed <= MAX)) {
      field.classList.toggle("invalid", text !== "" && !node.closest(".locked"));
      field.value = String(value);
      return;
    }
    field.classList.remove("invalid");
    if (typed === value) return;
    value = typed;
    show();
    onMove(value);
  }
  field.addEventListener("change", takeField);
  field.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      takeField();
    } else if (event.key === "Escape") {
      field.value = String(value);
      field.classList.remove("invalid");
    }
  });
  field.addEventListener("blur", () => {
    if (!field.classList.contains("invalid")) field.value = String(value);
  });

  show();
  return {
    node,
    get value() {
      return value;
    },
    set(v) {
      value = Math.max(0, Math.min(MAX, v | 0));
      show();
    },
    setLabel(text, accessibleName) {
      setText(head, text);
      track.setAttribute("aria-label", accessibleName);
      field.setAttribute("aria-label", `${accessibleName} value`);
    },
    setMark(text, title) {
      setText(mark, text);
      mark.title = title || "";
    },
    setTouched(on) {
      node.classList.toggle("touched", on);
    },
  };
}
