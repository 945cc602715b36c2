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

// Rows a whole number of pixels high, so that no seam shows between two rows' colours; the
// cell is as large as the window allows with the keys row below.
let rowHeight = 16;
function fit() {
  const keysHeight = document.getElementById("keys").offsetHeight + 24;
  const byWidth = (window.innerWidth - 8) / (COLS * 0.602) * 1.2;
  const byHeight = (window.innerHeight - keysHeight) / ROWS;
  rowHeight = Math.max(8, Math.floor(Math.min(byWidth, byHeight)));
  screen.style.fontSize = (rowHeight / 1.2) + "px";
  screen.style.lineHeight = rowHeight + "px";
  for (const div of rows) div.style.height = rowHeight + "px";
  cursor.style.fontSize = (rowHeight / 1.2) + "px";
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
  cursor.style.left = (col * 0.602) + "em";
  cursor.style.top = (row * rowHeight + rowHeight * 0.85) + "px";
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
}

function connect() {
  ended.hidden = true;
  reports.replaceChildren();
  document.body.dataset.state = "connecting";
  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  const ws = new WebSocket(scheme + location.host + "/ws");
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
    if (msg.t === "pdf") download(msg.id, msg.text);
    if (msg.t === "bell") bell();
    if (msg.t === "end") {
      over = true;
      sessionEnded(msg.why === "idle" ? "The session ended after a time without use."
                                      : "The session has ended.");
    }
  };
  ws.onclose = () => {
    if (socket === ws) socket = null;
    if (!over) sessionEnded("The connection to the server was lost; the session has ended.");
  };
}

document.addEventListener("keydown", (e) => {
  if (!ended.hidden) return;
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

document.getElementById("keys").addEventListener("click", (e) => {
  const b = e.target.closest("button[data-key]");
  if (!b) return;
  send([parseInt(b.dataset.key, 16)]);
  screen.focus();
});
// Buttons must not keep the focus, or Enter and Space would press them again.
document.getElementById("keys").addEventListener("mousedown", (e) => e.preventDefault());
document.getElementById("new-session").addEventListener("click", () => connect());

window.qvKeyFor = keyFor;
window.qvTypedFor = typedFor;
window.addEventListener("resize", fit);
fit();
connect();
screen.focus();
