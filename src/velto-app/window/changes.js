// Velto's window, the Changes view: the map of the shown folder coloured by
// what changed since an earlier scan (grew, shrank, new, unchanged), the
// largest changes listed beside it, and a picker for the earlier scan. It
// follows the app's state like the other views: app.js calls apply() with
// every state event, and what the person picks goes to the app as a POST.
// Uses app.js's helpers ($, bytes, post, getJSON, act, childPath).
"use strict";

(() => {
  const view = $("changes-view");
  const picker = $("changes-since");
  const switchButton = $("changes-switch");
  let current = null; // the last state
  let drawnKey = null;
  let request = 0;
  let answerShown = null; // the answer drawn last, for a new layout

  const titles = { grew: "Grew", shrank: "Shrank", new: "New", same: "Unchanged", gone: "Gone" };

  switchButton.addEventListener("click", () => {
    // Without an earlier scan chosen yet, ask for the one before this scan.
    act(current && current.changes ? post("/api/view", { view: "changes" })
                                   : post("/api/changes", { since: "last" }));
  });
  // The app answers a choice no scan fits with the tool's sentence for the
  // assistant; the person reads their own, and the picker goes back to the
  // comparison that stays.
  picker.addEventListener("change", () => {
    const shown = current?.changes?.since;
    act(post("/api/changes", { since: picker.value }).catch(() => {
      if (shown) picker.value = shown;
      throw new Error("Velto keeps no scan of this folder from that far back; the comparison " +
        "shown stays as it was.");
    }));
  });

  // A kept scan's moment as a person reads it, the local date on hover.
  function when(iso) {
    const date = new Date(iso);
    const time = document.createElement("time");
    time.dateTime = iso;
    time.title = date.toLocaleString();
    time.tabIndex = 0;
    time.textContent = ago(date, Date.now());
    return time;
  }

  function signed(change) {
    return change > 0 ? `+${bytes(change)}` : bytes(change);
  }

  // Only choices a kept scan can answer: the scan before, 7 or 30 days ago
  // when a scan that old is kept, and each day with a kept scan.
  function fillPicker(answer) {
    const earlier = (answer.scans || []).filter((scan) => scan.date !== answer.current);
    const oldest = Math.min(...earlier.map((scan) => Date.parse(scan.date)));
    const choices = earlier.length ? [["last", "the scan before"]] : [];
    for (const days of [7, 30])
      if (oldest <= Date.now() - days * 86400000) choices.push([`${days}d`, `${days} days ago`]);
    const days = new Set();
    for (const scan of earlier) {
      if (days.has(scan.day)) continue;
      days.add(scan.day);
      choices.push([scan.day, scan.day]);
    }
    if (!choices.some(([value]) => value === answer.since)) choices.push([answer.since, answer.since]);
    picker.replaceChildren(...choices.map(([value, label]) =>
      Object.assign(document.createElement("option"), { value, textContent: label })));
    picker.value = answer.since;
  }

  function drawMap(answer) {
    const map = $("changes-map");
    map.replaceChildren();
    if (!answer.map) {
      map.textContent = `${answer.under} is not in this scan any more.`;
      return;
    }
    if (typeof d3 === "undefined" || window.veltoTreemapMissing) {
      map.textContent = "The map cannot be drawn: velto-app was built without its treemap library.";
      return;
    }
    const build = (node, path) => {
      const out = { name: node.n, path, size: node.s, before: node.b, change: node.ch, folder: node.d === 1 };
      if (node.c) {
        out.children = node.c.map((child) => build(child, child.p || childPath(path, child.n)));
        if (node.o > 0) out.children.push({ smaller: true, size: node.o, count: node.on || 0, parent: path });
      }
      return out;
    };
    const root = d3.hierarchy(build(answer.map.tree, answer.map.path))
      .sum((d) => (d.children ? 0 : Math.max(0, d.size)));
    d3.treemap().tile(d3.treemapSquarify).size([map.clientWidth, map.clientHeight])
      .paddingInner(1).paddingOuter(2)
      .paddingTop((d) => (hasHeader(d) ? 15 : 2))
      .round(true)(root);
    const fragment = document.createDocumentFragment();
    // As on the map: a folder without room for its name is drawn whole.
    const drawn = [];
    const visit = (node) => {
      drawn.push(node);
      if (node.children && hasHeader(node)) node.children.forEach(visit);
    };
    (root.children || []).forEach(visit);
    for (const node of drawn) {
      const w = node.x1 - node.x0;
      const h = node.y1 - node.y0;
      if (w < 1 || h < 1) continue;
      const d = node.data;
      const tile = document.createElement("div");
      tile.className = "tile";
      if (d.smaller) {
        tile.classList.add("smaller");
        tile.dataset.tip = `${d.count} smaller items in ${d.parent}\n${bytes(d.size)}`;
      } else {
        tile.dataset.change = d.change;
        tile.dataset.path = d.path;
        if (d.folder && node.children && hasHeader(node)) tile.classList.add("container");
        const was = d.before === undefined ? "not in the earlier scan" : `was ${bytes(d.before)}`;
        tile.dataset.tip = `${d.path}\n${bytes(d.size)}, ${was} · ${titles[d.change]}`;
        tile.title = tile.dataset.tip;
        if (w > 40 && h > 13) {
          const delta = d.before === undefined ? "new" : d.size === d.before ? "" : signed(d.size - d.before);
          tile.textContent = `${d.name} ${bytes(d.size)}${delta ? ` (${delta})` : ""}`;
        }
      }
      tile.style.left = `${node.x0}px`;
      tile.style.top = `${node.y0}px`;
      tile.style.width = `${w}px`;
      tile.style.height = `${h}px`;
      fragment.append(tile);
    }
    map.append(fragment);
  }

  function drawList(answer) {
    const list = $("changes-list");
    list.replaceChildren();
    const sections = [
      ["grew", "Grew most", answer.grew, (e) => [signed(e.change), `${e.path} (${bytes(e.before)} → ${bytes(e.after)})`]],
      ["shrank", "Shrank most", answer.shrank, (e) => [signed(e.change), `${e.path} (${bytes(e.before)} → ${bytes(e.after)})`]],
      ["new", "Appeared", answer.appeared, (e) => [bytes(e.size), e.path]],
      ["gone", "Disappeared", answer.gone, (e) => [bytes(e.size), e.path]],
    ];
    for (const [change, heading, entries, cells] of sections) {
      const title = document.createElement("h3");
      const count = answer.counts[change === "new" ? "appeared" : change];
      title.textContent = `${heading} (${count})`;
      const ul = document.createElement("ul");
      for (const entry of entries) {
        const [size, text] = cells(entry);
        const li = document.createElement("li");
        li.dataset.change = change;
        li.dataset.path = entry.path;
        li.append(Object.assign(document.createElement("span"), { className: "size", textContent: size }),
          Object.assign(document.createElement("span"), { textContent: text }));
        ul.append(li);
      }
      if (!entries.length) ul.append(Object.assign(document.createElement("li"), { textContent: "Nothing listed." }));
      list.append(title, ul);
    }
  }

  function draw(answer) {
    if (answer.error) {
      $("changes-summary").textContent = answer.error;
      $("changes-map").replaceChildren();
      $("changes-list").replaceChildren();
      return;
    }
    fillPicker(answer);
    const total = answer.after - answer.before;
    $("changes-summary").replaceChildren(nameElement(answer.under, { cut: false }),
      `: ${bytes(answer.before)} `, when(answer.earlier),
      `, ${bytes(answer.after)} now (${total ? signed(total) : "no change"})`);
    answerShown = answer;
    drawMap(answer);
    drawList(answer);
  }

  async function load() {
    const mine = ++request;
    const answer = await getJSON("/api/changes").catch((error) => ({ error: error.message }));
    if (mine === request) draw(answer);
  }

  function apply(state) {
    current = state;
    const shown = state.view === "changes";
    view.hidden = !shown;
    switchButton.setAttribute("aria-pressed", String(shown));
    if (!shown) {
      drawnKey = null; // drawn afresh when it comes forward
      return;
    }
    const key = JSON.stringify([state.changes, state.treeVersion]);
    if (key === drawnKey) return;
    drawnKey = key;
    load();
  }

  // Laid out again when its box changes (the window, a banner).
  let drawnSize = "";
  new ResizeObserver(() => {
    const map = $("changes-map");
    const size = `${map.clientWidth}x${map.clientHeight}`;
    if (size === drawnSize || !answerShown || view.hidden) return;
    drawnSize = size;
    drawMap(answerShown);
  }).observe($("changes-map"));

  window.veltoChanges = { apply };
})();
