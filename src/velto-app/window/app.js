// Velto's window: draws what velto-app serves and follows its state live
// through server-sent events. Everything the person does here goes to the
// app as a POST, and the app's next state event redraws the page; the page
// keeps no state of its own beyond what it last received.
"use strict";

const $ = (id) => document.getElementById(id);
const verdictTitles = { safe: "Safe to delete", your_call: "Your call", leave: "Leave alone" };

let state = null; // the last state event
let drawnZoom = null; // the zoom and tree version the map was drawn for
let drawnTree = -1;
let freeTree = -1;
let freeEntries = new Map(); // path -> entry of Free Up Space
let mapRequest = 0;
let confirmAction = null;

// Sizes as the app writes them: decimal units, KB without a fraction digit,
// MB with one, GB and TB with two, halves rounded away from zero.
function bytes(count) {
  if (count === 0) return "Zero KB";
  if (count < 0) return "-" + bytes(-count);
  const units = [["KB", 1e3, 0], ["MB", 1e6, 1], ["GB", 1e9, 2], ["TB", 1e12, 2]];
  let i = count < 1e6 ? 0 : count < 1e9 ? 1 : count < 1e12 ? 2 : 3;
  for (;;) {
    const [name, divisor, digits] = units[i];
    const scale = 10n ** BigInt(digits);
    const d = BigInt(divisor);
    const rounded = (BigInt(Math.round(count)) * scale * 2n + d) / (2n * d);
    if (i < 3 && rounded >= 1000n * scale) {
      i += 1;
      continue;
    }
    const whole = (rounded / scale).toString().replace(/\B(?=(\d{3})+(?!\d))/g, ",");
    const fraction = (rounded % scale).toString().padStart(digits, "0").replace(/0+$/, "");
    return whole + (fraction ? "." + fraction : "") + " " + name;
  }
}

function showMessage(text) {
  const message = $("message");
  message.textContent = text || "";
  message.hidden = !text;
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

// ---- Map -------------------------------------------------------------------

function childPath(parent, name) {
  return parent.endsWith("/") ? parent + name : parent + "/" + name;
}

// The answer's nested nodes as a d3 hierarchy: drawn children first, then
// one "smaller items" leaf for what was too small to draw.
function hierarchy(answer) {
  const build = (node, path) => {
    const out = { name: node.n, path, size: node.s, folder: node.d === 1, a: node.a };
    if (node.c) {
      out.children = node.c.map((child) => build(child, child.p || childPath(path, child.n)));
      if (node.o > 0)
        out.children.push({ smaller: true, parent: path, size: node.o, count: node.on || 0 });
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
    button.textContent = step.name;
    button.addEventListener("click", () => act(post("/api/zoom", { path: step.path })));
    nav.append(button, "›");
  }
  const here = document.createElement("span");
  here.textContent = `${answer.path} (${bytes(answer.size)})`;
  here.setAttribute("aria-current", "location");
  nav.append(here);
}

function drawMap(answer) {
  const map = $("map");
  map.dataset.zoom = answer.path;
  drawBreadcrumb(answer);
  map.replaceChildren();
  if (typeof d3 === "undefined" || window.veltoTreemapMissing) {
    map.textContent = "The map cannot be drawn: velto-app was built without its treemap library.";
    return;
  }
  const width = map.clientWidth;
  const height = map.clientHeight;
  const root = hierarchy(answer);
  d3.treemap()
    .tile(d3.treemapSquarify)
    .size([width, height])
    .paddingInner(1)
    .paddingOuter(2)
    .paddingTop((d) => (d.depth > 0 && d.x1 - d.x0 > 50 && d.y1 - d.y0 > 36 ? 15 : 2))
    .round(true)(root);
  const fragment = document.createDocumentFragment();
  const lit = new Set(state ? state.highlight : []);
  for (const node of root.descendants()) {
    if (node.depth === 0) continue;
    const w = node.x1 - node.x0;
    const h = node.y1 - node.y0;
    if (w < 1 || h < 1) continue;
    const d = node.data;
    const tile = document.createElement("div");
    tile.className = "tile";
    if (d.smaller) {
      tile.classList.add("smaller");
      tile.dataset.role = "smaller-items";
      tile.dataset.parent = d.parent;
      tile.dataset.tip = `${d.count} smaller items in ${d.parent}\n${bytes(d.size)}`;
      if (w > 60 && h > 14) tile.textContent = d.count ? `${d.count} smaller items` : "smaller items";
    } else {
      const a = answer.assessments[d.a] || { verdict: "leave", kind: "", reason: "" };
      tile.classList.add(a.verdict);
      if (d.folder) {
        tile.classList.add("folder");
        if (node.children) tile.classList.add("container");
        if (node.depth === 1) {
          tile.tabIndex = 0;
          tile.setAttribute("role", "button");
          tile.setAttribute("aria-label", `${d.name}, ${bytes(d.size)}: zoom in`);
        }
      }
      tile.dataset.path = d.path;
      if (lit.has(d.path)) tile.dataset.highlighted = "";
      tile.dataset.tip = `${d.path}\n${bytes(d.size)} · ${verdictTitles[a.verdict]}\n${a.kind}` +
        (a.reason ? `\n${a.reason}` : "");
      if (w > 40 && h > 13) tile.textContent = `${d.name} ${bytes(d.size)}`;
    }
    tile.style.left = `${node.x0}px`;
    tile.style.top = `${node.y0}px`;
    tile.style.width = `${w}px`;
    tile.style.height = `${h}px`;
    fragment.append(tile);
  }
  map.append(fragment);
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
  const caption = $("caption");
  caption.textContent = state.caption || "";
  caption.hidden = !(state.caption && state.highlight.length);
}

function zoomFromTile(tile) {
  if (!tile || !tile.dataset.path) return;
  if (tile.classList.contains("folder")) {
    act(post("/api/zoom", { path: tile.dataset.path }));
  } else {
    // A file: its folder, unless that is what the map shows already.
    const parent = tile.dataset.path.replace(/\/[^/]*$/, "") || "/";
    if (parent !== $("map").dataset.zoom) act(post("/api/zoom", { path: parent }));
  }
}

$("map").addEventListener("click", (event) => zoomFromTile(event.target.closest(".tile")));
$("map").addEventListener("keydown", (event) => {
  if (event.key === "Enter" || event.key === " ") {
    event.preventDefault();
    zoomFromTile(event.target.closest(".tile"));
  }
});
$("map").addEventListener("mousemove", (event) => {
  const tile = event.target.closest(".tile");
  const tip = $("tooltip");
  if (!tile) {
    tip.hidden = true;
    return;
  }
  tip.textContent = tile.dataset.tip;
  tip.hidden = false;
  const x = Math.min(event.clientX + 14, window.innerWidth - tip.offsetWidth - 8);
  const y = Math.min(event.clientY + 14, window.innerHeight - tip.offsetHeight - 8);
  tip.style.left = `${x}px`;
  tip.style.top = `${y}px`;
});
$("map").addEventListener("mouseleave", () => ($("tooltip").hidden = true));
let resizeTimer = 0;
window.addEventListener("resize", () => {
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(() => state && loadMap(), 200);
});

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
  freeEntries = new Map();
  const container = $("free-list");
  container.replaceChildren();
  $("free-summary").textContent = list.count
    ? `${list.count} ${list.count === 1 ? "entry" : "entries"}, ${bytes(list.size)}, ` +
      `${list.count === 1 ? "is" : "are"} safe to delete.`
    : "Nothing in the scan is recognised as safe to delete.";
  for (const category of list.categories) {
    const fieldset = document.createElement("fieldset");
    const legend = document.createElement("legend");
    legend.textContent = `${category.name} — ${bytes(category.size)}`;
    fieldset.append(legend);
    for (const entry of category.entries) {
      freeEntries.set(entry.path, entry);
      const row = document.createElement("div");
      row.className = "row";
      row.dataset.path = entry.path;
      const label = document.createElement("label");
      const box = document.createElement("input");
      box.type = "checkbox";
      box.addEventListener("change", () =>
        act(post("/api/tick", { paths: [entry.path], ticked: box.checked })));
      label.append(box, " ", entry.path);
      const kind = document.createElement("span");
      kind.className = "kind";
      kind.textContent = entry.kind;
      kind.title = entry.reason;
      const size = document.createElement("span");
      size.className = "size";
      size.textContent = bytes(entry.size);
      row.append(label, kind, size);
      fieldset.append(row);
    }
    container.append(fieldset);
  }
  markTicks();
}

function markTicks() {
  const ticked = new Set(state.ticked);
  let total = 0;
  let count = 0;
  for (const row of $("free-list").querySelectorAll(".row")) {
    const on = ticked.has(row.dataset.path);
    row.querySelector("input").checked = on;
    if (on) {
      total += freeEntries.get(row.dataset.path).size;
      count += 1;
    }
  }
  $("free-total").textContent = `${count} ticked, ${bytes(total)}`;
  $("free-trash").disabled = count === 0;
}

// ---- Plan, Move to Trash and results ---------------------------------------

function drawPlan() {
  const plan = state.plan;
  $("plan").hidden = !plan;
  if (!plan) return;
  $("plan").dataset.planId = plan.id;
  $("plan-title").textContent = `Plan: ${plan.title}`;
  const list = $("plan-items");
  list.replaceChildren();
  for (const item of plan.items) {
    const li = document.createElement("li");
    li.dataset.path = item.path;
    const why = document.createElement("span");
    why.className = "why";
    why.textContent = `${item.kind}: ${item.reason}`;
    li.append(`${item.path} (${bytes(item.size)})`, why);
    list.append(li);
  }
  $("plan-total").textContent =
    `${plan.items.length} ${plan.items.length === 1 ? "item" : "items"}, ${bytes(plan.total)}` +
    (plan.trashed ? " · moved to the Trash" : "");
}

function drawResults() {
  $("results").hidden = state.trash.length === 0 && !state.trashing;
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
    li.append(row.path);
    const why = document.createElement("span");
    why.className = "why";
    why.textContent = row.result === "moved" ? "Moved to the Trash" : `Not moved: ${row.why}`;
    li.append(why);
    list.append(li);
  }
}

function confirmMove(paths, total, body) {
  $("confirm-text").textContent =
    `${paths.length} ${paths.length === 1 ? "item" : "items"}, ${bytes(total)}, will be moved ` +
    "to the Trash. You can put them back from there until you empty it.";
  const list = $("confirm-list");
  list.replaceChildren(...paths.map((p) => Object.assign(document.createElement("li"), { textContent: p })));
  confirmAction = body;
  $("confirm-dialog").showModal();
}

$("plan-trash").addEventListener("click", () => {
  const plan = state.plan;
  if (!plan) return;
  confirmMove(plan.items.map((i) => i.path), plan.total, { source: "plan", plan: plan.id });
});
$("free-trash").addEventListener("click", () => {
  const paths = state.ticked.filter((p) => freeEntries.has(p));
  const total = paths.reduce((sum, p) => sum + freeEntries.get(p).size, 0);
  confirmMove(paths, total, { source: "free_up_space" });
});
$("confirm-cancel").addEventListener("click", () => $("confirm-dialog").close());
$("confirm-button").addEventListener("click", () => {
  $("confirm-dialog").close();
  const body = confirmAction;
  confirmAction = null;
  if (body) act(post("/api/trash", body));
});

// ---- Views and scan --------------------------------------------------------

for (const button of document.querySelectorAll(".view-switch"))
  button.addEventListener("click", () => act(post("/api/view", { view: button.dataset.target })));
$("scan-button").addEventListener("click", () => act(post("/api/scan")));

function drawScan() {
  const scan = state.scan;
  let text;
  if (scan.state === "scanning") {
    text = scan.phase === "reading" ? `Scanning ${scan.root}: reading, ${scan.percent}%`
      : scan.phase === "walking" ? `Scanning ${scan.root}: walking the disk, ${scan.elapsed} s`
      : `Scanning ${scan.root}…`;
  } else if (scan.date) {
    text = `${scan.root}: ${bytes(scan.size)}, scanned ${scan.date}`;
  } else {
    text = `No scan of ${scan.root} yet.`;
  }
  if (scan.failure) text += ` · The last scan failed: ${scan.failure}`;
  $("scan-status").textContent = text;
  $("scan-button").disabled = scan.state === "scanning";
}

function apply(next) {
  const previous = state;
  state = next;
  document.body.dataset.view = state.view;
  for (const button of document.querySelectorAll(".view-switch"))
    button.setAttribute("aria-pressed", String(button.dataset.target === state.view));
  $("map-view").hidden = state.view !== "map";
  $("free-view").hidden = state.view !== "free_up_space";
  drawScan();
  if (state.zoom !== drawnZoom || state.treeVersion !== drawnTree ||
      (previous && previous.view !== "map" && state.view === "map")) {
    drawnZoom = state.zoom;
    drawnTree = state.treeVersion;
    if (state.zoom !== null && state.view === "map") loadMap();
    else if (state.zoom === null) $("map").replaceChildren();
    if (state.view !== "map") drawnZoom = undefined; // draw when the map comes forward
  } else {
    markHighlight();
  }
  markHighlight();
  if (state.treeVersion !== freeTree) {
    freeTree = state.treeVersion;
    loadFree();
  } else {
    markTicks();
  }
  drawPlan();
  drawResults();
  if (window.veltoChanges) window.veltoChanges.apply(state); // changes.js
}

function listen() {
  listenEvents((name, data) => {
    if (name === "state") apply(JSON.parse(data));
  });
}

const legend = document.createElement("div");
legend.className = "legend";
legend.setAttribute("aria-hidden", "true");
for (const [verdict, title] of Object.entries(verdictTitles))
  legend.append(Object.assign(document.createElement("span"), { className: verdict, textContent: title }));
$("map-view").append(legend);

listen();
