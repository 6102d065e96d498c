// The scan history end to end with the real scanner: velto-app scans a tree,
// the tree changes (one folder grows by 50 MB, another is deleted, a new
// 20 MB file appears), velto-app scans again, and compare_scans through
// velto-mcp names all three with their sizes; the window's Changes view
// shows them in a headless Chromium. Every process started here is stopped
// here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { lineWatcher } from './app_lines.mjs';
import { chromiumPath, launchOptions } from './browser.mjs';

const mcpBinary = process.env.VELTO_MCP;
const appBinary = process.env.VELTO_APP;
const gdu = ['/usr/bin/gdu', '/usr/local/bin/gdu'].find((p) => existsSync(p));
const MB = 1000 * 1000;

function file(home, path, size) {
  mkdirSync(join(home, path, '..'), { recursive: true });
  writeFileSync(join(home, path), randomBytes(size));
}

test('compare_scans and the Changes view after a real rescan', async (t) => {
  assert.ok(mcpBinary && appBinary, 'VELTO_MCP and VELTO_APP are set');
  if (!gdu) {
    t.skip('needs gdu');
    return;
  }
  const home = mkdtempSync(join(tmpdir(), 'velto-e2e-history-'));
  const dataHome = join(home, '.local', 'share');
  // Files under 10 MB are not listed one by one: the folder carries them.
  for (let i = 0; i < 5; ++i) file(home, `Projects/growing/part${i}.bin`, 2 * MB);
  file(home, 'Old/archive.bin', 30 * MB);
  file(home, 'Keep/stays.bin', 12 * MB);

  const app = spawn(appBinary, ['--root', home, '--scan'], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: dataHome, VELTO_GDU: gdu },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const exited = new Promise((resolve) => app.on('exit', resolve));
  const appLine = lineWatcher(app);
  let client;
  let browser;
  try {
    const url = (await appLine(/^Window: /)).slice('Window: '.length);
    await appLine(/^Scan: finished /);
    client = new Client({ name: 'velto-e2e-history', version: '1.0.0' });
    await client.connect(new StdioClientTransport({
      command: mcpBinary, env: { HOME: home, XDG_DATA_HOME: dataHome },
    }));
    const call = async (name, args = {}) => {
      const result = await client.callTool({ name, arguments: args });
      return { text: result.content[0].text, isError: result.isError === true };
    };

    const first = await call('compare_scans');
    assert.equal(first.isError, true);
    assert.match(first.text, /^There is no earlier scan of ~ to compare with\..* after the next scan/);

    // The scan file's names carry the date to the millisecond: the second
    // scan must not start in the same one.
    await new Promise((resolve) => setTimeout(resolve, 20));
    for (let i = 0; i < 25; ++i) file(home, `Projects/growing/more${i}.bin`, 2 * MB);
    rmSync(join(home, 'Old'), { recursive: true });
    file(home, 'new.bin', 20 * MB);
    assert.match((await call('scan')).text, /^Scan started\./);
    await appLine(/^Scan: finished /);
    const kept = readdirSync(join(dataHome, 'Velto', 'scans'));
    assert.equal(kept.length, 2, kept.join(' '));

    const reply = await call('compare_scans');
    assert.equal(reply.isError, false, reply.text);
    const lines = reply.text.split('\n');
    assert.match(lines[0], new RegExp(`^Compared the scan of ${home} from \\S+Z with the one from \\S+Z\\.$`));
    assert.ok(lines.includes('Grew most:'), reply.text);
    assert.ok(lines.some((l) => /^\+50(\.\d)? MB\t~\/Projects\/growing\/\t10(\.\d)? MB → 60(\.\d)? MB\t\[/.test(l)), reply.text);
    assert.ok(lines.some((l) => /^20 MB\t~\/new\.bin\t\[/.test(l)), reply.text);
    assert.ok(lines.some((l) => /^30 MB\t~\/Old\/\t\[/.test(l)), reply.text);
    assert.ok(!reply.text.includes('Keep'), reply.text);
    await appLine(/^View: Changes of ~ since the scan from /);
    const view = await call('current_view');
    assert.match(view.text, /^Velto shows Changes: the map of ~ coloured by what grew/);

    const playwright = await import('playwright-core').catch(() => null);
    if (!playwright || !existsSync(chromiumPath)) {
      t.diagnostic('no chromium or playwright-core: the Changes view is not checked in a browser');
      return;
    }
    const { chromium } = playwright;
    browser = await chromium.launch(launchOptions());
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(url);
    await page.waitForSelector('body[data-view=changes]');
    await page.waitForSelector('#changes-map .tile[data-change]');
    const grown = page.locator('.tile[data-change=grew][data-path="~/Projects/growing"]');
    await grown.waitFor();
    assert.match(await grown.getAttribute('data-tip'), /60(\.\d)? MB, was 10(\.\d)? MB/);
    await page.locator('.tile[data-change=new][data-path="~/new.bin"]').waitFor();
    await page.locator('#changes-list li[data-change=gone][data-path="~/Old"]').waitFor();
    await page.locator('#changes-list li[data-change=new][data-path="~/new.bin"]').waitFor();
    await page.locator('#changes-list li[data-change=grew][data-path="~/Projects/growing"]').waitFor();
    assert.equal(await page.locator('[data-role=since]').inputValue(), 'last');

    // The picker offers only what a kept scan answers (both scans are from
    // today: no "7 days ago"), and a choice the app refuses anyway (a day
    // before every kept scan, planted here) is told in the person's words
    // while the picker goes back to the comparison that stays.
    const offered = await page.locator('[data-role=since] option').evaluateAll((os) => os.map((o) => o.value));
    assert.equal(offered[0], 'last');
    assert.ok(!offered.includes('7d') && !offered.includes('30d'), offered.join());
    await page.evaluate(() => {
      const picker = document.querySelector('[data-role=since]');
      picker.append(Object.assign(document.createElement('option'), { value: '2000-01-01', textContent: 'x' }));
      picker.value = '2000-01-01';
      picker.dispatchEvent(new Event('change'));
    });
    await page.waitForFunction(() => /^Velto keeps no scan of this folder from that far back/
      .test(document.getElementById('message').textContent));
    assert.equal(await page.locator('[data-role=since]').inputValue(), 'last');
    assert.equal(await page.getAttribute('body', 'data-view'), 'changes');
  } finally {
    if (browser) await browser.close();
    if (client) await client.close();
    app.kill('SIGTERM');
    await exited;
    rmSync(home, { recursive: true, force: true });
  }
});
