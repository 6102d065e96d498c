// velto-app and velto-mcp together, driven by the official MCP TypeScript SDK
// client as an assistant's client would: the app serves a saved scan (a
// fixture) and shows on its stdout what the assistant changes; then a real
// folder tree is scanned with each scanner through the scan tool. Every process started
// here is stopped here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const mcpBinary = process.env.VELTO_MCP;
const appBinary = process.env.VELTO_APP;
const fixtures = process.env.VELTO_FIXTURES;

// velto-app as a child process, with its stdout collected line by line.
function startApp(home, args = [], env = {}) {
  const child = spawn(appBinary, args, {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: '', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const app = { child, lines: [], stderr: '', cursor: 0, waiters: [] };
  let partial = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    partial += chunk;
    let lf;
    while ((lf = partial.indexOf('\n')) >= 0) {
      app.lines.push(partial.slice(0, lf));
      partial = partial.slice(lf + 1);
    }
    for (const wake of app.waiters.splice(0)) wake();
  });
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => { app.stderr += chunk; });
  app.exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    for (const wake of app.waiters.splice(0)) wake();
    resolve({ code, signal });
  }));
  return app;
}

// The next line of the app's stdout (after those already taken) that matches,
// waiting up to `timeout` ms.
async function nextLine(app, pattern, timeout = 30000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    while (app.cursor < app.lines.length) {
      const line = app.lines[app.cursor++];
      if (pattern.test(line)) return line;
    }
    if (app.child.exitCode !== null || app.child.signalCode !== null)
      throw new Error(`velto-app ended before a line matched ${pattern}: ${app.stderr}`);
    const left = deadline - Date.now();
    if (left <= 0) throw new Error(`no line matched ${pattern}; stdout: ${app.lines.join(' | ')}`);
    await new Promise((resolve) => {
      const timer = setTimeout(resolve, left);
      app.waiters.push(() => { clearTimeout(timer); resolve(); });
    });
  }
}

async function stopApp(app) {
  if (app.child.exitCode === null && app.child.signalCode === null) {
    app.child.kill('SIGTERM');
    const killer = setTimeout(() => app.child.kill('SIGKILL'), 10000);
    const end = await app.exited;
    clearTimeout(killer);
    return end;
  }
  return app.exited;
}

async function connect(home) {
  const transport = new StdioClientTransport({ command: mcpBinary, env: { HOME: home } });
  const client = new Client({ name: 'velto-e2e-app', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

async function call(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.content.length, 1, name);
  return { text: result.content[0].text, isError: result.isError === true };
}

// The lines about the disk's capacity depend on the machine the test runs on.
const machineLine = /^Disk: |is in use but was not visible to the scan/;

test('velto-app serves its saved scan and follows the assistant', async (t) => {
  assert.ok(mcpBinary && appBinary && fixtures, 'VELTO_MCP, VELTO_APP and VELTO_FIXTURES are set');
  const home = mkdtempSync(join(tmpdir(), 'velto-e2e-app-'));
  const support = join(home, '.local', 'share', 'Velto');
  mkdirSync(support, { recursive: true });
  writeFileSync(join(support, 'last-scan.txt'),
    readFileSync(join(fixtures, 'app-home-scan.txt'), 'utf8').replace('@HOME@', home));

  const app = startApp(home, [], { VELTO_GDU: '/nonexistent/gdu' });
  let client;
  try {
    await nextLine(app, /^Velto is running on /);
    client = await connect(home);

    await t.test('disk_overview reads the saved scan', async () => {
      const { text, isError } = await call(client, 'disk_overview');
      assert.equal(isError, false);
      const lines = text.split('\n');
      assert.match(lines[1], /^Disk: [\d.,]+ [KMGT]B total, [\d.,]+ [KMGT]B free\.$/);
      assert.deepEqual(lines.filter((line) => !machineLine.test(line)), [
        `Scan of ${home} from 2025-12-16T13:00:00Z: 120 GB in 5000 items.`,
        '',
        'Largest folders:',
        '60 GB\t~/Projects/\t[your_call] Your files',
        '40 GB\t~/Library/\t[leave] App settings and data',
        '15 GB\t~/Movies/\t[your_call] Your files',
        '5 GB\t~/.cache/\t[safe] Tool caches',
        '',
        'Safe to delete under ~: 60 GB in 3 entries.',
        '',
        'Project dependencies: 30 GB in 1 entries',
        '  30 GB\t~/Projects/webapp/node_modules\tNode.js dependencies',
        '',
        'App caches: 25 GB in 1 entries',
        '  25 GB\t~/Library/Caches/com.apple.Safari\tCache for com.apple.Safari',
        '',
        'Tool caches: 5 GB in 1 entries',
        '  5 GB\t~/.cache/pip\tCache for pip',
      ]);
    });

    await t.test('list_folder', async () => {
      assert.deepEqual(await call(client, 'list_folder', { path: '~/Movies' }), {
        text: '~/Movies: 15 GB, 400 items. [your_call] Your files\n\n' +
          '12 GB\t~/Movies/holiday.mov\t[your_call] Your files\n' +
          '3 GB in smaller files and folders that are not listed.',
        isError: false,
      });
    });

    await t.test('show zooms the map', async () => {
      assert.deepEqual(await call(client, 'show', { path: '~/Projects/webapp/node_modules' }),
        { text: 'The map now shows ~/Projects/webapp/node_modules (30 GB).', isError: false });
      assert.equal(await nextLine(app, /^Map: /),
        'Map: zoomed to ~/Projects/webapp/node_modules (30 GB)');
      assert.deepEqual(await call(client, 'show', { path: '~/Movies/holiday.mov' }),
        { text: 'The map now shows ~/Movies (15 GB).', isError: false });
      assert.equal(await nextLine(app, /^Map: /), 'Map: zoomed to ~/Movies (15 GB)');
      assert.deepEqual(await call(client, 'show', { path: '~/Nowhere' }), {
        text: `${home}/Nowhere is not in the scan. It may not exist, or it may be smaller than ` +
          'what Velto lists (folders under 1 MB, files under 10 MB). Use list_folder on its parent.',
        isError: true,
      });
    });

    await t.test('highlight lights entries up and clears', async () => {
      assert.deepEqual(await call(client, 'highlight', {
        paths: ['~/Movies/holiday.mov', '~/Library/Caches', '~/nowhere/'], label: 'Big',
      }), {
        text: `Highlighted 2 entries, 37 GB in total. Not in the scan: ${home}/nowhere.`,
        isError: false,
      });
      assert.equal(await nextLine(app, /^Map: /),
        'Map: highlighted 2 entries, 37 GB "Big": ~/Movies/holiday.mov, ~/Library/Caches');
      assert.deepEqual(await call(client, 'highlight', { paths: [] }),
        { text: 'Highlight cleared.', isError: false });
      assert.equal(await nextLine(app, /^Map: /), 'Map: highlight cleared');
    });

    await t.test('open_view switches the view', async () => {
      assert.deepEqual(await call(client, 'open_view', { view: 'free_up_space' }),
        { text: 'Velto now shows Free Up Space.', isError: false });
      assert.equal(await nextLine(app, /^View: /), 'View: Free Up Space');
      assert.deepEqual(await call(client, 'open_view', { view: 'Map' }),
        { text: 'view must be map or free_up_space.', isError: true });
      assert.deepEqual(await call(client, 'open_view', { view: 'map' }),
        { text: 'Velto now shows the Map.', isError: false });
      assert.equal(await nextLine(app, /^View: /), 'View: the Map');
    });

    await t.test('scan starts a scan; a failed one keeps the saved scan', async () => {
      assert.deepEqual(await call(client, 'scan'), {
        text: 'Scan started. It takes about a minute. Call disk_overview to see whether it has finished.',
        isError: false,
      });
      assert.equal(await nextLine(app, /^Scan/), 'Scan: started on ~');
      // VELTO_GDU names nothing and the Debian path may be missing too: either
      // way the scan ends, and the earlier scan still answers.
      const end = await nextLine(app, /^Scan(: finished| failed)/);
      if (end.startsWith('Scan failed')) {
        const overview = await call(client, 'disk_overview');
        assert.equal(overview.isError, false);
        assert.match(overview.text, /^Scan of .* from 2025-12-16T13:00:00Z: 120 GB/);
      }
    });
  } finally {
    if (client) await client.close();
    const end = await stopApp(app);
    rmSync(home, { recursive: true, force: true });
    assert.deepEqual(end, { code: 0, signal: null }, app.stderr);
    assert.equal(app.lines.at(-1), 'Velto stopped.');
  }
});

function findGdu() {
  try {
    return execFileSync('sh', ['-c', 'command -v gdu'], { encoding: 'utf8' }).trim() || null;
  } catch {
    return null;
  }
}

// The same tree and the same replies with either scanner: the built-in one
// (the default) and gdu, chosen explicitly.
for (const scanner of ['built-in', 'gdu']) test(`a real folder tree scanned with the ${scanner} scanner through the scan tool`, async (t) => {
  const gdu = findGdu();
  if (scanner === 'gdu' && !gdu) {
    t.skip('gdu is not installed');
    return;
  }
  const home = mkdtempSync(join(tmpdir(), 'velto-e2e-scan-'));
  const tree = join(home, 'data');
  const files = { 'a/one.bin': 12, 'b/two.bin': 15, 'b/c/three.bin': 11, 'small.txt': 0.01 };
  for (const [name, megabytes] of Object.entries(files)) {
    mkdirSync(join(tree, name, '..'), { recursive: true });
    writeFileSync(join(tree, name), Buffer.alloc(Math.round(megabytes * 1e6), 7));
  }

  const app = startApp(home, ['--root', tree], scanner === 'gdu' ? { VELTO_SCANNER: 'gdu', VELTO_GDU: gdu } : { VELTO_SCANNER: 'builtin' });
  let client;
  try {
    await nextLine(app, /^Velto is running on /);
    client = await connect(home);
    assert.deepEqual(await call(client, 'disk_overview'), {
      text: 'There is no scan yet. Call the scan tool, or ask the person to press Scan in Velto.',
      isError: true,
    });
    assert.equal((await call(client, 'scan')).text,
      'Scan started. It takes about a minute. Call disk_overview to see whether it has finished.');

    // As an assistant would: ask again until the scan is there.
    let overview;
    const deadline = Date.now() + 60000;
    for (;;) {
      overview = await call(client, 'disk_overview');
      if (!overview.isError) break;
      assert.match(overview.text, /^Velto is scanning the disk right now\. Try again in a minute\.$/);
      assert.ok(Date.now() < deadline, 'the scan finishes within a minute');
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const lines = overview.text.split('\n');
    assert.match(lines[0], new RegExp(`^Scan of ${tree} from \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ: 38 MB in \\d+ items\\.$`));
    const largest = lines.slice(lines.indexOf('Largest folders:') + 1, lines.indexOf('Largest folders:') + 3);
    assert.deepEqual(largest.map((line) => line.split('\t').slice(0, 2)),
      [['26 MB', '~/data/b/'], ['12 MB', '~/data/a/']]);

    const listing = await call(client, 'list_folder', { path: '~/data/b' });
    assert.match(listing.text, /^~\/data\/b: 26 MB, \d+ items\. /);
    assert.match(listing.text, /\n15 MB\t~\/data\/b\/two\.bin\t/);
    assert.match(listing.text, /\n11 MB\t~\/data\/b\/c\/\t/);

    assert.match(await nextLine(app, /^Scan: finished/), /^Scan: finished ~\/data, 38 MB in [\d.]+ s$/);
    const saved = join(home, '.local', 'share', 'Velto', 'last-scan.txt');
    assert.ok(existsSync(saved));
    assert.match(readFileSync(saved, 'utf8'), /^velto-scan 1\n\{.*"rootPath":"[^"]*\/data"/);
    assert.match(app.stderr, scanner === 'gdu' ? /velto-app: scanning with gdu / : /velto-app: scanning with the built-in scanner \(/);
  } finally {
    if (client) await client.close();
    const end = await stopApp(app);
    rmSync(home, { recursive: true, force: true });
    assert.deepEqual(end, { code: 0, signal: null }, app.stderr);
  }
});
