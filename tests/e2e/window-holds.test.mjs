// Another local user tries to lock the person out of the window, four ways
// at once: GETs whose body trickles in a byte every 3 s, chunked GETs,
// keep-alive connections asking for /favicon.svg every 3 s, and half-open
// connections retaken within 50 ms of each close. Meanwhile the person's
// page (headless Chromium) loads and acts within a second each time. The
// other user is uid 65534, so the test runs only as root (said otherwise).
// Every process started here is stopped here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { lineWatcher } from './app_lines.mjs';
import { chromiumPath, launchOptions } from './browser.mjs';

const appBinary = process.env.VELTO_APP;

// The attacker's program, run as the other user: it holds what it can and
// reports, once a second, how many answers it got (none is served).
const holder = `
const net = require('node:net');
const port = Number(process.argv[1]);
let answered = 0;
function keep(make) {
  const socket = net.connect(port, '127.0.0.1');
  socket.on('connect', () => make(socket));
  socket.on('data', () => { answered += 1; });
  socket.on('error', () => {});
  socket.on('close', () => setTimeout(() => keep(make), 50));
}
const head = (method, path) => method + ' ' + path + ' HTTP/1.1\\r\\nHost: 127.0.0.1:' + port + '\\r\\n';
for (let i = 0; i < 32; i += 1) keep((s) => {
  s.write(head('GET', '/') + 'Content-Length: 1000\\r\\n\\r\\n');
  const t = setInterval(() => s.write('x'), 3000); s.on('close', () => clearInterval(t));
});
for (let i = 0; i < 32; i += 1) keep((s) => {
  s.write(head('GET', '/app.js') + 'Transfer-Encoding: chunked\\r\\n\\r\\n');
  const t = setInterval(() => s.write('1\\r\\nx\\r\\n'), 3000); s.on('close', () => clearInterval(t));
});
for (let i = 0; i < 32; i += 1) keep((s) => {
  const ask = () => s.write(head('GET', '/favicon.svg') + '\\r\\n');
  ask(); const t = setInterval(ask, 3000); s.on('close', () => clearInterval(t));
});
for (let i = 0; i < 128; i += 1) keep(() => {});
setInterval(() => console.log('answered ' + answered), 1000);
`;

test('another user cannot lock the person out of the window', async (t) => {
  assert.ok(appBinary, 'VELTO_APP is set');
  if (process.getuid?.() !== 0) return t.skip('needs root to act as another user (uid 65534)');
  if (!existsSync(chromiumPath)) return t.skip('no chromium');
  const home = mkdtempSync(join(tmpdir(), 'velto-e2e-holds-'));
  mkdirSync(join(home, 'Projects/web/node_modules'), { recursive: true });
  writeFileSync(join(home, 'Projects/web/package.json'), '{}');
  writeFileSync(join(home, 'Projects/web/node_modules/lib.js'), Buffer.alloc(2 * 1000 * 1000, 7));
  const app = spawn(appBinary, ['--root', home, '--scan'], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, '.local/share') },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const exited = new Promise((resolve) => app.on('exit', resolve));
  const appLine = lineWatcher(app);
  const profile = mkdtempSync(join(tmpdir(), 'velto-e2e-chromium-'));
  let attacker;
  let browser;
  try {
    const url = (await appLine(/^Window: /)).slice('Window: '.length);
    await appLine(/^Scan: finished /);
    const port = new URL(url).port;
    attacker = spawn(process.execPath, ['-e', holder, port], {
      uid: 65534, gid: 65534, cwd: '/', stdio: ['ignore', 'pipe', 'ignore'],
    });
    let answered = 0;
    attacker.stdout.setEncoding('utf8');
    attacker.stdout.on('data', (chunk) => {
      for (const m of chunk.matchAll(/answered (\d+)/g)) answered = Math.max(answered, Number(m[1]));
    });
    // The holds have had time to take every slot they could.
    await new Promise((resolve) => setTimeout(resolve, 4000));

    browser = await chromium.launchPersistentContext(profile, launchOptions({ viewport: { width: 1280, height: 800 } }));
    const page = browser.pages()[0] || await browser.newPage();
    for (let round = 0; round < 3; round += 1) {
      const begin = Date.now();
      await page.goto(url);
      await page.locator('#map .tile[data-path]').first().waitFor({ timeout: 5000 });
      const loaded = Date.now() - begin;
      assert.ok(loaded < 1000, `round ${round}: the page took ${loaded} ms`);
      // And acts: the view switches at once.
      const acted = Date.now();
      await page.locator('[data-target="free_up_space"]').first().click();
      await page.locator('body[data-view="free_up_space"]').waitFor({ timeout: 5000 });
      assert.ok(Date.now() - acted < 1000, `round ${round}: switching took ${Date.now() - acted} ms`);
      // Back to the map, which the next round loads.
      await page.locator('[data-target="map"]').first().click();
      await page.locator('body[data-view="map"]').waitFor({ timeout: 5000 });
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
    // None of the other user's requests was answered: its connections are
    // refused before they are served.
    assert.equal(answered, 0, `the other user got ${answered} answers`);
  } finally {
    if (browser) await browser.close();
    if (attacker) attacker.kill('SIGKILL');
    app.kill('SIGTERM');
    await exited;
    rmSync(home, { recursive: true, force: true });
    rmSync(profile, { recursive: true, force: true });
  }
});
