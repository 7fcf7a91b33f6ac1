// The document viewer: one PDF held by the core, drawn page by page with the PDF renderer in its
// worker. The page asks the core for the bytes by key and never sees an address for them.
import * as pdfjs from "./vendor/pdfjs/pdf.min.mjs";

pdfjs.GlobalWorkerOptions.workerSrc = "vendor/pdfjs/pdf.worker.min.mjs";

const ZOOM_STEPS = [0.5, 0.67, 0.8, 1, 1.25, 1.5, 2, 3];
const ZOOM_MIN = 0.5;
const ZOOM_MAX = 3;
const RESIZE_WAIT_MS = 160;

const $ = (id) => document.getElementById(id);
const titleEl = $("title");
const pager = $("pager");
const pageCount = $("pagecount");
const outBtn = $("out");
const zoomEl = $("zoom");
const inBtn = $("in");
const saveBtn = $("save");
const closeBtn = $("close");
const said = $("said");
const pagesEl = $("pages");
const stateEl = $("state");

let doc = null;
let zoom = 1;
let drawing = false;

function invoke(command, args) {
  const bridge = window.__corvantis;
  if (!bridge) return Promise.reject(new Error("no bridge"));
  try {
    return Promise.resolve(bridge.invoke(command, args ?? {}));
  } catch (failure) {
    return Promise.reject(failure);
  }
}

function say(text, failed) {
  said.textContent = text;
  said.hidden = text === "";
  said.classList.toggle("bad", !!failed);
}

function showState(text) {
  stateEl.textContent = text;
  if (stateEl.parentNode !== pagesEl) pagesEl.replaceChildren(stateEl);
}

function failureText(failure) {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  try {
    return JSON.stringify(failure);
  } catch {
    return String(failure);
  }
}

function typeOf(value) {
  if (value === null) return "null";
  if (Array.isArray(value)) return "array";
  return typeof value;
}

/** The answer of viewer_doc as bytes: an array buffer, a typed array view or an array of numbers. */
function asBytes(answer) {
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  if (Array.isArray(answer) && answer.every((n) => typeof n === "number")) return Uint8Array.from(answer);
  throw new Error("the document came back as " + typeOf(answer));
}

function lostDocument(failure) {
  showState("This document is no longer open. Close this window and open it again from your list.");
  saveBtn.disabled = true;
  console.error("[viewer] " + failureText(failure));
}

function roomNow() {
  return Math.max(240, pagesEl.clientWidth - 32);
}

async function draw() {
  if (!doc || drawing) return;
  const drawn = { zoom, room: roomNow() };
  drawing = true;
  try {
    const ratio = Math.min(2, window.devicePixelRatio || 1);
    const canvases = [];
    for (let n = 1; n <= doc.numPages; n++) {
      const page = await doc.getPage(n);
      const natural = page.getViewport({ scale: 1 });
      const viewport = page.getViewport({ scale: (drawn.room / natural.width) * drawn.zoom });
      const canvas = document.createElement("canvas");
      canvas.width = Math.floor(viewport.width * ratio);
      canvas.height = Math.floor(viewport.height * ratio);
      canvas.style.width = Math.floor(viewport.width) + "px";
      canvas.style.height = Math.floor(viewport.height) + "px";
      canvas.setAttribute("role", "img");
      canvas.setAttribute("aria-label", "Page " + n + " of " + doc.numPages);
      await page.render({
        canvas,
        viewport,
        transform: ratio !== 1 ? [ratio, 0, 0, ratio, 0, 0] : null,
      }).promise;
      canvases.push(canvas);
    }
    pagesEl.replaceChildren(...canvases);
  } finally {
    drawing = false;
  }
  // A zoom or resize asked for while this drawing ran was dropped; the pages must still end up at
  // the zoom the label shows, so one more drawing follows when the request changed meanwhile.
  if (drawn.zoom !== zoom || drawn.room !== roomNow()) await draw();
}

function setZoom(next) {
  next = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, next));
  if (next === zoom) return;
  zoom = next;
  zoomEl.textContent = Math.round(zoom * 100) + "%";
  outBtn.disabled = zoom <= ZOOM_MIN;
  inBtn.disabled = zoom >= ZOOM_MAX;
  draw().catch(lostDocument);
}

function zoomIn() {
  const step = ZOOM_STEPS.find((s) => s > zoom);
  if (step !== undefined) setZoom(step);
}

function zoomOut() {
  const below = ZOOM_STEPS.filter((s) => s < zoom);
  if (below.length > 0) setZoom(below[below.length - 1]);
}

async function saveCopy() {
  saveBtn.disabled = true;
  say("", false);
  try {
    const name = await invoke("viewer_save_copy", {});
    say("Saved to your downloads as " + name + ".", false);
  } catch (failure) {
    say(typeof failure === "string" ? failure : "We could not save a copy of this document.", true);
  } finally {
    saveBtn.disabled = false;
  }
}

function setWindowTitle(text) {
  const bridge = window.__corvantis;
  if (!bridge || typeof bridge.setTitle !== "function") return;
  try {
    Promise.resolve(bridge.setTitle(text)).catch((failure) => console.error("[viewer] " + failureText(failure)));
  } catch (failure) {
    console.error("[viewer] " + failureText(failure));
  }
}

function closeViewer() {
  invoke("viewer_close", {}).catch((failure) => console.error("[viewer] " + failureText(failure)));
}

async function open() {
  const query = new URLSearchParams(location.search);
  const title = query.get("title") || "Document";
  titleEl.textContent = title;
  document.title = title + " — Corvantis";
  // The window is reused for the next document: its title follows each page it shows.
  setWindowTitle(document.title);
  const key = query.get("k") ?? "";
  if (key === "") {
    showState("This window was opened without a document. Close it and try again from the list.");
    saveBtn.disabled = true;
    return;
  }
  try {
    const data = asBytes(await invoke("viewer_doc", { key }));
    doc = await pdfjs.getDocument({
      data,
      standardFontDataUrl: "vendor/pdfjs/standard_fonts/",
      useSystemFonts: false,
      isEvalSupported: false,
      useWasm: false,
      disableRange: true,
      disableStream: true,
      disableAutoFetch: true,
    }).promise;
    pageCount.textContent = doc.numPages === 1 ? "1 page" : doc.numPages + " pages";
    pager.hidden = false;
    zoomEl.textContent = Math.round(zoom * 100) + "%";
    await draw();
    pagesEl.focus({ preventScroll: true });
  } catch (failure) {
    lostDocument(failure);
  }
}

outBtn.addEventListener("click", zoomOut);
inBtn.addEventListener("click", zoomIn);
saveBtn.addEventListener("click", () => void saveCopy());
closeBtn.addEventListener("click", closeViewer);

document.addEventListener("keydown", (e) => {
  if (e.key === "Escape") {
    closeViewer();
    return;
  }
  if (!(e.ctrlKey || e.metaKey)) return;
  const key = e.key.toLowerCase();
  if (key === "s") {
    e.preventDefault();
    saveBtn.click();
  } else if (key === "+" || key === "=") {
    e.preventDefault();
    inBtn.click();
  } else if (key === "-") {
    e.preventDefault();
    outBtn.click();
  }
});

let resizeTimer = null;
window.addEventListener("resize", () => {
  if (resizeTimer !== null) clearTimeout(resizeTimer);
  resizeTimer = setTimeout(() => {
    resizeTimer = null;
    draw().catch(lostDocument);
  }, RESIZE_WAIT_MS);
});

void open();
