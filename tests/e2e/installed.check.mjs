// The installed package, checked as a user meets it (run by scripts/ci-package
// after `apt install`, never by ctest): /usr/bin/velto-mcp through the official
// MCP SDK client, first with no app, then against /usr/bin/velto-app started
// with --root on a small tree and --scan, with its built-in scanner (the
// default; the package only recommends gdu). The app's window must serve a
// treemap layout that draws. Every process started here is stopped here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import vm from 'node:vm';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { lineWatcher } from './app_lines.mjs';

const mcpBinary = process.env.VELTO_MCP ?? '/usr/bin/velto-mcp';
const appBinary = process.env.VELTO_APP ?? '/usr/bin/velto-app';
const notOpen = 'Velto is not open. Ask the person to start the Velto app (velto-app in a ' +
  'terminal, or systemctl --user start velto-app), then try again.';

async function connect(home) {
  const client = new Client({ name: 'velto-package-check', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: mcpBinary, env: { HOME: home } }));
  return client;
}

// The layout script the window serves is a real d3-hierarchy, not the
// stand-in of a build without one: run as the page runs it (a classic script
// that sets the global d3), it lays out a treemap the way the page asks.
async function checkTreemap(url) {
  // The page's own files hold no data and need no credential.
  const get = (path) => fetch(new URL(path, url));
  const page = await get('/');
  assert.equal(page.status, 200);
  assert.match(await page.text(), /<script src="\/d3-hierarchy\.min\.js"/);
  const reply = await get('/d3-hierarchy.min.js');
  assert.equal(reply.status, 200);
  const script = await reply.text();
  assert.ok(!script.includes('veltoTreemapMissing'), 'the window was built without its treemap');
  const context = {};
  vm.runInNewContext(script, context);
  const { d3 } = context;
  const root = d3.hierarchy({ children: [{ size: 3 }, { size: 1 }] })
    .sum((d) => (d.children ? 0 : d.size));
  d3.treemap().tile(d3.treemapSquarify).size([400, 100]).paddingInner(1).paddingOuter(2)
    .paddingTop(() => 2).round(true)(root);
  const areas = root.leaves().map((n) => (n.x1 - n.x0) * (n.y1 - n.y0));
  assert.equal(areas.length, 2);
  assert.ok(areas[0] > 2.5 * areas[1] && areas[0] < 3.5 * areas[1], `tile areas ${areas}`);
}

async function call(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  return { text: result.content[0].text, isError: result.isError === true };
}

test('installed velto-mcp with no app: handshake, 14 tools, "not open"', async () => {
  const home = mkdtempSync(join(tmpdir(), 'velto-installed-'));
  const client = await connect(home);
  try {
    assert.equal(client.getServerVersion().name, 'velto');
    const { tools } = await client.listTools();
    assert.equal(tools.length, 14);
    assert.deepEqual(await call(client, 'disk_overview'), { text: notOpen, isError: true });
  } finally {
    await client.close();
    rmSync(home, { recursive: true, force: true });
  }
});

test('installed velto-app --root TREE --scan, read through installed velto-mcp', async () => {
  const home = mkdtempSync(join(tmpdir(), 'velto-installed-'));
  const tree = join(home, 'data');
  for (const [name, megabytes] of Object.entries({ 'a/one.bin': 3, 'b/c/two.bin': 5 })) {
    mkdirSync(join(tree, name, '..'), { recursive: true });
    writeFileSync(join(tree, name), Buffer.alloc(megabytes * 1e6, 7));
  }
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: '' };
  delete env.VELTO_GDU;
  delete env.VELTO_SCANNER;
  const app = spawn(appBinary, ['--root', tree, '--scan'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const appLine = lineWatcher(app);
  let stderr = '';
  app.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => app.on('exit', (code, signal) => resolve({ code, signal })));
  let client;
  try {
    client = await connect(home);
    let overview;
    const deadline = Date.now() + 60000;
    for (;;) {
      overview = await call(client, 'disk_overview');
      if (!overview.isError) break;
      assert.ok(Date.now() < deadline, `no scan within a minute: ${overview.text} ${stderr}`);
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    assert.match(overview.text, new RegExp(`^Scan of ${tree} from \\S+: 8 MB in \\d+ items\\.`));
    assert.match(overview.text, /\n5 MB\t~\/data\/b\/\t/);

    const url = (await appLine(/^Window: /)).slice('Window: '.length);
    await checkTreemap(url);
  } finally {
    if (client) await client.close();
    app.kill('SIGTERM');
    const end = await exited;
    rmSync(home, { recursive: true, force: true });
    assert.deepEqual(end, { code: 0, signal: null }, stderr);
  }
});
