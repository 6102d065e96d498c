// Velto's window as people use it, in headless Chromium at four window
// sizes (from a desktop to a phone): nothing wider than the window, never a
// blank map, axe-core without a serious or critical finding on each view,
// zooming in and back with the keyboard and a click, the scan's time as a
// person reads it, a plan's verdicts, a bidirectional name shown as written
// in the confirmation, and after a real Move to Trash what the trash now
// holds and how to empty it.
//
// VELTO_WINDOW_SCREENSHOTS=folder saves one screenshot per size
// (doc/window.png is the 1280 x 800 one).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { chromium } from 'playwright-core';
import { lineWatcher } from './app_lines.mjs';
import { chromiumPath, launchOptions, axeFindings } from './browser.mjs';

const mcpBinary = process.env.VELTO_MCP;
const appBinary = process.env.VELTO_APP;
const gdu = ['/usr/bin/gdu', '/usr/local/bin/gdu'].find((p) => existsSync(p));
const shots = process.env.VELTO_WINDOW_SCREENSHOTS;
const MB = 1000 * 1000;
const RLO = '\u202E';
const sizes = [[1280, 800], [1024, 768], [700, 500], [390, 844]];

// Projects with dependencies (one of them behind a right-to-left override
// in its folder's name), caches, a movie, and a Downloads folder of small
// files that the scan does not list one by one.
function makeTree(home) {
  const file = (path, size) => {
    mkdirSync(join(home, path, '..'), { recursive: true });
    writeFileSync(join(home, path), randomBytes(size));
  };
  for (const project of ['webapp', 'api', 'site', 'shop', 'blog']) {
    file(`Projects/${project}/package.json`, 100);
    file(`Projects/${project}/node_modules/lib.js`, 1.3 * MB);
  }
  file(`proj/rtl${RLO}txt.exe/package.json`, 100);
  file(`proj/rtl${RLO}txt.exe/node_modules/index.js`, 1.2 * MB);
  file('.cache/pip/wheels.bin', 1.6 * MB);
  file('Videos/holiday.mp4', 12 * MB);
  file('Documents/reports/q1.pdf', 1.5 * MB);
  for (let i = 0; i < 60; i += 1) file(`Downloads/note-${i}.txt`, 25 * 1000);
}


// Elements reaching past the window's sides, and names wrapped to more
// than one line while they are not focused.
async function layoutFaults(page) {
  return page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const faults = [];
    if (document.documentElement.scrollWidth > width) faults.push(`scrolls sideways: ${document.documentElement.scrollWidth} > ${width}`);
    for (const element of document.querySelectorAll('body *')) {
      const box = element.getBoundingClientRect();
      if (box.width === 0 && box.height === 0) continue;
      if (box.left < -1 || box.right > width + 1)
        faults.push(`${element.tagName.toLowerCase()}#${element.id}.${element.className}: ${Math.round(box.left)} to ${Math.round(box.right)}`);
    }
    for (const name of document.querySelectorAll('.name.cut')) {
      const box = name.getBoundingClientRect();
      const line = parseFloat(getComputedStyle(name).lineHeight) || 20;
      if (box.height > 1.6 * line && !name.closest(':focus-within')) faults.push(`wrapped: ${name.title}`);
    }
    return faults.slice(0, 8);
  });
}

test('the window fits every size, reads well, works from the keyboard and says what Move to Trash frees', async (t) => {
  assert.ok(mcpBinary && appBinary, 'VELTO_MCP and VELTO_APP are set');
  if (!gdu || !existsSync(chromiumPath)) {
    t.skip('needs gdu and chromium');
    return;
  }
  const home = mkdtempSync(join(tmpdir(), 'velto-e2e-people-'));
  const dataHome = join(home, '.local', 'share');
  makeTree(home);
  const app = spawn(appBinary, ['--root', home, '--scan'], {
    // The Linux profile: its trash keeps the space until it is emptied.
    env: { ...process.env, HOME: home, XDG_DATA_HOME: dataHome, VELTO_GDU: gdu, VELTO_PLATFORM: 'linux' },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const exited = new Promise((resolve) => app.on('exit', resolve));
  const appLine = lineWatcher(app);
  const profile = mkdtempSync(join(tmpdir(), 'velto-e2e-chromium-'));
  let client;
  let browser;
  let exitCode;
  try {
    const url = (await appLine(/^Window: /)).slice('Window: '.length);
    await appLine(/^Scan: finished /);
    client = new Client({ name: 'velto-e2e-people', version: '1.0.0' });
    await client.connect(new StdioClientTransport({
      command: mcpBinary, env: { HOME: home, XDG_DATA_HOME: dataHome },
    }));
    const call = async (name, args = {}) => {
      const result = await client.callTool({ name, arguments: args });
      assert.notEqual(result.isError, true, result.content[0].text);
      return result.content[0].text;
    };
    // A plan with one of the person's own files among dependencies.
    assert.match(await call('propose_cleanup', {
      title: 'Dependencies and an old movie',
      items: [
        { path: '~/Projects/webapp/node_modules', reason: 'npm install brings it back.' },
        { path: `~/proj/rtl${RLO}txt.exe/node_modules`, reason: 'npm install brings it back.' },
        { path: '~/Videos/holiday.mp4', reason: 'Watched already.' },
      ],
    }), /^Velto is showing the plan/);

    browser = await chromium.launchPersistentContext(profile, launchOptions({ viewport: { width: sizes[0][0], height: sizes[0][1] } }));
    const page = browser.pages()[0] || await browser.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(error.message));
    await page.goto(url);
    const map = page.locator('#map');
    const tiles = page.locator('#map .tile');
    const zoomedTo = (path) => page.locator(`#map[data-zoom="${path}"] .tile`).first().waitFor();
    const focused = () => page.evaluate(() => {
      const e = document.activeElement;
      return { path: e.dataset.path, tile: e.classList.contains('tile'), box: e.type === 'checkbox',
        row: e.closest('.row')?.dataset.path,
        outline: getComputedStyle(e).outlineStyle, outlineWidth: parseFloat(getComputedStyle(e).outlineWidth) };
    });
    await zoomedTo('~');

    // The scan's time as a person reads it, the local date and time on hover.
    const time = page.locator('#scan-status time');
    assert.match(await time.textContent(), /^(just now|1 minute ago)$/);
    const scanDate = new Date(await time.getAttribute('datetime'));
    assert.equal(await time.getAttribute('title'), await page.evaluate((d) => new Date(d).toLocaleString(), scanDate.toISOString()));
    assert.match(await page.locator('#scan-status').textContent(), /: [\d.]+ MB, scanned (just now|1 minute ago)$/);
    await page.clock.setFixedTime(new Date(scanDate.getTime() + 5 * 60 * 1000));
    await call('open_view', { view: 'map' });
    await call('show', { path: '~/Projects' });
    await zoomedTo('~/Projects');
    assert.equal(await time.textContent(), '5 minutes ago');
    // A running scan's progress, with the entries and bytes seen so far
    // when the scanner reports them (drawn from a state made up here).
    const progress = (extra) => page.evaluate((scan) => {
      apply({ ...state, scan: { state: 'scanning', root: '~', phase: 'walking', elapsed: 3, ...scan } });
      return document.querySelector('#scan-status').textContent;
    }, extra);
    for (const none of [{}, { entries: 0, bytes: 0 }])
      assert.equal(await progress(none), 'Scanning ~: walking the disk, 3 s');
    assert.equal(await progress({ entries: 12345, bytes: 2.5e9 }),
      'Scanning ~: walking the disk, 3 s, 12,345 entries, 2.5 GB seen so far');
    assert.equal(await progress({ phase: 'reading', percent: 40, entries: 1 }),
      'Scanning ~: reading, 40%, 1 entry seen so far');
    await call('show', { path: '~' });
    await zoomedTo('~');
    assert.equal(await time.textContent(), '5 minutes ago');
    await call('highlight', { paths: ['~/Projects/webapp/node_modules', '~/Projects/api/node_modules'],
      label: 'Dependencies that npm install brings back' });
    await page.locator('#map [data-highlighted]').nth(1).waitFor();

    for (const [width, height] of sizes) {
      const at = `${width}x${height}`;
      await page.setViewportSize({ width, height });
      await call('open_view', { view: 'map' });
      await call('show', { path: '~' });
      // The map is shown and drawn again for the new size. The view switch
      // reaches the page after the call returns, and a hidden map's tiles
      // measure 0, so the view is waited for first.
      await page.waitForFunction(() => {
        const box = document.querySelector('#map');
        const drawn = [...box.querySelectorAll('.tile')];
        return document.body.dataset.view === 'map' && box.clientWidth > 0 &&
          box.dataset.zoom === '~' && drawn.length > 0 &&
          drawn.every((tile) => tile.offsetLeft + tile.offsetWidth <= box.clientWidth);
      });

      // A map with tiles, each with an accessible name: path, size, verdict.
      assert.ok(await tiles.count() > 3, at);
      assert.ok((await map.boundingBox()).width > width / 2, `${at}: the map has room`);
      await page.getByRole('button', { name: /^~\/Videos, [\d.]+ MB, Your call, folder: zoom in$/ }).waitFor();
      // The root's smaller items never read "0 smaller items".
      for (const tip of await page.locator('#map [data-role="smaller-items"]').evaluateAll((ts) => ts.map((x) => x.dataset.tip)))
        assert.doesNotMatch(tip, /^0 /, at);
      assert.deepEqual(await layoutFaults(page), [], `${at}: map view`);
      assert.deepEqual(await axeFindings(page), [], `${at}: map view`);

      // Tab reaches the tiles; Enter zooms in, Escape and Backspace go back
      // up, and the focus stays visible on the map.
      await page.locator('#scan-button').focus();
      for (let i = 0; i < 30 && !(await focused()).tile; i += 1) await page.keyboard.press('Tab');
      const first = await focused();
      assert.ok(first.tile, `${at}: Tab reaches a tile`);
      assert.equal(first.path, '~/Videos', at);
      assert.notEqual(first.outline, 'none', `${at}: the focus shows`);
      assert.ok(first.outlineWidth >= 2, at);
      await page.keyboard.press('Enter');
      await zoomedTo('~/Videos');
      await page.waitForFunction(() => document.activeElement.classList.contains('tile'));
      await page.keyboard.press('Escape');
      await zoomedTo('~');
      await page.waitForFunction(() => document.activeElement.dataset.path === '~/Videos');
      await page.keyboard.press('Enter');
      await zoomedTo('~/Videos');
      await page.keyboard.press('Backspace');
      await zoomedTo('~');

      // A click zooms one level, whatever tile lies under the pointer; the
      // breadcrumb goes back several levels at once.
      await page.locator('#map .tile[data-path="~/Projects/webapp/node_modules"]').click();
      await zoomedTo('~/Projects');
      await page.locator('#map .tile[data-path="~/Projects/webapp"]').click({ position: { x: 4, y: 4 } });
      await zoomedTo('~/Projects/webapp');
      await page.locator('#breadcrumb button', { hasText: /^~$/ }).click();
      await zoomedTo('~');

      // A folder of small files: one tile with their size and count.
      await page.locator('#map .tile[data-path="~/Downloads"]').click();
      await zoomedTo('~/Downloads');
      assert.equal(await tiles.count(), 1, at);
      const only = tiles.first();
      assert.equal(await only.getAttribute('data-role'), 'smaller-items');
      assert.match(await only.textContent(), /^\d+ smaller items · 1\.\d MB$/);
      assert.match(await only.getAttribute('aria-label'), /^\d+ smaller items in ~\/Downloads, 1\.\d MB$/);
      assert.ok((await only.boundingBox()).width > width / 2, at);
      await page.keyboard.press('Escape');
      await zoomedTo('~');
      if (shots) {
        await page.evaluate(() => document.activeElement.blur());
        await page.screenshot({ path: join(shots, `window-${at}.png`) });
      }

      // The plan: the person's own file first, set apart, each item with
      // its verdict in the map's colours.
      const plan = page.locator('[data-role="plan"]');
      const verdicts = await plan.locator('li[data-verdict]').evaluateAll((items) =>
        items.map((li) => [li.dataset.verdict, li.querySelector('.verdict').textContent]));
      assert.deepEqual(verdicts, [['your_call', 'Your call'], ['safe', 'Safe to delete'], ['safe', 'Safe to delete']], at);
      const colours = await page.evaluate(() => {
        const of = (selector) => getComputedStyle(document.querySelector(selector)).backgroundColor;
        return [of('[data-role="plan"] .verdict.your_call'), of('[data-role="plan"] .plan-group.your_call')];
      });
      assert.equal(colours[0], await page.locator('#map .tile.your_call:not(.container)').first()
        .evaluate((tile) => getComputedStyle(tile).backgroundColor), `${at}: the map's colour`);
      assert.notEqual(colours[1], 'rgba(0, 0, 0, 0)', `${at}: your call is set apart`);

      // The confirmation: a name with a right-to-left override shows as
      // written, its escape visible and its letters in reading order.
      await plan.locator('[data-role="move-to-trash"]').click();
      const dialog = page.locator('#confirm-dialog');
      await dialog.waitFor();
      const confirmed = dialog.locator('li', { hasText: 'rtl' }).locator('bdi');
      assert.equal(await confirmed.textContent(), '~/proj/rtl\\u202Etxt.exe/node_modules', at);
      const outOfOrder = await confirmed.evaluate((bdi) => {
        const text = bdi.firstChild;
        const range = document.createRange();
        let last = null;
        for (let i = 0; i < text.length; i += 1) {
          range.setStart(text, i);
          range.setEnd(text, i + 1);
          const box = range.getBoundingClientRect();
          if (box.width === 0) continue;
          const nextLine = last && box.top > last.top + 2;
          if (last && !nextLine && box.left < last.left - 0.5) return text.data.slice(i - 3, i + 3);
          last = box;
        }
        return null;
      });
      assert.equal(outOfOrder, null, `${at}: reading order`);
      assert.deepEqual(await dialog.locator('li').evaluateAll((lis) => lis.map((li) => li.querySelector('.verdict').textContent)),
        ['Your call', 'Safe to delete', 'Safe to delete']);
      assert.deepEqual(await layoutFaults(page), [], `${at}: dialog`);
      assert.deepEqual(await axeFindings(page), [], `${at}: dialog`);
      await dialog.locator('#confirm-cancel').click();

      // Free Up Space: tick with the keyboard, then a real Move to Trash.
      await page.locator('.view-switch[data-target="free_up_space"]').click();
      await page.locator('body[data-view="free_up_space"] #free-list .row').first().waitFor();
      assert.deepEqual(await layoutFaults(page), [], `${at}: Free Up Space`);
      assert.deepEqual(await axeFindings(page), [], `${at}: Free Up Space`);
      await page.locator('#free-view h2').click();
      // The first tick box of an entry that is not in the plan.
      const inPlan = ['~/Projects/webapp/node_modules', `~/proj/rtl${RLO}txt.exe/node_modules`, '~/proj/rtl\\u202Etxt.exe/node_modules'];
      for (let i = 0; i < 40; i += 1) {
        await page.keyboard.press('Tab');
        const now = await focused();
        if (now.box && !inPlan.includes(now.row)) break;
      }
      const row = page.locator('#free-list .row:has(input:focus)');
      const path = await row.getAttribute('data-path');
      await page.keyboard.press('Enter');
      await row.locator('input:checked').waitFor();
      await page.locator('#free-total', { hasText: /^1 ticked, [\d.]+ MB$/ }).waitFor();
      await page.locator('#free-trash').click();
      await dialog.locator('[data-role="confirm"]').click();
      await page.locator(`#result-list [data-result="moved"][data-path="${path}"]`).waitFor();
      const note = page.locator('[data-role="trash-note"]');
      await note.waitFor();
      const said = (await note.innerText()).replace(/\s+/g, ' ');
      assert.match(said, /^Moved 1 item \([\d.]+ MB\) to the Trash\. /, at);
      assert.match(said, /The space comes back only when the Trash is emptied\. The Trash now holds [\d.]+ MB \(~\/\.local\/share\/Trash\)\./, at);
      assert.match(said, /To empty it, use Empty Trash in your file manager, or run trash-empty in a terminal\. Velto never empties it\./, at);
      assert.ok(!existsSync(join(home, path.slice(2))), `${at}: ${path} moved`);
      assert.deepEqual(await layoutFaults(page), [], `${at}: after Move to Trash`);
      assert.deepEqual(await axeFindings(page), [], `${at}: after Move to Trash`);
    }
    assert.deepEqual(problems, [], 'no errors in the page');
  } finally {
    if (browser) await browser.close();
    if (client) await client.close();
    app.kill('SIGTERM');
    exitCode = await exited;
    rmSync(profile, { recursive: true, force: true });
    rmSync(home, { recursive: true, force: true });
  }
  assert.equal(exitCode, 0);
});
