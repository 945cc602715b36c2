// The page's side of a session: draws the cells the program sends, sends the keys pressed.
"use strict";

const ROWS = 25;
const COLS = 80;

// The PC key code of a keydown, or 0 when the program has no use for the key and the
// browser keeps it. Exported for the tests through window.qvKeyFor.
function keyFor(e) {
  const ctrl = e.ctrlKey, alt = e.altKey, shift = e.shiftKey;
  const altGraph = e.getModifierState && e.getModifierState("AltGraph");
  switch (e.code) {
    case "NumpadAdd": return 0x4E2B;
    case "NumpadSubtract": return 0x4A2D;
    case "NumpadMultiply": return 0x372A;
    case "NumpadEnter": return 0x1C0D;
  }
  const fkey = /^F([1-9]|10)$/.exec(e.key);
  if (fkey) {
    const n = Number(fkey[1]);
    if (alt) return (0x67 + n) << 8;
    if (ctrl) return (0x5D + n) << 8;
    if (shift) return (0x53 + n) << 8;
    return (0x3A + n) << 8;
  }
  const named = {
    ArrowLeft: [0x4B00, 0x7300], ArrowRight: [0x4D00, 0x7400],
    ArrowUp: [0x4800, 0x8D00], ArrowDown: [0x5000, 0x9100],
    Home: [0x4700, 0x7700], End: [0x4F00, 0x7500],
    PageUp: [0x4900, 0x8400], PageDown: [0x5100, 0x7600],
    Insert: [0x5200, 0x9200], Delete: [0x5300, 0x9300],
    Backspace: [0x0E08, 0x0E7F], Enter: [0x1C0D, 0x1C0A], Escape: [0x011B, 0x011B],
  };
  if (named[e.key]) return named[e.key][ctrl ? 1 : 0];
  if (e.key === "Tab") return shift ? 0x0F00 : 0x0F09;
  if ((ctrl || alt) && !altGraph) return 0;
  if ([...e.key].length !== 1) return 0;
  const cp = e.key.codePointAt(0);
  if (cp >= 0x20 && cp < 0x7F) return ASCII_KEYS[cp];
  const byte = UNICODE_TO_CP437.get(cp);
  return byte !== undefined && byte >= 0x80 ? byte : 0;
}

// The code point of a character typed that the PC character set lacks, or 0: the program
// types it as its nearest PC letter or refuses it, so that one table decides. Exported for
// the tests through window.qvTypedFor.
function typedFor(e) {
  const altGraph = e.getModifierState && e.getModifierState("AltGraph");
  if ((e.ctrlKey || e.altKey) && !altGraph) return 0;
  if ([...e.key].length !== 1) return 0;
  const cp = e.key.codePointAt(0);
  return cp >= 0x80 && !UNICODE_TO_CP437.has(cp) ? cp : 0;
}

const UNICODE_TO_CP437 = new Map();
for (let b = 255; b >= 0; --b) UNICODE_TO_CP437.set(CP437[b], b);

const screen = document.getElementById("screen");
const cursor = document.getElementById("cursor");
const ended = document.getElementById("ended");
const reports = document.getElementById("reports");
const cells = new Uint8Array(ROWS * COLS * 2);
const rows = [];
for (let r = 0; r < ROWS; ++r) {
  const div = document.createElement("div");
  div.className = "row";
  screen.appendChild(div);
  rows.push(div);
}

function classFor(attr) {
  let c = "f" + (attr & 15) + " b" + ((attr >> 4) & 7);
  if (attr & 0x80) c += " blink";
  return c;
}

// Redraws one row as spans of equal attributes.
function drawRow(r) {
  const div = rows[r];
  const spans = [];
  let text = "", attr = -1;
  for (let c = 0; c < COLS; ++c) {
    const i = (r * COLS + c) * 2;
    const a = cells[i + 1];
    if (a !== attr && text) {
      spans.push([attr, text]);
      text = "";
    }
    attr = a;
    text += String.fromCodePoint(CP437[cells[i]]);
  }
  spans.push([attr, text]);
  const children = spans.map(([a, t]) => {
    const span = document.createElement("span");
    span.className = classFor(a);
    span.textContent = t;
    return span;
  });
  div.replaceChildren(...children);
}

// The layout: the 80 x 25 screen whole in the window and as large as it can be, with the panel
// of keys below it or, where that leaves a larger cell, beside it. Rows are a whole number of
// device pixels high, so that no seam shows between two rows' colours; the cell's width is
// measured from the font as drawn, so that the grid and the cursor on it stay exact.
let rowHeight = 16;
let cellWidth = 8;
const kTurnBelow = 7;  // px a column: narrower, and the page asks for the device turned sideways
const kMargin = 4;     // px kept clear around the screen
const kSideWidths = [120, 160, 200, 240, 300, 360, 420, 480];  // px for the panel beside
const kSideGain = 1.1;  // how much larger a cell beside must be, so that a desktop keeps its row
const panel = document.getElementById("panel");
const turn = document.getElementById("turn");
const measure = document.createElement("span");
measure.id = "measure";
measure.setAttribute("aria-hidden", "true");
measure.textContent = "\u2588".repeat(COLS);
document.getElementById("frame").appendChild(measure);

// The width of the 80 cells at a font size, as the browser draws them.
function rowWidthAt(fontSize) {
  measure.style.fontSize = fontSize + "px";
  return measure.getBoundingClientRect().width;
}

// The part of the window seen: with the device's keyboard up, only the visual viewport is, and
// the screen moves into it; not while zoomed in, or zooming would only shrink the screen.
function viewSize() {
  const root = document.documentElement;
  let w = root.clientWidth, h = root.clientHeight;
  const vv = window.visualViewport;
  if (vv && vv.scale < 1.01) {
    w = Math.min(w, vv.width);
    h = Math.min(h, vv.height);
  }
  return { w, h };
}

function fit() {
  const { w, h } = viewSize();
  const dpr = window.devicePixelRatio || 1;
  const advance = rowWidthAt(100) / 100;  // the row's width per px of font size
  const rowFor = (width, height) =>
    Math.max(0, Math.min((width - 2 * kMargin) / advance * 1.2, (height - 2 * kMargin) / ROWS));
  turn.hidden = !(w / COLS < kTurnBelow && h > w);
  document.body.classList.remove("side");
  panel.style.width = w + "px";
  const below = rowFor(w, h - panel.offsetHeight);
  let best = below, side = 0;
  document.body.classList.add("side");
  for (const width of kSideWidths) {
    if (width >= w) break;
    panel.style.width = width + "px";
    if (panel.offsetHeight > h || panel.scrollWidth > width) continue;
    const r = rowFor(w - width, h);
    if (r > best && r > below * kSideGain) {
      best = r;
      side = width;
    }
  }
  document.body.classList.toggle("side", side > 0);
  panel.style.width = (side || w) + "px";
  const widthFree = (side ? w - side : w) - 2 * kMargin;
  rowHeight = Math.max(1, Math.floor(best * dpr)) / dpr;
  let rowWidth = rowWidthAt(rowHeight / 1.2);
  while (rowWidth > widthFree && rowHeight > 2 / dpr) {
    rowHeight -= 1 / dpr;
    rowWidth = rowWidthAt(rowHeight / 1.2);
  }
  cellWidth = rowWidth / COLS;
  screen.style.fontSize = (rowHeight / 1.2) + "px";
  screen.style.lineHeight = rowHeight + "px";
  screen.style.width = rowWidth + "px";
  screen.style.margin = kMargin + "px";
  for (const div of rows) div.style.height = rowHeight + "px";
  cursor.style.fontSize = (rowHeight / 1.2) + "px";
  cursor.style.width = cellWidth + "px";
  placeCursor(cursorRow, cursorCol);
}

// The cursor and blinking text blink by a timer twice a second rather than by an animation, so
// that the browser has no frame to draw while the screen stays as it is. After a key the cursor
// stays lit a moment, so that typing shows at once. Like a desktop's text cursor it stops
// blinking, lit, a while after the last key or change, and the timer with it unless blinking
// text is on the screen: an idle tab then draws nothing at all.
const kSteadyAfterKey = 800;  // ms
const kBlinkFor = 10000;  // ms
let blinkOff = false;
let steadyUntil = 0;
let blinkUntil = 0;
let blinkTimer = 0;
let blinkingText = false;
function showCursorPhase() {
  const now = performance.now();
  cursor.classList.toggle("dim", blinkOff && now >= steadyUntil && now < blinkUntil);
}
function blinkTick() {
  if (performance.now() >= blinkUntil && !blinkingText) {
    clearInterval(blinkTimer);
    blinkTimer = 0;
    blinkOff = false;
  } else {
    blinkOff = !blinkOff;
  }
  screen.classList.toggle("blink-off", blinkOff && blinkingText);
  showCursorPhase();
}
function wakeBlink() {
  blinkUntil = performance.now() + kBlinkFor;
  if (!blinkTimer) blinkTimer = setInterval(blinkTick, 500);
}
function holdCursor() {
  steadyUntil = performance.now() + kSteadyAfterKey;
  wakeBlink();
  showCursorPhase();
}

let cursorRow = 255, cursorCol = 0;
function placeCursor(row, col) {
  cursorRow = row;
  cursorCol = col;
  cursor.dataset.row = row;
  cursor.dataset.col = col;
  if (row >= ROWS || col >= COLS) {
    cursor.classList.add("off");
    return;
  }
  cursor.className = "f" + (cells[(row * COLS + col) * 2 + 1] & 15);
  showCursorPhase();
  cursor.style.left = (kMargin + col * cellWidth) + "px";
  cursor.style.top = (kMargin + row * rowHeight + rowHeight * 0.85) + "px";
}

// 'U', cursor row and column, then runs: first cell and a word (16-bit little-endian) whose
// low 12 bits count the cells; by its top bits the cells follow as character and attribute
// pairs (0), as one attribute and then the characters (0x4000), or as one pair every cell of
// the run holds (0x8000).
function applyUpdate(buf) {
  const v = new DataView(buf);
  if (v.byteLength < 3 || v.getUint8(0) !== 0x55) return false;
  const bytes = new Uint8Array(buf);
  const changed = new Set();
  let at = 3;
  while (at < v.byteLength) {
    if (at + 4 > v.byteLength) return false;
    const first = v.getUint16(at, true), word = v.getUint16(at + 2, true);
    const count = word & 0x0FFF, form = word & 0xF000;
    at += 4;
    if (count === 0 || first + count > ROWS * COLS) return false;
    if (form === 0) {
      if (at + 2 * count > v.byteLength) return false;
      cells.set(bytes.subarray(at, at + 2 * count), first * 2);
      at += 2 * count;
    } else if (form === 0x4000) {
      if (at + 1 + count > v.byteLength) return false;
      const attr = bytes[at++];
      for (let i = 0; i < count; ++i) {
        cells[(first + i) * 2] = bytes[at + i];
        cells[(first + i) * 2 + 1] = attr;
      }
      at += count;
    } else if (form === 0x8000) {
      if (at + 2 > v.byteLength) return false;
      for (let i = first; i < first + count; ++i) {
        cells[i * 2] = bytes[at];
        cells[i * 2 + 1] = bytes[at + 1];
      }
      at += 2;
    } else {
      return false;
    }
    for (let r = Math.floor(first / COLS); r <= Math.floor((first + count - 1) / COLS); ++r)
      changed.add(r);
  }
  for (const r of changed) drawRow(r);
  blinkingText = false;
  for (let i = 1; i < cells.length && !blinkingText; i += 2) blinkingText = (cells[i] & 0x80) !== 0;
  wakeBlink();
  placeCursor(v.getUint8(1), v.getUint8(2));
  screen.dataset.updates = String(Number(screen.dataset.updates || 0) + 1);
  return true;
}

// ---- The tab's own session, found again after a reload or a dropped connection ----
// Its id and key live in this tab's sessionStorage only, which a new tab does not share. The
// page marks them "left" as it goes; a tab duplicated from a live one copies them unmarked,
// and so starts a session of its own rather than taking the other's.
const SESSION_STORE = "qv.session";
const RETRY_DELAYS = [250, 1000, 2000, 4000, 8000];  // ms, then the connection is given up
let retries = 0;
let leaving = false;

function storedSession() {
  try {
    return JSON.parse(sessionStorage.getItem(SESSION_STORE) || "null");
  } catch (e) {
    return null;
  }
}

function storeSession(s) {
  try {
    if (s) sessionStorage.setItem(SESSION_STORE, JSON.stringify(s));
    else sessionStorage.removeItem(SESSION_STORE);
  } catch (e) { /* no storage: every load starts afresh */ }
}

function forgetSession() {
  storeSession(null);
}

// True when this load follows the page's own going (a reload, or back to it).
function pageCameBack() {
  const s = storedSession();
  return Boolean(s && s.left);
}

function sessionQuery(resume) {
  const s = storedSession();
  if (!resume || !s) {
    forgetSession();
    return "";
  }
  return "?session=" + encodeURIComponent(s.id) + "&key=" + encodeURIComponent(s.key);
}

function reportLink(id) {
  return reports.querySelector('a[href="/download/' + id + '"]');
}

// The messages about the session itself; true when `msg` was one.
function sessionMessage(ws, msg) {
  if (msg.t === "session") {
    storeSession({ id: msg.id, key: msg.key, left: false });
    retries = 0;
    ws.send("kept");
    return true;
  }
  if (msg.t === "pdf" && msg.old) {
    // Listed again for a page that came back: not fetched again.
    const a = document.createElement("a");
    a.href = "/download/" + msg.id;
    a.textContent = msg.text || "Report " + (reports.children.length + 1);
    a.setAttribute("download", "");
    reports.appendChild(a);
    return true;
  }
  if (msg.t === "gone") {
    const a = reportLink(msg.id);
    if (a) a.remove();
    return true;
  }
  return false;
}

// After a socket closed without the session's end: back to the same session, a few times.
function reconnect() {
  if (leaving || socket !== null || !storedSession() || retries >= RETRY_DELAYS.length)
    return false;
  document.body.dataset.state = "connecting";
  const delay = RETRY_DELAYS[retries++];
  setTimeout(() => {
    if (socket === null) connect(true);
  }, delay);
  return true;
}

window.addEventListener("pagehide", () => {
  leaving = true;
  const s = storedSession();
  if (s) storeSession({ ...s, left: true });
  if (socket && socket.readyState === WebSocket.OPEN) socket.send("bye");
});
window.addEventListener("pageshow", (e) => {
  leaving = false;
  if (e.persisted && socket === null) connect(true);
});
// ---- end of the tab's own session ----

let socket = null;
// What the server sent, for the benchmark: screen bytes and messages.
const stats = { bytes: 0, messages: 0 };
window.qvStats = stats;

function send(codes) {
  if (!socket || socket.readyState !== WebSocket.OPEN) return;
  holdCursor();
  const out = new DataView(new ArrayBuffer(codes.length * 2));
  codes.forEach((k, i) => out.setUint16(i * 2, k, true));
  socket.send(out.buffer);
}

// The typed character goes behind the code no key has (0), as two 16-bit halves.
function sendTyped(cp) {
  send([0, cp & 0xFFFF, cp >>> 16]);
}

function download(id, text) {
  const a = document.createElement("a");
  a.href = "/download/" + id;
  a.textContent = text || "Report " + (reports.children.length + 1);
  a.setAttribute("download", "");
  reports.appendChild(a);
  a.click();
}

// The program's bell, seen rather than heard: the screen flashes once.
function bell() {
  screen.classList.remove("bell");
  void screen.offsetWidth;  // a new animation, also when the last has not ended
  screen.classList.add("bell");
}

function sessionEnded(text) {
  document.getElementById("ended-text").textContent = text;
  ended.hidden = false;
  document.body.dataset.state = "ended";
  endReportLinks();
}

// `resume`: back to this tab's own session, when it has one, rather than a new one.
function connect(resume) {
  ended.hidden = true;
  reports.replaceChildren();
  document.body.dataset.state = "connecting";
  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  const ws = new WebSocket(scheme + location.host + "/ws" + sessionQuery(resume));
  ws.binaryType = "arraybuffer";
  socket = ws;
  let over = false;
  ws.onopen = () => { document.body.dataset.state = "open"; };
  ws.onmessage = (m) => {
    if (typeof m.data !== "string") {
      stats.bytes += m.data.byteLength;
      ++stats.messages;
      applyUpdate(m.data);
      return;
    }
    const msg = JSON.parse(m.data);
    if (sessionMessage(ws, msg)) return;
    if (msg.t === "pdf") download(msg.id, msg.text);
    if (msg.t === "bell") bell();
    if (msg.t === "end") {
      over = true;
      forgetSession();
      sessionEnded(msg.text || (msg.why === "idle" ? "The session ended after a time without use."
                                                   : "The session has ended."));
    }
  };
  ws.onclose = () => {
    if (socket === ws) socket = null;
    if (!over && !reconnect())
      sessionEnded("The connection to the server was lost; the session has ended.");
  };
}

document.addEventListener("keydown", (e) => {
  if (!ended.hidden) return;
  if (e.isComposing || e.keyCode === 229) return;  // the device's keyboard or an IME at work
  const code = keyFor(e);
  if (code) {
    e.preventDefault();
    send([code]);
    return;
  }
  const typed = typedFor(e);
  if (!typed) return;
  e.preventDefault();
  sendTyped(typed);
});

for (const pad of [document.getElementById("keys"), document.getElementById("digits")]) {
  pad.addEventListener("click", (e) => {
    const b = e.target.closest("button[data-key]");
    if (!b) return;
    send([parseInt(b.dataset.key, 16)]);
    // The device's keyboard stays up while the buttons are used with it.
    if (document.activeElement !== typing) screen.focus();
  });
  // Buttons must not keep the focus, or Enter and Space would press them again.
  pad.addEventListener("mousedown", (e) => e.preventDefault());
}
document.getElementById("new-session").addEventListener("click", () => connect(false));

// Typing on a touch screen: a tap on the screen focuses a hidden input, and so brings up the
// device's keyboard. Such keyboards seldom send a keydown worth the name, so what they add to the
// input or take from it goes to the program as the keys a hardware keyboard would send for the
// same characters. The input holds only a few blanks of its own between changes, so that a
// Backspace always has something to delete; a composition (a word being spelled, a letter being
// built) stays in it until it ends, its letters sent as they come.
const typing = document.getElementById("typing");
const kBlanks = "\u00a0\u00a0";
let composing = false;
let typingSent = kBlanks;  // the input's text as the program has been sent it

function keysForText(chars, codes) {
  for (const ch of chars) {
    if (ch === "\n" || ch === "\r") codes.push(0x1C0D);
    else if (ch === "\t") codes.push(0x0F09);
    else {
      const code = keyFor({ key: ch });
      if (code) codes.push(code);
      else if (typedFor({ key: ch })) {
        const cp = ch.codePointAt(0);
        codes.push(0, cp & 0xFFFF, cp >>> 16);  // as sendTyped sends it
      }
    }
  }
  return codes;
}

// Sends what changed in the input since the last call: a Backspace for each character gone
// from its end, then the characters added. During a composition only letters with PC key codes
// are sent: one outside the PC set, which the program may refuse, waits for the composition's
// end, so that the composition's own Backspaces do not take away a letter that was not typed.
function syncTyping(final) {
  const had = [...typingSent], now = [...typing.value];
  let same = 0;
  while (same < had.length && same < now.length && had[same] === now[same]) ++same;
  let added = now.slice(same);
  if (!final) {
    let n = 0;
    while (n < added.length && keyFor({ key: added[n] })) ++n;
    added = added.slice(0, n);
  }
  const codes = new Array(had.length - same).fill(0x0E08);
  keysForText(added, codes);
  if (codes.length) send(codes);
  typingSent = now.slice(0, same).concat(added).join("");
  if (final) resetTyping();
}

function resetTyping() {
  typing.value = kBlanks;
  typing.setSelectionRange(kBlanks.length, kBlanks.length);
  typingSent = kBlanks;
}

typing.addEventListener("compositionstart", () => { composing = true; });
typing.addEventListener("compositionend", () => {
  composing = false;
  syncTyping(true);
});
typing.addEventListener("beforeinput", (e) => {
  if (e.inputType === "insertLineBreak" || e.inputType === "insertParagraph") {
    e.preventDefault();
    send([0x1C0D]);
  }
});
typing.addEventListener("input", (e) => syncTyping(!(composing || e.isComposing)));
typing.addEventListener("focus", () => { if (!composing) resetTyping(); });
typing.addEventListener("blur", () => {
  composing = false;
  syncTyping(true);
});

// A tap brings up the keyboard; a mouse click leaves the focus on the screen, as it always was.
let lastPointer = "mouse";
document.addEventListener("pointerdown", (e) => { lastPointer = e.pointerType; }, true);
screen.addEventListener("click", () => {
  if (lastPointer !== "mouse" && ended.hidden) typing.focus({ preventScroll: true });
});

// The digits pad, for number fields without the device's keyboard over half the screen.
const digitsPad = document.getElementById("digits");
const digitsToggle = document.getElementById("digits-toggle");
digitsToggle.addEventListener("click", () => {
  digitsPad.hidden = !digitsPad.hidden;
  digitsToggle.setAttribute("aria-pressed", String(!digitsPad.hidden));
  fit();
});
digitsToggle.addEventListener("mousedown", (e) => e.preventDefault());

// A session's reports are deleted on the server when it ends, so their links would find
// nothing: each becomes a plain note of the file the browser saved.
function endReportLinks() {
  for (const a of reports.querySelectorAll("a")) {
    const note = document.createElement("span");
    note.className = "gone";
    note.textContent = a.textContent + " (removed from the server with the session)";
    a.replaceWith(note);
  }
}

// The panel grows with each report listed, and the screen makes room for it.
new MutationObserver(() => fit()).observe(reports, { childList: true, subtree: true });
if (window.visualViewport) window.visualViewport.addEventListener("resize", fit);
// The font arrives after the first layout, and its cells may not be the stand-in's width.
if (document.fonts) {
  document.fonts.addEventListener("loadingdone", fit);
  document.fonts.ready.then(fit);
}

window.qvKeyFor = keyFor;
window.qvTypedFor = typedFor;
window.addEventListener("resize", fit);
fit();
connect(pageCameBack());
screen.focus();
