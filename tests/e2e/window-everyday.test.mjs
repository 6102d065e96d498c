// Velto's window in everyday use, in headless Chromium at three sizes and in
// both themes (axe-core in each): the page before the first scan, a scan
// cancelled from the page, a plan through a real Move to Trash that moves
// part of it (told alike in a second tab and after a reload), put back with
// trash-restore and scanned again (stale), dismissed; Free Up Space sorted
// and filtered; find on the map; arrow keys; an entry's path copied and its
// folder opened; the Changes view's width. Every process started here is
// stopped here.
//
// VELTO_WINDOW_SCREENSHOTS=folder saves a screenshot of each state.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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
const sizes = [[1440, 900], [1024, 768], [390, 844]];
const themes = ['light', 'dark'];

function makeTree(home) {
  const file = (path, size) => {
    mkdirSync(join(home, path, '..'), { recursive: true });
    writeFileSync(join(home, path), randomBytes(size));
  };
  for (const [project, size] of [['webapp', 3.2], ['api', 2.1], ['site', 1.4]]) {
    file(`Projects/${project}/package.json`, 100);
    file(`Projects/${project}/node_modules/lib.js`, size * MB);
  }
  file('.cache/pip/wheels.bin', 1.6 * MB);
  file('Videos/holiday.mp4', 12 * MB);
  file('Documents/reports/q1.pdf', 1.5 * MB);
}


test('the window before, during and after a scan and a Move to Trash, sorted, found and steered by keys', async (t) => {
  assert.ok(mcpBinary && appBinary, 'VELTO_MCP and VELTO_APP are set');
  if (!gdu || !existsSync(chromiumPath)) {
    t.skip('needs gdu and chromium');
    return;
  }
  const home = mkdtempSync(join(tmpdir(), 'velto-e2e-everyday-'));
  const dataHome = join(home, '.local', 'share');
  const bin = join(home, 'bin');
  makeTree(home);
  mkdirSync(bin);
  // gdu that waits while ~/slow exists; xdg-open that writes down its arguments.
  writeFileSync(join(bin, 'slow-gdu'), `#!/bin/sh\nwhile [ -e "$HOME/slow" ]; do sleep 0.1; done\nexec ${gdu} "$@"\n`);
  writeFileSync(join(bin, 'xdg-open'), '#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a"; done > "$HOME/opened.txt"\n');
  chmodSync(join(bin, 'slow-gdu'), 0o755);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: dataHome, VELTO_PLATFORM: 'linux' };

  const app = spawn(appBinary, ['--root', home], {
    env: { ...env, VELTO_GDU: join(bin, 'slow-gdu'), PATH: `${bin}:${process.env.PATH}` },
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
    client = new Client({ name: 'velto-e2e-everyday', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: mcpBinary, env: { HOME: home, XDG_DATA_HOME: dataHome } }));
    const call = async (name, args = {}) => {
      const result = await client.callTool({ name, arguments: args });
      assert.notEqual(result.isError, true, result.content[0].text);
      return result.content[0].text;
    };

    browser = await chromium.launchPersistentContext(profile, launchOptions({ viewport: { width: sizes[0][0], height: sizes[0][1] } }));
    await browser.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(url).origin });
    const page = browser.pages()[0] || await browser.newPage();
    const problems = [];
    const watch = (p) => {
      p.on('console', (m) => { if (m.type() === 'error' && !/status of (409|404)/.test(m.text())) problems.push(m.text()); });
      p.on('pageerror', (e) => problems.push(e.message));
    };
    watch(page);
    // Every size and theme: nothing serious for axe-core, and the theme is
    // the one the system asks for.
    let shot = 0;
    const everywhere = async (what) => {
      for (const [width, height] of sizes) {
        await page.setViewportSize({ width, height });
        for (const theme of themes) {
          await page.emulateMedia({ colorScheme: theme });
          await page.locator(`body[data-theme="${theme}"]`).waitFor();
          const at = `${what} at ${width}x${height}, ${theme}`;
          assert.deepEqual(await axeFindings(page), [], at);
          const wide = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
          assert.ok(wide <= 0, `${at}: scrolls sideways by ${wide} px`);
          if (shots) await page.screenshot({ path: join(shots, `everyday-${String(shot++).padStart(2, '0')}-${what.replace(/\W+/g, '-')}-${width}-${theme}.png`) });
        }
      }
      await page.setViewportSize({ width: sizes[0][0], height: sizes[0][1] });
      await page.emulateMedia({ colorScheme: 'light' });
    };

    // Before the first scan: what Velto does, and a Scan button, in the map's place.
    await page.goto(url);
    const empty = page.locator('[data-role="empty-state"]');
    await empty.waitFor();
    assert.match(await empty.textContent(), /has not scanned ~ yet/);
    await everywhere('empty');

    // A scan from there, cancelled from the page: the bar and Cancel while
    // it runs, and afterwards the page as it was (no scan to keep).
    writeFileSync(join(home, 'slow'), '');
    await empty.locator('button', { hasText: 'Scan' }).click();
    await appLine(/^Scan: started/);
    await page.locator('[data-role="scan-progress"]').waitFor();
    await page.locator('#empty-heading', { hasText: 'Scanning' }).waitFor();
    await everywhere('scanning');
    await page.locator('[data-role="cancel-scan"]').click();
    await appLine(/^Scan: cancelled/);
    await page.locator('[data-role="cancel-scan"]').waitFor({ state: 'hidden' });
    await page.locator('#empty-heading', { hasText: 'No scan yet' }).waitFor();
    assert.doesNotMatch(await page.locator('#scan-status').textContent(), /failed/);

    rmSync(join(home, 'slow'));
    await page.locator('#scan-button').click();
    await appLine(/^Scan: finished/);
    await page.locator('#map .tile[data-path="~/Videos"]').waitFor();
    assert.equal(await empty.isHidden(), true);

    // A plan, part of which cannot move: one item became a file since.
    assert.match(await call('propose_cleanup', {
      title: 'Dependencies',
      items: ['webapp', 'api', 'site'].map((p) => ({ path: `~/Projects/${p}/node_modules`, reason: 'npm install brings it back.' })),
    }), /^Velto is showing the plan/);
    const plan = page.locator('[data-role="plan"]');
    const planState = page.locator('[data-role="plan-state"]');
    await planState.and(page.locator('[data-state="planned"]')).waitFor({ state: 'attached' });
    rmSync(join(home, 'Projects/api/node_modules'), { recursive: true });
    writeFileSync(join(home, 'Projects/api/node_modules'), 'now a file');
    await plan.locator('[data-role="move-to-trash"]').click();
    const dialog = page.locator('#confirm-dialog');
    await dialog.locator('[data-role="confirm"]').click();
    // It takes another size now: asked again.
    await page.waitForFunction(() => /another size/.test(document.querySelector('#confirm-dialog').textContent) &&
      document.querySelector('#confirm-dialog').open);
    await dialog.locator('[data-role="confirm"]').click();
    await page.locator('[data-role="plan-state"][data-state="partly-moved"]').waitFor();
    const stateText = (await planState.innerText()).replace(/\s+/g, ' ');
    assert.match(stateText, /^Moved 2 of 3 items \(4\.\d MB\) to the Trash; the others were not moved, each says why\./);
    assert.match(stateText, /The space comes back only when the Trash is emptied\. The Trash now holds [\d.]+ MB/);
    assert.match(await plan.locator('li[data-result="failed"]').textContent(), /Not moved: It is no longer a folder\./);
    assert.equal(await plan.locator('li[data-result="moved"]').count(), 2);
    assert.equal(await plan.locator('.verdict', { hasText: 'Not in the scan' }).count(), 0, 'moved items keep their verdict');
    assert.equal(await plan.locator('[data-role="move-to-trash"]').isHidden(), true);
    assert.equal(await page.locator('#results').isHidden(), true, 'told in the plan, not twice');
    assert.match(await call('current_view'), /The plan "Dependencies" was moved to the Trash: 2 of 3 items, the rest refused\./);
    await everywhere('partly moved');

    // Another tab, and a reload, tell the same from the app's state.
    const second = await browser.newPage();
    watch(second);
    await second.goto(url);
    await second.locator('[data-role="plan-state"][data-state="partly-moved"]').waitFor();
    assert.equal((await second.locator('[data-role="plan-state"]').innerText()).replace(/\s+/g, ' '), stateText);
    await second.close();
    await page.reload();
    await page.locator('[data-role="plan-state"][data-state="partly-moved"]').waitFor();
    assert.equal((await planState.innerText()).replace(/\s+/g, ' '), stateText);

    // Put back with trash-restore, and scanned again: the plan says it was
    // moved earlier and which of its items are there again.
    const restored = join(home, 'Projects/webapp/node_modules');
    execFileSync('trash-restore', [restored], { env, input: '0\n' });
    assert.ok(existsSync(restored), 'trash-restore put it back');
    assert.match(await call('scan'), /^Scan started/);
    await appLine(/^Scan: finished/);
    await page.locator('[data-role="plan-state"][data-state="stale"]').waitFor();
    assert.match(await planState.textContent(), /^This plan was moved to the Trash before the latest scan\. One of its items is in the scan again/);
    await plan.locator('li[data-back][data-path="~/Projects/webapp/node_modules"]').waitFor();
    assert.equal(await page.locator('#trash-note').isHidden(), true);
    await everywhere('stale');
    await plan.locator('[data-role="dismiss-plan"]').click();
    await appLine(/^Plan: "Dependencies" dismissed/);
    await plan.waitFor({ state: 'hidden' });

    // Free Up Space: by name, by size, and filtered.
    await page.locator('.view-switch[data-target="free_up_space"]').click();
    const rows = page.locator('#free-list .row');
    await rows.first().waitFor();
    const paths = () => rows.evaluateAll((rs) => rs.map((r) => r.dataset.path));
    await page.locator('[data-role="sort"]').selectOption('name');
    const byName = await paths();
    assert.deepEqual(byName, [...byName].sort((a, b) => a.localeCompare(b, undefined, { sensitivity: 'base' })));
    await page.locator('[data-role="sort"]').selectOption('size');
    const sizesShown = await rows.evaluateAll((rs) => rs.map((r) => r.querySelector('.size').textContent));
    assert.equal(sizesShown[0], '3.2 MB', sizesShown.join());
    assert.deepEqual(byName, ['~/.cache/pip', '~/Projects/webapp/node_modules']);
    await page.locator('[data-role="filter"]').fill('pip');
    await page.waitForFunction(() => document.querySelectorAll('#free-list .row').length === 1);
    assert.deepEqual(await paths(), ['~/.cache/pip']);
    assert.match(await page.locator('#free-shown').textContent(), new RegExp(`^1 of ${byName.length} shown$`));
    await everywhere('free up space, filtered');
    await page.locator('[data-role="filter"]').fill('');

    // Find: the tile is marked, Enter zooms to its folder and focuses it.
    await page.locator('.view-switch[data-target="map"]').click();
    await page.locator('#map[data-zoom="~"] .tile').first().waitFor();
    await page.locator('[data-role="find"]').fill('holiday');
    await page.locator('#map .tile[data-found][data-path="~/Videos/holiday.mp4"]').waitFor();
    await page.locator('[data-role="find"]').press('Enter');
    await page.locator('#map[data-zoom="~/Videos"]').waitFor();
    await page.waitForFunction(() => document.activeElement?.dataset?.path === '~/Videos/holiday.mp4');
    await everywhere('found');

    // Its actions from the keyboard: the path copied as it is on disk, its
    // folder (not the file) opened by xdg-open as one argument.
    await page.keyboard.press('Shift+F10');
    const menu = page.locator('#entry-menu');
    await menu.waitFor();
    assert.equal(await menu.locator('[data-role="open-folder"]').textContent(), 'Open its folder');
    await menu.locator('[data-role="copy-path"]').click();
    await page.locator('#notice', { hasText: 'Copied' }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), join(home, 'Videos/holiday.mp4'));
    await page.locator('#map .tile[data-path="~/Videos/holiday.mp4"]').focus();
    await page.keyboard.press('ContextMenu');
    await menu.locator('[data-role="open-folder"]').click();
    await page.locator('#notice', { hasText: 'Opened' }).waitFor();
    for (let i = 0; i < 50 && !existsSync(join(home, 'opened.txt')); i += 1) await new Promise((r) => setTimeout(r, 100));
    assert.equal(readFileSync(join(home, 'opened.txt'), 'utf8'), `${join(home, 'Videos')}\n`);
    // Only the folders of scanned entries open: the path names an entry, never a place.
    const refused = await page.evaluate(async () => {
      const r = await fetch('/api/open', { method: 'POST', headers: { 'Content-Type': 'application/json',
        Authorization: `Bearer ${sessionStorage.getItem('velto.token')}` }, body: JSON.stringify({ path: '/etc' }) });
      return r.status;
    });
    assert.equal(refused, 404);

    // Arrow keys between the tiles of the zoomed folder; Home and End.
    await page.keyboard.press('Escape');
    await page.locator('#map[data-zoom="~"] .tile').first().waitFor();
    const focusedPath = () => page.evaluate(() => document.activeElement?.dataset?.path || null);
    const tops = await page.locator('#map .tile[tabindex]').evaluateAll((ts) => ts.map((x) => x.dataset.path || x.dataset.parent));
    await page.locator('#map .tile[tabindex]').first().focus();
    await page.keyboard.press('End');
    assert.equal(await focusedPath(), await page.locator('#map .tile[tabindex]').last().evaluate((x) => x.dataset.path || null));
    await page.keyboard.press('Home');
    assert.equal(await focusedPath(), tops[0]);
    const visited = new Set([tops[0]]);
    for (const key of ['ArrowRight', 'ArrowDown', 'ArrowLeft', 'ArrowUp', 'ArrowRight', 'ArrowDown']) {
      await page.keyboard.press(key);
      visited.add(await focusedPath());
    }
    assert.ok(visited.size >= 3, `arrow keys reach other tiles: ${[...visited].join(', ')}`);
    await page.keyboard.press('Home');
    await page.keyboard.press('Enter');
    await page.locator(`#map[data-zoom="${tops[0]}"]`).waitFor();

    // Changes at 1024 px: the change map keeps most of the width; under
    // 1000 px the list goes below it.
    assert.match(await call('compare_scans'), /^Compared the scan of /);
    await page.locator('#changes-map .tile').first().waitFor();
    for (const [width, height, beside] of [[1024, 768, true], [900, 800, false]]) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(300);
      const box = await page.evaluate(() => {
        const of = (id) => document.getElementById(id).getBoundingClientRect();
        return { view: of('changes-view').width, map: of('changes-map'), list: of('changes-list') };
      });
      if (beside) assert.ok(box.map.width >= 0.6 * box.view, `${width}: ${box.map.width} of ${box.view}`);
      else assert.ok(box.list.top >= box.map.bottom - 1, `${width}: the list is below the map`);
    }
    await everywhere('changes');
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
