// Velto's window: draws what velto-app serves and follows its state live
// through server-sent events. Everything the person does here goes to the
// app as a POST, and the app's next state event redraws the page; the page
// keeps no state of its own beyond what it last received.
"use strict";

const $ = (id) => document.getElementById(id);
const verdictTitles = { safe: "Safe to delete", your_call: "Your call", leave: "Leave alone" };
// A plan's or the dialog's items: the person's own decisions first.
const verdictOrder = { your_call: 0, safe: 1, leave: 2 };

let state = null; // the last state event
let drawnZoom = null; // the zoom and tree version the map was drawn for
let drawnTree = -1;
let freeTree = -1;
let freeEntries = new Map(); // path -> entry of Free Up Space
let freeBoxes = new Map(); // path -> its tick box
let mapRequest = 0;
let confirmAction = null;
let mapAnswer = null; // the map drawn last
let focusAfterDraw = null; // after a keyboard zoom: "first" tile, or a path
let shownTicks = new Set(); // the ticks the Free Up Space rows show
let findQuery = ""; // what the map's find box looks for
let freeList = null; // the last Free Up Space answer

// The theme follows the system's preference; body[data-theme] says which.
const darkQuery = matchMedia("(prefers-color-scheme: dark)");
function markTheme() {
  document.body.dataset.theme = darkQuery.matches ? "dark" : "light";
}
markTheme();
darkQuery.addEventListener("change", markTheme);

function showMessage(text) {
  const message = $("message");
  message.textContent = text || "";
  message.hidden = !text;
}

// A passing word for the person (copied, opened), not an error.
let noticeTimer = 0;
function showNotice(text) {
  const notice = $("notice");
  notice.replaceChildren(...(Array.isArray(text) ? text : [text]));
  notice.hidden = false;
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => (notice.hidden = true), 4000);
}

// ---- Access to the app -------------------------------------------------------
// The address carries the app's secret once: the page takes it out of the
// address bar at once and trades it for a token of this tab, kept in
// sessionStorage (never a cookie, which the browser would hand to every server
// on 127.0.0.1). Every request to the app carries the token in a header.

const tokenKey = "velto.token";
const expired = "This window's access has ended. Open Velto's window again from the address " +
  "velto-app printed (it is also in window-url in Velto's folder).";

const signedIn = (async () => {
  const secret = new URLSearchParams(location.search).get("secret");
  if (secret) {
    history.replaceState(null, "", location.pathname);
    try {
      const response = await fetch("/api/session", { method: "POST", headers: { "X-Velto-Secret": secret } });
      if (response.ok) sessionStorage.setItem(tokenKey, (await response.json()).token);
    } catch {
      // The app is not there: the requests that follow say so.
    }
  }
})();

async function call(path, options = {}) {
  await signedIn;
  const token = sessionStorage.getItem(tokenKey) || "";
  const headers = { ...(options.headers || {}), Authorization: `Bearer ${token}` };
  const response = await fetch(path, { ...options, headers, cache: "no-store" });
  if (response.status === 403) throw new Error(expired);
  return response;
}

async function post(path, body) {
  const response = await call(path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body || {}),
  });
  const reply = await response.json().catch(() => ({}));
  if (!response.ok) throw new Error(reply.error || `The app answered ${response.status}.`);
  return reply;
}

async function getJSON(path) {
  const response = await call(path);
  const reply = await response.json().catch(() => ({}));
  if (!response.ok) throw new Error(reply.error || `The app answered ${response.status}.`);
  return reply;
}

// The app's server-sent events, read from a fetch so that the request can
// carry the token; calls `onEvent(name, data)` for each. Reconnects after a
// pause when the stream ends, until the access has ended.
async function listenEvents(onEvent) {
  for (;;) {
    try {
      const response = await call("/api/events");
      if (response.ok) {
        const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
        let buffer = "";
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          buffer += value.replace(/\r\n?/g, "\n");
          let end;
          while ((end = buffer.indexOf("\n\n")) >= 0) {
            const block = buffer.slice(0, end);
            buffer = buffer.slice(end + 2);
            let name = "message";
            const data = [];
            for (const line of block.split("\n")) {
              if (line.startsWith("event:")) name = line.slice(6).trim();
              else if (line.startsWith("data:")) data.push(line.slice(line.startsWith("data: ") ? 6 : 5));
            }
            if (data.length) onEvent(name, data.join("\n"));
          }
        }
      }
    } catch (error) {
      if (error.message === expired) {
        showMessage(expired);
        return;
      }
    }
    await new Promise((resolve) => setTimeout(resolve, 2000));
  }
}

function act(promise) {
  promise.then(() => showMessage(""), (error) => showMessage(error.message));
}

// ---- Names -----------------------------------------------------------------

// A path or name, isolated from the text around it (<bdi>). Cut: on one
// line, shortened in the middle so that the last part stays readable, with
// the whole path on hover and when its row has the focus.
function nameElement(path, { cut = true } = {}) {
  const text = visible(path);
  const bdi = document.createElement("bdi");
  bdi.dir = "ltr";
  bdi.className = cut ? "name cut" : "name";
  if (!cut) {
    bdi.textContent = text;
    return bdi;
  }
  bdi.title = text;
  // The part kept whole: the last two components ("webapp/node_modules"),
  // so a cut path still says which project it is in.
  const last = text.lastIndexOf("/", text.length - 2);
  const before = last > 0 ? text.lastIndexOf("/", last - 1) : -1;
  const slash = before > 0 ? before : last;
  const head = document.createElement("span");
  head.className = "head";
  head.textContent = slash > 0 ? text.slice(0, slash + 1) : "";
  const tail = document.createElement("span");
  tail.className = "tail";
  tail.textContent = slash > 0 ? text.slice(slash + 1) : text;
  bdi.append(head, tail);
  return bdi;
}

// ---- Map -------------------------------------------------------------------

function childPath(parent, name) {
  return parent.endsWith("/") ? parent + name : parent + "/" + name;
}

function smallerText(count) {
  return count ? `${count.toLocaleString("en")} smaller ${count === 1 ? "item" : "items"}` : "smaller items";
}

// The answer's nested nodes as a d3 hierarchy: drawn children first, then
// one "smaller items" leaf for what was too small to draw.
function hierarchy(answer) {
  const build = (node, path) => {
    const out = { name: node.n, path, size: node.s, folder: node.d === 1, a: node.a };
    if (node.c) {
      out.children = node.c.map((child) => build(child, child.p || childPath(path, child.n)));
      if (node.o > 0 || (node.on > 0 && node.c.length === 0))
        out.children.push({ smaller: true, parent: path, size: node.o || 0, count: node.on || 0 });
    }
    return out;
  };
  const root = build(answer.tree, answer.path);
  return d3.hierarchy(root).sum((d) => (d.children ? 0 : Math.max(0, d.size)));
}

function drawBreadcrumb(answer) {
  const nav = $("breadcrumb");
  nav.replaceChildren();
  for (const step of answer.ancestors) {
    const button = document.createElement("button");
    button.type = "button";
    button.append(nameElement(step.name));
    button.setAttribute("aria-label", `Zoom out to ${visible(step.path)}`);
    button.addEventListener("click", () => act(post("/api/zoom", { path: step.path })));
    const separator = document.createElement("span");
    separator.className = "separator";
    separator.setAttribute("aria-hidden", "true");
    separator.textContent = "›";
    nav.append(button, separator);
  }
  const here = document.createElement("span");
  here.className = "here";
  here.append(nameElement(answer.path), ` (${bytes(answer.size)})`);
  here.setAttribute("aria-current", "location");
  nav.append(here);
}

function tileFor(node, answer, lit, fits, drawnWithChildren) {
  const d = node.data;
  const tile = document.createElement("div");
  tile.className = "tile";
  // Only the zoomed folder's own entries take the focus: one Tab stop per
  // step of a zoom, and the nested tiles are drawn inside them.
  const top = node.depth === 1;
  if (top) tile.tabIndex = 0;
  tile.setAttribute("role", "img");
  if (d.smaller) {
    tile.classList.add("smaller");
    tile.dataset.role = "smaller-items";
    tile.dataset.parent = d.parent;
    const what = d.count || d.size ? smallerText(d.count) : "empty";
    tile.dataset.tip = d.count || d.size
      ? `${what} in ${visible(d.parent)}\n${bytes(d.size)}` : `${visible(d.parent)} is empty`;
    tile.setAttribute("aria-label", d.count || d.size
      ? `${what} in ${visible(d.parent)}, ${bytes(d.size)}` : `${visible(d.parent)} is empty`);
    if (fits) tile.textContent = d.count || d.size ? `${what} · ${bytes(d.size)}` : "empty";
    return tile;
  }
  const a = answer.assessments[d.a] || { verdict: "leave", kind: "", reason: "" };
  tile.classList.add(a.verdict);
  tile.dataset.verdict = a.verdict;
  if (d.folder) {
    tile.classList.add("folder");
    if (drawnWithChildren) tile.classList.add("container");
  }
  tile.dataset.path = d.path;
  tile.dataset.folder = d.folder ? "1" : "0";
  // The step a click takes: the zoomed folder's own entry that holds it.
  let step = node;
  while (step.depth > 1) step = step.parent;
  if (step.data.folder) tile.dataset.step = step.data.path;
  if (top && d.folder) tile.setAttribute("role", "button");
  if (lit.has(d.path)) tile.dataset.highlighted = "";
  if (findQuery && matchesFind(d.name)) tile.dataset.found = "";
  const path = visible(d.path);
  tile.dataset.tip = `${path}\n${bytes(d.size)} · ${verdictTitles[a.verdict]}\n${a.kind}` +
    (a.reason ? `\n${a.reason}` : "");
  tile.setAttribute("aria-label", `${path}, ${bytes(d.size)}, ${verdictTitles[a.verdict]}` +
    (d.folder ? ", folder" : "") + (top && d.folder ? ": zoom in" : ""));
  if (fits) tile.append(nameElement(d.name, { cut: false }), " ", bytes(d.size));
  return tile;
}

// Whether a folder's box has room for its name strip above its entries.
function hasHeader(node) {
  return node.depth > 0 && node.x1 - node.x0 > 50 && node.y1 - node.y0 > 36;
}

function drawMap(answer) {
  const map = $("map");
  const hadFocus = map.contains(document.activeElement);
  mapAnswer = answer;
  map.dataset.zoom = answer.path;
  drawBreadcrumb(answer);
  map.replaceChildren();
  if (typeof d3 === "undefined" || window.veltoTreemapMissing) {
    map.textContent = "The map cannot be drawn: velto-app was built without its treemap library.";
    return;
  }
  const width = map.clientWidth;
  const height = map.clientHeight;
  drawnSize = `${width}x${height}`;
  const root = hierarchy(answer);
  const lit = new Set(state ? state.highlight : []);
  const fragment = document.createDocumentFragment();
  const place = (node, x0, y0, x1, y1, withChildren = false) => {
    // Labels only where they fit (the name stays in the tile's accessible
    // name and its tooltip).
    const tile = tileFor(node, answer, lit, x1 - x0 > 40 && y1 - y0 > 13, withChildren);
    tile.style.left = `${x0}px`;
    tile.style.top = `${y0}px`;
    tile.style.width = `${x1 - x0}px`;
    tile.style.height = `${y1 - y0}px`;
    fragment.append(tile);
  };
  if (!root.value) {
    // Nothing with a size to lay out (an empty folder, or one of empty
    // files): one tile for the whole folder, never a blank map.
    const only = { depth: 1, data: { smaller: true, parent: answer.path, size: 0, count: answer.tree.on || 0 } };
    place(only, 2, 2, width - 2, height - 2);
  } else {
    d3.treemap()
      .tile(d3.treemapSquarify)
      .size([width, height])
      .paddingInner(1)
      .paddingOuter(2)
      .paddingTop((d) => (hasHeader(d) ? 15 : 2))
      .round(true)(root);
    // A folder too small for its name strip is drawn whole, without its
    // entries: they would look as if they lay in its parent.
    const visit = (node) => {
      if (node.x1 - node.x0 < 1 || node.y1 - node.y0 < 1) return;
      const open = Boolean(node.children) && hasHeader(node);
      place(node, node.x0, node.y0, node.x1, node.y1, open);
      if (open) node.children.forEach(visit);
    };
    (root.children || []).forEach(visit);
  }
  markFind();
  map.append(fragment);
  // After a keyboard step the focus goes to the new map: the first tile
  // after zooming in, the folder we came from after going up.
  const wanted = focusAfterDraw;
  focusAfterDraw = null;
  if (wanted || hadFocus) {
    const tiles = [...map.querySelectorAll(".tile[tabindex]")];
    const target = tiles.find((t) => t.dataset.path === wanted) || tiles[0];
    if (target) target.focus();
  }
}

async function loadMap() {
  const request = ++mapRequest;
  const zoom = state.zoom;
  try {
    const answer = await getJSON("/api/map?path=" + encodeURIComponent(zoom || ""));
    if (request !== mapRequest) return; // a newer zoom is on its way
    drawMap(answer);
  } catch (error) {
    if (request === mapRequest) {
      $("map").replaceChildren();
      $("map").textContent = error.message;
    }
  }
}

function markHighlight() {
  const lit = new Set(state.highlight);
  for (const tile of $("map").querySelectorAll(".tile[data-path]")) {
    if (lit.has(tile.dataset.path)) tile.dataset.highlighted = "";
    else delete tile.dataset.highlighted;
  }
  // The assistant's words, isolated so that none can reorder what is around them.
  const caption = $("caption");
  const total = state.highlightTotal || { count: state.highlight.length, size: 0 };
  // The assistant's words, then what the highlight covers now (entries
  // moved to the Trash since drop out of it).
  caption.replaceChildren(isolated(state.caption || ""),
    ` · ${count(total.count, "entry", "entries")}, ${bytes(total.size)}`);
  caption.hidden = !(state.caption && total.count > 0);
}

// One level at a time: a click anywhere in a folder of the zoomed folder
// zooms to that folder, however deep the tile under the pointer lies.
function zoomFromTile(tile, byKeyboard) {
  if (!tile || !tile.dataset.step) return;
  if (byKeyboard) focusAfterDraw = "first";
  act(post("/api/zoom", { path: tile.dataset.step }));
}

function zoomOut() {
  if (!mapAnswer || mapAnswer.ancestors.length === 0) return false;
  focusAfterDraw = mapAnswer.path;
  act(post("/api/zoom", { path: mapAnswer.ancestors[mapAnswer.ancestors.length - 1].path }));
  return true;
}

function showTip(tile, x, y) {
  const tip = $("tooltip");
  tip.textContent = tile.dataset.tip;
  tip.hidden = false;
  tip.style.left = `${Math.max(4, Math.min(x, window.innerWidth - tip.offsetWidth - 8))}px`;
  tip.style.top = `${Math.max(4, Math.min(y, window.innerHeight - tip.offsetHeight - 8))}px`;
}

$("map").addEventListener("click", (event) => zoomFromTile(event.target.closest(".tile"), false));
$("map").addEventListener("keydown", (event) => {
  const tile = event.target.closest(".tile");
  if (event.key === "Enter" || event.key === " ") {
    event.preventDefault();
    zoomFromTile(tile, true);
  } else if (tile && (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey))) {
    event.preventDefault();
    const box = tile.getBoundingClientRect();
    openEntryMenu(tile, box.left + 8, box.top + Math.min(box.height, 24));
  } else if (tile && stepFocus(tile, event.key)) {
    event.preventDefault();
  }
});

// Arrow keys: to the nearest tile of the zoomed folder in that direction
// (what lies straight that way first); Home and End: the first and last.
function stepFocus(from, key) {
  const tiles = [...$("map").querySelectorAll(".tile[tabindex]")];
  if (!tiles.length) return false;
  if (key === "Home" || key === "End") {
    tiles[key === "Home" ? 0 : tiles.length - 1].focus();
    return true;
  }
  const directions = { ArrowRight: [1, 0], ArrowLeft: [-1, 0], ArrowDown: [0, 1], ArrowUp: [0, -1] };
  const direction = directions[key];
  if (!direction) return false;
  const centre = (t) => {
    const b = t.getBoundingClientRect();
    return { x: (b.left + b.right) / 2, y: (b.top + b.bottom) / 2, box: b };
  };
  const here = centre(from);
  let best = null;
  let bestScore = Infinity;
  for (const tile of tiles) {
    if (tile === from) continue;
    const there = centre(tile);
    const along = (there.x - here.x) * direction[0] + (there.y - here.y) * direction[1];
    if (along <= 1) continue;
    const across = Math.abs((there.x - here.x) * direction[1] + (there.y - here.y) * direction[0]);
    // A tile that overlaps this one across the direction counts as straight ahead.
    const b = there.box;
    const h = here.box;
    const overlaps = direction[0] ? b.top < h.bottom && b.bottom > h.top : b.left < h.right && b.right > h.left;
    const score = along + (overlaps ? 0 : 2 * across + 10000);
    if (score < bestScore) {
      bestScore = score;
      best = tile;
    }
  }
  if (best) best.focus();
  return true;
}

// ---- Find on the map -------------------------------------------------------

function matchesFind(name) {
  return Boolean(findQuery) && visible(name).toLocaleLowerCase().includes(findQuery);
}

// Marks the drawn tiles whose names match and says how many there are.
function markFind() {
  let found = 0;
  for (const tile of $("map").querySelectorAll(".tile[data-path]")) {
    const name = tile.dataset.path.slice(tile.dataset.path.lastIndexOf("/") + 1);
    if (findQuery && matchesFind(name)) {
      tile.dataset.found = "";
      found += 1;
    } else {
      delete tile.dataset.found;
    }
  }
  $("find-count").textContent = !findQuery ? ""
    : found ? `${count(found, "match", "matches")} on this map; Enter shows the first`
    : "Nothing of that name on this map";
}

// Enter in the find box: zooms to the folder that holds the first match
// (the largest), so it is one of the map's own tiles, and gives it the focus.
function showFirstFound() {
  const first = $("map").querySelector(".tile[data-found]");
  if (!first) return;
  const path = first.dataset.path;
  const own = $("map").querySelector(`.tile[tabindex][data-path="${CSS.escape(path)}"]`);
  if (own) {
    own.focus();
    return;
  }
  const parent = path.slice(0, path.lastIndexOf("/")) || path;
  focusAfterDraw = path;
  act(post("/api/zoom", { path: parent }));
}

$("find").addEventListener("input", () => {
  findQuery = visible($("find").value.trim()).toLocaleLowerCase();
  markFind();
});
$("find").addEventListener("keydown", (event) => {
  if (event.key === "Enter") {
    event.preventDefault();
    showFirstFound();
  } else if (event.key === "Escape" && $("find").value) {
    event.preventDefault();
    event.stopPropagation();
    $("find").value = "";
    findQuery = "";
    markFind();
  }
});

// ---- An entry's actions: copy its path, open its folder --------------------

let menuEntry = null; // {path, folder, back}: the entry the menu is open for

function absolutePath(shown) {
  const home = state?.home || "";
  if (shown === "~") return home;
  return shown.startsWith("~/") && home ? home.replace(/\/$/, "") + shown.slice(1) : shown;
}

function openEntryMenu(element, x, y) {
  const path = element.dataset.path || element.dataset.parent;
  if (!path) return;
  const menu = $("entry-menu");
  const isFile = element.dataset.folder === "0";
  menuEntry = { path, back: element };
  menu.querySelector("[data-role=open-folder]").textContent = isFile ? "Open its folder" : "Open folder";
  menu.hidden = false;
  menu.style.left = `${Math.max(4, Math.min(x, window.innerWidth - menu.offsetWidth - 8))}px`;
  menu.style.top = `${Math.max(4, Math.min(y, window.innerHeight - menu.offsetHeight - 8))}px`;
  menu.querySelector("button").focus();
}

function closeEntryMenu(returnFocus) {
  const menu = $("entry-menu");
  if (menu.hidden) return;
  menu.hidden = true;
  if (returnFocus && menuEntry?.back?.isConnected) menuEntry.back.focus();
}

async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    // Without the clipboard API (or its permission): the older way.
    const area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.append(area);
    area.select();
    const done = document.execCommand("copy");
    area.remove();
    return done;
  }
}

$("entry-menu").addEventListener("click", (event) => {
  const button = event.target.closest("button");
  if (!button || !menuEntry) return;
  const entry = menuEntry;
  closeEntryMenu(true);
  if (button.dataset.role === "copy-path") {
    const path = absolutePath(entry.path);
    copyText(path).then((done) => showNotice(done ? ["Copied ", nameElement(path, { cut: false })]
      : "The path could not be copied here."));
  } else if (button.dataset.role === "open-folder") {
    act(post("/api/open", { path: entry.path }).then(() => showNotice("Opened in the file manager.")));
  }
});
$("entry-menu").addEventListener("keydown", (event) => {
  const items = [...$("entry-menu").querySelectorAll("button")];
  const at = items.indexOf(document.activeElement);
  if (event.key === "Escape") {
    event.preventDefault();
    event.stopPropagation();
    closeEntryMenu(true);
  } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
    event.preventDefault();
    items[(at + (event.key === "ArrowDown" ? 1 : items.length - 1)) % items.length].focus();
  } else if (event.key === "Tab") {
    closeEntryMenu(false);
  }
});
document.addEventListener("pointerdown", (event) => {
  if (!event.target.closest("#entry-menu")) closeEntryMenu(false);
});
$("map").addEventListener("contextmenu", (event) => {
  const tile = event.target.closest(".tile[data-path], .tile[data-parent]");
  if (!tile) return;
  event.preventDefault();
  openEntryMenu(tile, event.clientX, event.clientY);
});
// Backspace or Escape: up a level, from anywhere on the map's view but a
// text field or an open dialog.
document.addEventListener("keydown", (event) => {
  if (event.key !== "Escape" && event.key !== "Backspace") return;
  if (state?.view !== "map" || $("confirm-dialog").open || !$("entry-menu").hidden) return;
  if (event.target.closest("input, textarea, select, [contenteditable]")) return;
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  if (zoomOut()) event.preventDefault();
});
$("map").addEventListener("mousemove", (event) => {
  const tile = event.target.closest(".tile");
  if (!tile) {
    $("tooltip").hidden = true;
    return;
  }
  showTip(tile, event.clientX + 14, event.clientY + 14);
});
$("map").addEventListener("mouseleave", () => ($("tooltip").hidden = true));
$("map").addEventListener("focusin", (event) => {
  const tile = event.target.closest(".tile");
  if (!tile) return;
  const box = tile.getBoundingClientRect();
  showTip(tile, box.left + 8, box.top + Math.min(box.height, 40));
});
$("map").addEventListener("focusout", () => ($("tooltip").hidden = true));
// Laid out again whenever the map's box changes: the window, a banner
// appearing or going, the side panel.
let drawnSize = "";
new ResizeObserver(() => {
  const map = $("map");
  const size = `${map.clientWidth}x${map.clientHeight}`;
  if (size === drawnSize || !mapAnswer || map.hidden || state?.view !== "map") return;
  drawnSize = size;
  drawMap(mapAnswer);
}).observe($("map"));

// ---- Free Up Space ---------------------------------------------------------

async function loadFree() {
  try {
    const list = await getJSON("/api/free");
    drawFree(list);
  } catch (error) {
    $("free-summary").textContent = error.message;
  }
}

function drawFree(list) {
  freeList = list;
  freeEntries = new Map();
  freeBoxes = new Map();
  shownTicks = new Set();
  const container = $("free-list");
  container.replaceChildren();
  $("free-summary").textContent = list.count
    ? `${list.count} ${list.count === 1 ? "entry" : "entries"}, ${bytes(list.size)}, ` +
      `${list.count === 1 ? "is" : "are"} safe to delete.`
    : "Nothing in the scan is recognised as safe to delete.";
  // Sorted by category (the app's order, largest first), or in one list by
  // size or by name; the filter keeps the entries whose path, kind or
  // category holds its text.
  const order = $("free-sort").value;
  const filter = visible($("free-filter").value.trim()).toLocaleLowerCase();
  const all = [];
  for (const category of list.categories)
    for (const entry of category.entries) all.push({ entry, category: category.name });
  const keep = ({ entry, category }) => !filter ||
    [visible(entry.path), entry.kind, category].some((t) => t.toLocaleLowerCase().includes(filter));
  const groups = [];
  if (order === "category") {
    for (const category of list.categories)
      groups.push({ name: `${category.name} — ${bytes(category.size)}`,
        rows: category.entries.map((entry) => ({ entry, category: category.name })).filter(keep) });
  } else {
    const rows = all.filter(keep);
    if (order === "size") rows.sort((a, b) => b.entry.size - a.entry.size || a.entry.path.localeCompare(b.entry.path));
    else rows.sort((a, b) => a.entry.path.localeCompare(b.entry.path, undefined, { sensitivity: "base" }) || b.entry.size - a.entry.size);
    groups.push({ name: order === "size" ? "All entries, largest first" : "All entries, by name", rows });
  }
  let shown = 0;
  for (const group of groups) {
    if (group.rows.length === 0) continue;
    const fieldset = document.createElement("fieldset");
    const legend = document.createElement("legend");
    legend.textContent = group.name;
    fieldset.append(legend);
    for (const { entry, category } of group.rows) {
      shown += 1;
      freeEntries.set(entry.path, entry);
      const row = document.createElement("div");
      row.className = "row";
      row.dataset.path = entry.path;
      row.dataset.folder = entry.folder === false ? "0" : "1";
      const label = document.createElement("label");
      const box = document.createElement("input");
      box.type = "checkbox";
      freeBoxes.set(entry.path, box);
      box.addEventListener("change", () =>
        act(post("/api/tick", { paths: [entry.path], ticked: box.checked })));
      label.append(box, nameElement(entry.path));
      if (entry.cannotTick) {
        // The app refuses the tick too; the reason stays in view.
        box.disabled = true;
        const why = document.createElement("span");
        why.className = "cannot-tick";
        why.textContent = ` ${entry.cannotTick}`;
        label.append(why);
      }
      const kind = document.createElement("span");
      kind.className = "kind";
      kind.textContent = order === "category" ? entry.kind : `${category}: ${entry.kind}`;
      kind.title = entry.reason;
      const size = document.createElement("span");
      size.className = "size";
      size.textContent = bytes(entry.size);
      row.append(label, kind, size);
      fieldset.append(row);
    }
    container.append(fieldset);
  }
  // Ticks of entries the filter hides still count: the total says so.
  for (const { entry } of all) if (!freeEntries.has(entry.path)) freeEntries.set(entry.path, entry);
  $("free-shown").textContent = filter ? `${shown} of ${all.length} shown` : "";
  markTicks();
}

let filterTimer = 0;
$("free-sort").addEventListener("change", () => freeList && drawFree(freeList));
$("free-filter").addEventListener("input", () => {
  clearTimeout(filterTimer);
  filterTimer = setTimeout(() => freeList && drawFree(freeList), 120);
});
$("free-list").addEventListener("contextmenu", (event) => {
  const row = event.target.closest(".row[data-path]");
  if (!row) return;
  event.preventDefault();
  openEntryMenu(row, event.clientX, event.clientY);
});
$("free-list").addEventListener("keydown", (event) => {
  const row = event.target.closest(".row[data-path]");
  if (row && (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey))) {
    event.preventDefault();
    const box = row.getBoundingClientRect();
    openEntryMenu(row, box.left + 24, box.bottom);
  }
});

// Only the rows whose tick changed are touched; the total comes with the
// state (or is added up here from an older app's state).
function markTicks() {
  const ticked = new Set(state.ticked.filter((p) => freeEntries.has(p)));
  const touch = (path, on) => {
    const box = freeBoxes.get(path);
    if (box) box.checked = on;
  };
  for (const path of shownTicks) if (!ticked.has(path)) touch(path, false);
  for (const path of ticked) if (!shownTicks.has(path)) touch(path, true);
  shownTicks = ticked;
  const total = state.tickedTotal ||
    { count: ticked.size, size: [...ticked].reduce((sum, p) => sum + freeEntries.get(p).size, 0) };
  $("free-total").textContent = `${total.count} ticked, ${bytes(total.size)}`;
  $("free-trash").disabled = total.count === 0;
}

// Enter ticks a box as Space does.
$("free-list").addEventListener("keydown", (event) => {
  if (event.key === "Enter" && event.target.matches("input[type=checkbox]")) {
    event.preventDefault();
    event.target.click();
  }
});

// ---- Plan, Move to Trash and results ---------------------------------------

function verdictBadge(verdict) {
  const badge = document.createElement("span");
  badge.className = `verdict ${verdict}`;
  badge.textContent = verdictTitles[verdict] || "Not in the scan";
  return badge;
}

function byVerdict(items) {
  const rank = (item) => verdictOrder[item.verdict] ?? 3;
  return items.map((item, index) => ({ item, index }))
    .sort((a, b) => rank(a.item) - rank(b.item) || a.index - b.index)
    .map((x) => x.item);
}

function drawPlan() {
  const plan = state.plan;
  $("plan").hidden = !plan;
  if (!plan) return;
  $("plan").dataset.planId = plan.id;
  $("plan-title").replaceChildren("Plan: ", isolated(plan.title));
  const planState = plan.state || (plan.trashed ? "moved" : "planned");
  const stateLine = $("plan-state");
  stateLine.dataset.state = planState;
  stateLine.replaceChildren();
  const moved = plan.moved || { count: 0, size: 0 };
  const n = plan.items.length;
  if (planState === "moved") {
    stateLine.append(`Moved to the Trash: ${count(moved.count, "item", "items")}, ${bytes(moved.size)}.`);
  } else if (planState === "partly-moved") {
    stateLine.append(`Moved ${moved.count} of ${count(n, "item", "items")} (${bytes(moved.size)}) ` +
      "to the Trash; the others were not moved, each says why.");
  } else if (planState === "stale") {
    const back = plan.items.filter((i) => i.back).length;
    stateLine.append("This plan was moved to the Trash before the latest scan." +
      (back ? ` ${back === 1 ? "One of its items is" : `${back} of its items are`} in the scan again ` +
        "(put back from the Trash, or made again)." : ""));
  }
  if (planState === "moved" || planState === "partly-moved") {
    const note = trashNoteNodes(state.trashNote, false);
    if (note.length) stateLine.append(...note);
  }
  const container = $("plan-items");
  container.replaceChildren();
  // "Your call" items first and set apart: they are the person's to decide.
  const groups = [
    ["your_call", "Your call: look at these before you press Move to Trash"],
    ["safe", "Safe to delete"],
    ["other", "Other items"],
  ];
  const sorted = byVerdict(plan.items);
  for (const [key, heading] of groups) {
    const items = sorted.filter((i) => (key === "other" ? !(i.verdict in { your_call: 1, safe: 1 }) : i.verdict === key));
    if (items.length === 0) continue;
    const group = document.createElement("section");
    group.className = `plan-group ${key}`;
    const title = document.createElement("h3");
    title.textContent = planState === "planned" || key !== "your_call" ? heading : "Your call";
    const list = document.createElement("ul");
    for (const item of items) {
      const li = document.createElement("li");
      li.dataset.path = item.path;
      li.dataset.verdict = item.verdict || "";
      if (item.result) li.dataset.result = item.result;
      if (item.back) li.dataset.back = "";
      li.tabIndex = 0;
      const line = document.createElement("span");
      line.className = "line";
      line.append(nameElement(item.path), ` ${bytes(item.size)}`);
      const why = document.createElement("span");
      why.className = "why";
      if (item.result === "failed") {
        why.append(`Not moved: ${item.why || "it was refused."}`);
      } else {
        // The reason may be the assistant's own words: isolated like a title.
        why.append(verdictBadge(item.verdict), `${item.kind}: `, isolated(item.reason));
        if (item.result === "moved") why.prepend("Moved · ");
      }
      li.append(line, why);
      list.append(li);
    }
    group.append(title, list);
    container.append(group);
  }
  $("plan-total").textContent = `${count(n, "item", "items")}, ${bytes(plan.total)}`;
  // Once pressed, the button is gone: the state line says what happened.
  $("plan-trash").hidden = planState !== "planned";
  $("plan-trash").disabled = Boolean(state.trashing);
  $("plan-dismiss").disabled = Boolean(state.trashing);
}

$("plan-dismiss").addEventListener("click", () => {
  if (state?.plan) act(post("/api/plan/dismiss", { plan: state.plan.id }));
});

// What the last Move to Trash freed, from the app's state (so every tab and
// a reload say it): how much moved and, on Linux, that the space comes back
// only when the trash is emptied, how large it is now and how to empty it.
function trashNoteNodes(note, withCount) {
  if (!note || !note.moved || note.moved.count === 0) return [];
  const nodes = [];
  const moved = note.moved;
  if (withCount) {
    const first = document.createElement("p");
    first.textContent = `Moved ${count(moved.count, "item", "items")} (${bytes(moved.size)}) to the Trash.`;
    nodes.push(first);
  }
  if (note.trash) {
    const total = note.trash.reduce((sum, f) => sum + f.size, 0);
    const space = document.createElement("p");
    space.append("The space comes back only when the Trash is emptied. ",
      `The Trash now holds ${bytes(total)}`);
    if (note.trash.length) {
      space.append(" (");
      note.trash.forEach((folder, i) => {
        if (i) space.append("; ");
        space.append(nameElement(folder.path, { cut: false }));
        if (note.trash.length > 1) space.append(`: ${bytes(folder.size)}`);
      });
      space.append(")");
    }
    space.append(".");
    const how = document.createElement("p");
    const command = document.createElement("code");
    command.textContent = "trash-empty";
    how.append("To empty it, use Empty Trash in your file manager, or run ", command,
      " in a terminal. Velto never empties it.");
    nodes.push(space, how);
  }
  return nodes;
}

function drawTrashNote() {
  const note = $("trash-note");
  const nodes = trashNoteNodes(state.trashNote, true);
  note.replaceChildren(...nodes);
  note.hidden = nodes.length === 0;
}

function drawResults() {
  // A plan's own press is told in the plan, item by item.
  const inPlan = state.trashNote?.source === "plan" && state.plan && state.plan.trashed;
  $("results").hidden = inPlan || (state.trash.length === 0 && !state.trashing);
  const list = $("result-list");
  list.replaceChildren();
  if (state.trashing) {
    const li = document.createElement("li");
    li.textContent = "Moving to the Trash…";
    list.append(li);
  }
  for (const row of state.trash) {
    const li = document.createElement("li");
    li.dataset.result = row.result;
    li.dataset.path = row.path;
    li.tabIndex = 0;
    li.append(nameElement(row.path));
    const why = document.createElement("span");
    why.className = "why";
    why.textContent = row.result === "moved" ? "Moved to the Trash" : `Not moved: ${row.why}`;
    li.append(why);
    list.append(li);
  }
  drawTrashNote();
}

function confirmMove(items, total, body) {
  $("confirm-text").textContent =
    `${items.length} ${items.length === 1 ? "item" : "items"}, ${bytes(total)}, will be moved ` +
    "to the Trash. You can put them back from there until you empty it.";
  const list = $("confirm-list");
  list.replaceChildren(...byVerdict(items).map((item) => {
    const li = document.createElement("li");
    li.dataset.path = item.path;
    if (item.verdict) li.append(verdictBadge(item.verdict), " ");
    li.append(nameElement(item.path, { cut: false }));
    return li;
  }));
  confirmAction = body;
  $("confirm-dialog").showModal();
}

$("plan-trash").addEventListener("click", () => {
  const plan = state.plan;
  if (!plan) return;
  confirmMove(plan.items, plan.total, { source: "plan", plan: plan.id });
});
$("free-trash").addEventListener("click", () => {
  const paths = state.ticked.filter((p) => freeEntries.has(p));
  const total = paths.reduce((sum, p) => sum + freeEntries.get(p).size, 0);
  confirmMove(paths.map((path) => ({ path, verdict: "safe" })), total, { source: "free_up_space" });
});
$("confirm-cancel").addEventListener("click", () => $("confirm-dialog").close());
$("confirm-button").addEventListener("click", () => {
  $("confirm-dialog").close();
  const body = confirmAction;
  confirmAction = null;
  if (!body) return;
  // What moved, and the note, come with the app's next state.
  act(post("/api/trash", body).then((answer) => {
    if (answer.sizesChanged) confirmChangedSizes(answer.sizesChanged, body);
  }));
});

// Entries that take much more or less than the plan said (someone wrote
// into them, or emptied them, since the scan): nothing moved, and the person
// is asked again with the sizes of now.
function confirmChangedSizes(changed, body) {
  $("confirm-text").textContent =
    `${changed.length === 1 ? "This item takes" : "These items take"} another size than ` +
    "when the plan was made. Move them to the Trash at their size now?";
  const list = $("confirm-list");
  list.replaceChildren(...changed.map((item) => {
    const li = document.createElement("li");
    li.dataset.path = item.path;
    li.append(nameElement(item.path, { cut: false }),
      ` was ${bytes(item.planned)}, is ${bytes(item.now)} now`);
    return li;
  }));
  confirmAction = { ...body, confirmedSizes: true };
  $("confirm-dialog").showModal();
}

// ---- Views and scan --------------------------------------------------------

// The views: a switch button (data-target) and a section
// (data-view-section) each; a view's hook runs when it comes forward (the
// map's also when its zoom or the tree changed).
const viewHooks = {
  map: () => loadMap(),
};

for (const button of document.querySelectorAll(".view-switch"))
  button.addEventListener("click", () => act(post("/api/view", { view: button.dataset.target })));
$("scan-button").addEventListener("click", () => act(post("/api/scan")));
$("empty-scan").addEventListener("click", () => act(post("/api/scan")));
$("cancel-scan").addEventListener("click", () => act(post("/api/scan/cancel")));

function count(n, one, many) {
  return `${n.toLocaleString("en")} ${n === 1 ? one : many}`;
}

// "5 minutes ago", as a person says it; a month on, the date.
function ago(date, now) {
  const seconds = Math.max(0, (now - date) / 1000);
  if (seconds < 45) return "just now";
  for (const [unit, one, many, below] of [[60, "minute", "minutes", 60], [3600, "hour", "hours", 24],
    [86400, "day", "days", 30]]) {
    const n = Math.max(1, Math.round(seconds / unit));
    if (n < below) return `${count(n, one, many)} ago`;
  }
  return "on " + date.toLocaleDateString(undefined, { dateStyle: "medium" });
}

let drawnScan = "";
function drawScan() {
  const scan = state.scan;
  const status = $("scan-status");
  // The status is a live region: redrawn only when what it says changes.
  const said = JSON.stringify(scan) + (scan.date ? ago(new Date(scan.date), Date.now()) : "");
  if (said === drawnScan) return;
  drawnScan = said;
  status.replaceChildren();
  const root = nameElement(scan.root);
  if (scan.state === "scanning") {
    // Entries and bytes appear when the scanner reports them (gdu tells
    // nothing until it has finished walking: absent or 0).
    const seen = scan.entries > 0
      ? `, ${count(scan.entries, "entry", "entries")}` +
        (scan.bytes > 0 ? `, ${bytes(scan.bytes)}` : "") + " seen so far"
      : "";
    const text = scan.phase === "reading" ? `: reading, ${scan.percent}%${seen}`
      : scan.phase === "walking" ? `: walking the disk, ${scan.elapsed} s${seen}`
      : seen ? `: ${seen.slice(2)}` : "…";
    status.append("Scanning ", root, text);
  } else if (scan.date) {
    const date = new Date(scan.date);
    const time = document.createElement("time");
    time.dateTime = scan.date;
    time.title = date.toLocaleString();
    time.tabIndex = 0;
    time.textContent = ago(date, Date.now());
    status.append(root, `: ${bytes(scan.size)}, scanned `, time);
  } else {
    status.append(`No scan of `, root, " yet.");
  }
  if (scan.failure) status.append(` · The last scan failed: ${visible(scan.failure)}`);
  const scanning = scan.state === "scanning";
  $("scan-button").disabled = scanning;
  $("cancel-scan").hidden = !scanning;
  // The bar: bytes seen against what the walk is likely to find (the last
  // scan of this root, or the volume's used bytes); gdu's reading phase
  // gives its own percentage; without either it only shows that it works.
  const bar = $("scan-progress");
  bar.hidden = !scanning;
  if (scanning) {
    let percent = null;
    if (scan.phase === "reading") percent = scan.percent;
    else if (scan.expected > 0 && scan.bytes > 0) percent = Math.min(99, Math.round((100 * scan.bytes) / scan.expected));
    if (percent === null) {
      bar.removeAttribute("value");
      bar.removeAttribute("aria-valuetext");
    } else {
      bar.value = percent;
      bar.setAttribute("aria-valuetext", scan.phase === "reading" ? `reading, ${percent}%`
        : `${bytes(scan.bytes)} of about ${bytes(scan.expected)}`);
    }
  }
  drawEmpty();
}

// Before the first scan (and during it) the map's place says what Velto
// does, with a Scan button.
function drawEmpty() {
  const scan = state.scan;
  const empty = !scan.date;
  $("empty-state").hidden = !empty;
  $("map").hidden = empty;
  if (!empty) return;
  const scanning = scan.state === "scanning";
  const root = nameElement(scan.root, { cut: false });
  $("empty-heading").textContent = scanning ? "Scanning…" : "No scan yet";
  $("empty-text").replaceChildren(...(scanning
    ? ["Velto is reading how much space each folder of ", root, " takes. Nothing on the disk " +
       "changes. The map appears here when the scan is done."]
    : ["Velto has not scanned ", root, " yet. A scan reads how much space each folder takes and " +
       "changes nothing on the disk; on a large disk it takes a minute or two. Then the map shows " +
       "what fills it, and Free Up Space lists what is safe to delete."]));
  $("empty-scan").hidden = scanning;
}
// The relative time moves on while the page stays open.
setInterval(() => state && state.scan.state !== "scanning" && drawScan(), 30000);

function apply(next) {
  const previous = state;
  state = next;
  document.body.dataset.view = state.view;
  for (const button of document.querySelectorAll(".view-switch"))
    button.setAttribute("aria-pressed", String(button.dataset.target === state.view));
  for (const section of document.querySelectorAll("[data-view-section]"))
    section.hidden = section.dataset.viewSection !== state.view;
  drawScan();
  const cameForward = previous && previous.view !== state.view;
  if (state.zoom !== drawnZoom || state.treeVersion !== drawnTree ||
      (cameForward && state.view === "map")) {
    drawnZoom = state.zoom;
    drawnTree = state.treeVersion;
    if (state.zoom !== null && state.view === "map") viewHooks.map();
    else if (state.zoom === null) $("map").replaceChildren();
    if (state.view !== "map") drawnZoom = undefined; // draw when the map comes forward
  }
  if (cameForward && state.view !== "map") viewHooks[state.view]?.();
  markHighlight();
  if (state.treeVersion !== freeTree) {
    freeTree = state.treeVersion;
    loadFree();
  } else {
    markTicks();
  }
  drawPlan();
  drawResults();
  // The side panel takes room only when it holds something.
  document.querySelector("aside").hidden = $("plan").hidden && $("results").hidden;
  if (window.veltoChanges) window.veltoChanges.apply(state); // changes.js
}

function listen() {
  listenEvents((name, data) => {
    if (name === "state") apply(JSON.parse(data));
  });
}

listen();
