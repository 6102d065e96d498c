// Velto's window in headless Chromium (Debian's, driven by playwright-core):
// a fixture tree scanned with the real gdu, the page following the tools
// through velto-mcp, ticks going back to the tools, Move to Trash into the
// trash of the test's XDG_DATA_HOME, and the local server's security checks.
// Every process started here is stopped here.
//
// VELTO_WINDOW_SCREENSHOT=path saves a screenshot of the page (the README's).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { networkInterfaces, tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { chromium } from 'playwright-core';
import { lineWatcher } from './app_lines.mjs';
import { chromiumPath, launchOptions } from './browser.mjs';

const mcpBinary = process.env.VELTO_MCP;
const appBinary = process.env.VELTO_APP;
const gdu = ['/usr/bin/gdu', '/usr/local/bin/gdu'].find((p) => existsSync(p));
const MB = 1000 * 1000;

// The fixture: two projects with dependencies, a tool cache, a movie and
// documents. Contents are random so that no file system shrinks them.
function makeTree(home) {
  const file = (path, size) => {
    mkdirSync(join(home, path, '..'), { recursive: true });
    writeFileSync(join(home, path), randomBytes(size));
  };
  file('Projects/webapp/package.json', 100);
  for (const name of ['react.js', 'lodash.js', 'babel.js']) file(`Projects/webapp/node_modules/${name}`, 1.2 * MB);
  file('Projects/api/package.json', 100);
  file('Projects/api/node_modules/express.js', 2.2 * MB);
  file('.cache/pip/wheels.bin', 1.6 * MB);
  file('Videos/holiday.mp4', 12 * MB);
  file('Documents/reports/q1.pdf', 1.5 * MB);
  file('Documents/reports/q2.pdf', 1.5 * MB);
}

// A raw request, so that Host, Origin and Cookie are exactly what we say.
function request(port, { method = 'GET', path = '/', headers = {}, body, host = '127.0.0.1' }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host, port, method, path, headers }, (res) => {
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (data += d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.on('error', reject);
    if (body) req.write(body);
    req.end();
  });
}

function connects(host, port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host, port, timeout: 2000 });
    socket.on('connect', () => { socket.destroy(); resolve(true); });
    socket.on('error', () => resolve(false));
    socket.on('timeout', () => { socket.destroy(); resolve(false); });
  });
}

test('the window follows the tools, moves a plan to the Trash and admits only its own page', async (t) => {
  assert.ok(mcpBinary && appBinary, 'VELTO_MCP and VELTO_APP are set');
  if (!gdu || !existsSync(chromiumPath)) {
    t.skip('needs gdu and chromium');
    return;
  }
  const home = mkdtempSync(join(tmpdir(), 'velto-e2e-window-'));
  const dataHome = join(home, '.local', 'share');
  const trash = join(dataHome, 'Trash');
  makeTree(home);
  // gdu behind a switch: while ~/slow exists, a scan takes three seconds.
  const slowGdu = join(home, 'slow-gdu');
  writeFileSync(slowGdu, `#!/bin/sh\n[ -e "$HOME/slow" ] && sleep 3\nexec ${gdu} "$@"\n`);
  chmodSync(slowGdu, 0o755);

  const app = spawn(appBinary, ['--root', home, '--scan'], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: dataHome, VELTO_GDU: slowGdu },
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
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/\?secret=[0-9a-f]{32}$/);
    const port = Number(new URL(url).port);
    const secret = new URL(url).searchParams.get('secret');
    const urlFile = join(dataHome, 'Velto', 'window-url');
    assert.equal(readFileSync(urlFile, 'utf8'), `${url}\n`);
    assert.equal(statSync(urlFile).mode & 0o777, 0o600);
    await appLine(/^Scan: finished /);

    client = new Client({ name: 'velto-e2e-window', version: '1.0.0' });
    await client.connect(new StdioClientTransport({
      command: mcpBinary, env: { HOME: home, XDG_DATA_HOME: dataHome },
    }));
    const call = async (name, args = {}) => {
      const result = await client.callTool({ name, arguments: args });
      assert.notEqual(result.isError, true, result.content[0].text);
      return result.content[0].text;
    };

    browser = await chromium.launchPersistentContext(profile, launchOptions({ viewport: { width: 1280, height: 800 } }));
    const page = browser.pages()[0] || await browser.newPage();
    const problems = [];
    page.on('console', (message) => { if (message.type() === 'error') problems.push(message.text()); });
    page.on('pageerror', (error) => problems.push(error.message));

    // The page, with tiles for the big folders of the tree.
    await page.goto(url);
    assert.equal(new URL(page.url()).search, '', 'the secret leaves the address bar');
    const map = page.locator('#map');
    await page.locator('#map .tile[data-path="~/Videos"]').waitFor();
    for (const path of ['~/Projects', '~/Documents', '~/Projects/webapp/node_modules'])
      assert.equal(await page.locator(`#map .tile[data-path="${path}"]`).count(), 1, path);
    assert.equal(await map.getAttribute('data-zoom'), '~');
    assert.equal(await page.getAttribute('body', 'data-view'), 'map');
    assert.deepEqual(problems, [], 'no console errors on loading');

    // The tools steer the page.
    await call('show', { path: '~/Projects' });
    await page.locator('#map[data-zoom="~/Projects"]').waitFor();
    await page.locator('#map .tile[data-path="~/Projects/api/node_modules"]').waitFor();
    await call('highlight', { paths: ['~/Projects/webapp/node_modules'], label: 'The biggest dependencies' });
    await page.locator('#map .tile[data-path="~/Projects/webapp/node_modules"][data-highlighted]').waitFor();
    // The assistant's words, then what the highlight covers as the app counts it.
    assert.match(await page.locator('[data-role="caption"]').textContent(), /^The biggest dependencies · 1 entry, 3\.\d MB$/);
    assert.equal(await page.locator('#map [data-highlighted]').count(), 1);

    // And the person steers the tools: a click on a folder zooms.
    await page.locator('#map .tile[data-path="~/Projects/webapp"]').click({ position: { x: 5, y: 5 } });
    await page.locator('#map[data-zoom="~/Projects/webapp"]').waitFor();
    assert.match(await call('current_view'), /^Velto shows the Map, which is zoomed to ~\/Projects\/webapp /);

    await call('open_view', { view: 'free_up_space' });
    await page.locator('body[data-view="free_up_space"]').waitFor();
    assert.equal(await map.isVisible(), false, 'the map steps back');
    await call('select_for_cleanup', { tick: ['~/Projects/api/node_modules'] });
    const row = (path) => page.locator(`#free-list [data-path="${path}"]`);
    await row('~/Projects/api/node_modules').locator('input:checked').waitFor();
    assert.equal(await row('~/.cache/pip').locator('input').isChecked(), false);
    await row('~/.cache/pip').locator('input').check();
    await appLine(/^Free Up Space: ticked 1 entry, .*; 2 entries ticked now$/);
    assert.match(await call('current_view'), /Free Up Space: .* ticked in 2 of 3 entries\./);

    // A plan, shown with its items.
    assert.match(await call('propose_cleanup', {
      title: 'Old dependencies',
      items: [{ path: '~/Projects/webapp/node_modules', reason: 'npm install brings it back.' }],
    }), /^Velto is showing the plan "Old dependencies": 1 item/);
    const plan = page.locator('[data-role="plan"]');
    await plan.locator('[data-path="~/Projects/webapp/node_modules"]').waitFor();
    assert.equal(await plan.locator('[data-path]').count(), 1);
    await call('show', { path: '~' });
    await page.locator('#map[data-zoom="~"] .tile[data-path="~/Videos"]').waitFor();
    await call('highlight', { paths: ['~/Projects/webapp/node_modules', '~/Projects/api/node_modules'], label: 'Dependencies that npm install brings back' });
    await page.locator('#map [data-highlighted]').nth(1).waitFor();
    if (process.env.VELTO_WINDOW_SCREENSHOT)
      await page.screenshot({ path: process.env.VELTO_WINDOW_SCREENSHOT });

    // A plan replaced while its confirmation is open: a clear message, and
    // nothing moves; a request naming an unknown plan is refused the same way.
    const dialog = page.locator('#confirm-dialog');
    await plan.locator('[data-role="move-to-trash"]').click();
    const firstId = await plan.getAttribute('data-plan-id');
    await call('propose_cleanup', {
      title: 'Old dependencies',
      items: [{ path: '~/Projects/webapp/node_modules', reason: 'npm install brings it back.' }],
    });
    await page.waitForFunction((id) => document.querySelector('[data-role="plan"]').dataset.planId !== id, firstId);
    await dialog.locator('[data-role="confirm"]').click();
    await page.locator('#message:has-text("That plan is not the one Velto shows any more.")').waitFor();
    const unknown = await page.evaluate(async () => {
      const r = await fetch('/api/trash', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${sessionStorage.getItem('velto.token')}` },
        body: JSON.stringify({ source: 'plan', plan: '00000000-0000-4000-8000-000000000000' }),
      });
      return { status: r.status, body: await r.json() };
    });
    assert.deepEqual(unknown, { status: 409, body: { error: 'That plan is not the one Velto shows any more.' } });
    assert.ok(existsSync(join(home, 'Projects/webapp/node_modules')));
    assert.ok(!existsSync(trash) || readdirSync(join(trash, 'files')).length === 0);

    // Move to Trash, confirmed: exactly the plan's item moves. It grew by
    // more than a tenth since the scan, so the press first shows its size of
    // now and asks again; nothing moves before that.
    writeFileSync(join(home, 'Projects/webapp/node_modules/grown.bin'), randomBytes(2 * MB));
    await plan.locator('[data-role="move-to-trash"]').click();
    assert.match(await dialog.textContent(), /~\/Projects\/webapp\/node_modules/);
    await dialog.locator('[data-role="confirm"]').click();
    await page.waitForFunction(() => document.querySelector('#confirm-dialog').open &&
      /another size than when the plan was made/.test(document.querySelector('#confirm-dialog').textContent));
    assert.match(await dialog.textContent(), /~\/Projects\/webapp\/node_modules was 3\.\d+ MB, is 5\.\d+ MB now/);
    assert.ok(existsSync(join(home, 'Projects/webapp/node_modules')));
    await dialog.locator('[data-role="confirm"]').click();
    // The plan says itself what moved, item by item, and offers no second press.
    await page.locator('[data-role="plan-state"][data-state="moved"]').waitFor();
    await plan.locator('li[data-result="moved"][data-path="~/Projects/webapp/node_modules"]').waitFor();
    assert.match(await page.locator('[data-role="plan-state"]').textContent(), /^Moved to the Trash: 1 item, 3\.\d MB\./);
    assert.equal(await plan.locator('[data-role="move-to-trash"]').isHidden(), true);
    assert.ok(!existsSync(join(home, 'Projects/webapp/node_modules')));
    assert.deepEqual(readdirSync(join(trash, 'files')), ['node_modules']);
    assert.deepEqual(readdirSync(join(trash, 'files', 'node_modules')).sort(), ['babel.js', 'grown.bin', 'lodash.js', 'react.js']);
    assert.match(readFileSync(join(trash, 'info', 'node_modules.trashinfo'), 'utf8'),
      new RegExp(`Path=${home}/Projects/webapp/node_modules`));
    // trash-cli reads what the window wrote.
    const listed = execFileSync('trash-list', { env: { ...process.env, HOME: home, XDG_DATA_HOME: dataHome } });
    assert.match(String(listed), new RegExp(` ${home}/Projects/webapp/node_modules\n`));
    for (const kept of ['Projects/webapp/package.json', 'Projects/api/node_modules/express.js', '.cache/pip/wheels.bin', 'Videos/holiday.mp4'])
      assert.ok(existsSync(join(home, kept)), kept);
    // The map and the list follow without a rescan.
    await page.locator('#map .tile[data-path="~/Projects/webapp/node_modules"]').waitFor({ state: 'detached' });
    assert.equal(await page.locator('#free-list [data-path="~/Projects/webapp/node_modules"]').count(), 0);
    assert.match(await call('list_folder', { path: '~/Projects' }).catch((e) => String(e)), /api/);

    // Pressed again (by a page that still had the button): a clear refusal,
    // nothing moved twice.
    const again = await page.evaluate(async (id) => {
      const r = await fetch('/api/trash', { method: 'POST', headers: { 'Content-Type': 'application/json',
        Authorization: `Bearer ${sessionStorage.getItem('velto.token')}` }, body: JSON.stringify({ source: 'plan', plan: id }) });
      return { status: r.status, body: await r.json() };
    }, await plan.getAttribute('data-plan-id'));
    assert.deepEqual(again, { status: 409, body: { error: 'This plan has already been moved to the Trash.' } });
    assert.deepEqual(readdirSync(join(trash, 'files')), ['node_modules']);

    // While a scan runs, Free Up Space's Move to Trash waits.
    writeFileSync(join(home, 'slow'), '');
    assert.match(await call('scan'), /^Scan started/);
    await page.locator('#scan-status:has-text("Scanning")').waitFor();
    await call('open_view', { view: 'free_up_space' });
    await page.locator('#free-trash').click();
    await dialog.locator('[data-role="confirm"]').click();
    await page.locator('#message:has-text("A scan is running.")').waitFor();
    assert.ok(existsSync(join(home, 'Projects/api/node_modules')));
    rmSync(join(home, 'slow'));
    await appLine(/^Scan: finished /);

    // The refusals above answer 409, which Chromium logs; nothing else.
    assert.deepEqual(problems.filter((p) => !p.includes('status of 409')), [], 'no console errors');

    // Security: the page's token lives in the tab, never in a cookie.
    const token = await page.evaluate(() => sessionStorage.getItem('velto.token'));
    assert.match(token, /^[0-9a-f]{32}$/);
    assert.equal(await page.evaluate(() => document.cookie), '');
    assert.deepEqual(await browser.cookies(), []);
    // Everything but the page's own files, the trade and requests with a
    // live token gets a bare 403.
    const auth = `Bearer ${token}`;
    const host = `127.0.0.1:${port}`;
    const origin = `http://${host}`;
    const refused = [
      ['no token', { path: '/api/state' }],
      ['the old cookie', { path: '/api/state', headers: { Cookie: `velto_window=${secret}` } }],
      ['the secret as a token', { path: '/api/state', headers: { Authorization: `Bearer ${secret}` } }],
      ['wrong token', { path: '/api/state', headers: { Authorization: `Bearer ${'0'.repeat(32)}` } }],
      ['trade with a wrong secret', { method: 'POST', path: '/api/session',
        headers: { Origin: origin, 'X-Velto-Secret': '0'.repeat(32), 'Content-Length': '0' } }],
      ['trade from another Origin', { method: 'POST', path: '/api/session',
        headers: { Origin: 'http://127.0.0.1:18080', 'X-Velto-Secret': secret, 'Content-Length': '0' } }],
      ['wrong Host', { path: '/api/state', headers: { Authorization: auth, Host: `evil.example:${port}` } }],
      ['POST from another Origin', { method: 'POST', path: '/api/view', body: '{"view":"map"}',
        headers: { Authorization: auth, Origin: 'http://evil.example', 'Content-Type': 'application/json' } }],
      ['POST without Origin', { method: 'POST', path: '/api/trash', body: '{"source":"free_up_space"}',
        headers: { Authorization: auth, 'Content-Type': 'application/json' } }],
      ['unknown path', { path: '/etc/passwd' }],
    ];
    for (const [name, options] of refused) {
      const reply = await request(port, options);
      assert.equal(reply.status, 403, name);
      assert.equal(reply.body, 'Forbidden\n', name);
      assert.equal(reply.headers['access-control-allow-origin'], undefined, name);
    }
    assert.match(await call('current_view'), /^Velto shows Free Up Space/, 'the refused POST changed nothing');
    assert.ok(existsSync(join(home, 'Projects/api/node_modules')));
    const ok = await request(port, { path: '/api/state', headers: { Authorization: auth, Host: host } });
    assert.equal(ok.status, 200);
    assert.equal(ok.headers['referrer-policy'], 'no-referrer');
    assert.equal(ok.headers['set-cookie'], undefined);
    // The page's files hold no data and need no credential.
    const pageFile = await request(port, { path: '/' });
    assert.equal(pageFile.status, 200);
    assert.equal(pageFile.headers['set-cookie'], undefined);
    assert.match(ok.headers['content-security-policy'], /default-src 'self'.*frame-ancestors 'none'/);
    assert.equal(ok.headers['x-frame-options'], 'DENY');
    const big = await request(port, { method: 'POST', path: '/api/view', body: 'x'.repeat(100 * 1024),
      headers: { Authorization: auth, Origin: origin, 'Content-Type': 'application/json' } });
    assert.equal(big.status, 413);
    // Listening on 127.0.0.1 only.
    const others = Object.values(networkInterfaces()).flat()
      .filter((a) => a && !a.internal).map((a) => a.address);
    for (const address of ['127.0.0.2', '::1', ...others])
      assert.equal(await connects(address, port), false, address);
  } finally {
    if (browser) await browser.close();
    if (client) await client.close();
    app.kill('SIGTERM');
    exitCode = await exited;
    rmSync(profile, { recursive: true, force: true });
    rmSync(home, { recursive: true, force: true });
  }
  // A clean stop (under the sanitizers too: a report would end it otherwise).
  assert.equal(exitCode, 0);
});

// The browser visits another server on 127.0.0.1 after the window (any page
// can send it there): that server must receive nothing of the window's
// access, neither the secret nor a token, by cookie, Referer or address.
// A reload and a second tab keep working, each with a token of its own.
test('another local server receives no secret and no token from the browser', async (t) => {
  assert.ok(appBinary, 'VELTO_APP is set');
  if (!existsSync(chromiumPath)) {
    t.skip('needs chromium');
    return;
  }
  const home = mkdtempSync(join(tmpdir(), 'velto-e2e-probe-'));
  const dataHome = join(home, '.local', 'share');
  const app = spawn(appBinary, ['--root', home], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: dataHome },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const exited = new Promise((resolve) => app.on('exit', resolve));
  const appLine = lineWatcher(app);
  const profile = mkdtempSync(join(tmpdir(), 'velto-e2e-chromium-'));
  const seen = [];
  const probe = http.createServer((req, res) => {
    seen.push({ url: req.url, headers: req.headers });
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>probe</title><p>probe</p>');
  });
  let browser;
  let exitCode;
  try {
    const url = (await appLine(/^Window: /)).slice('Window: '.length);
    const port = Number(new URL(url).port);
    const secret = new URL(url).searchParams.get('secret');
    await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
    const probeURL = `http://127.0.0.1:${probe.address().port}`;
    browser = await chromium.launchPersistentContext(profile, launchOptions());
    const status = (p) => p.locator('#scan-status:has-text("No scan of")');
    const tokenOf = (p) => p.evaluate(() => sessionStorage.getItem('velto.token'));
    const page = browser.pages()[0] || await browser.newPage();
    await page.goto(url);
    await status(page).waitFor();
    assert.equal(new URL(page.url()).search, '', 'the secret leaves the address bar');
    const first = await tokenOf(page);
    await page.reload();
    await status(page).waitFor();
    assert.equal(await tokenOf(page), first, 'a reload keeps the tab its token');
    const second = await browser.newPage();
    await second.goto(url);
    await status(second).waitFor();
    const other = await tokenOf(second);
    assert.match(other, /^[0-9a-f]{32}$/);
    assert.notEqual(other, first, 'each trade makes its own token');
    await second.close();

    // Left by the page itself, by a link, and by a typed address.
    await page.evaluate((target) => { location.href = `${target}/by-script`; }, probeURL);
    await page.waitForURL(`${probeURL}/by-script`);
    await page.goto(url);
    await status(page).waitFor();
    await page.evaluate((target) => {
      const a = Object.assign(document.createElement('a'), { href: `${target}/by-link` });
      document.body.append(a);
      a.click();
    }, probeURL);
    await page.waitForURL(`${probeURL}/by-link`);
    await page.goto(`${probeURL}/typed`);
    const tokens = [first, other, await tokenOf(page)].filter(Boolean);
    const paths = seen.map((r) => r.url);
    for (const path of ['/by-script', '/by-link', '/typed']) assert.ok(paths.includes(path), path);
    for (const { url: path, headers } of seen) {
      assert.equal(headers.cookie, undefined, `${path}: no cookie`);
      // The probe's own page may name itself (its favicon); what came from
      // the window names nothing.
      if (path !== '/favicon.ico') assert.equal(headers.referer, undefined, `${path}: no Referer`);
      const all = path + JSON.stringify(headers);
      for (const secretText of [secret, ...tokens])
        assert.ok(!all.includes(secretText), `${path} carries nothing of the window's access`);
    }
    assert.deepEqual(await browser.cookies(), []);
    // The probe's page cannot read the window's API either.
    const fromProbe = await page.evaluate(async (target) => {
      try {
        const r = await fetch(`${target}/api/state`, { credentials: 'include' });
        return r.status;
      } catch (error) {
        return 'refused';
      }
    }, `http://127.0.0.1:${port}`);
    assert.equal(fromProbe, 'refused');
  } finally {
    if (browser) await browser.close();
    probe.close();
    app.kill('SIGTERM');
    exitCode = await exited;
    rmSync(profile, { recursive: true, force: true });
    rmSync(home, { recursive: true, force: true });
  }
  assert.equal(exitCode, 0);
});
