// The installed package, checked as a user meets it (run by scripts/ci-package
// after `apt install`, never by ctest): /usr/bin/velto-mcp through the official
// MCP SDK client, first with no app, then against /usr/bin/velto-app started
// with --root on a small tree and --scan. gdu is the one the package depends
// on, found by the app itself. Every process started here is stopped here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const mcpBinary = process.env.VELTO_MCP ?? '/usr/bin/velto-mcp';
const appBinary = process.env.VELTO_APP ?? '/usr/bin/velto-app';
const notOpen = 'Velto is not open. Ask the person to open the Velto app, then try again.';

async function connect(home) {
  const client = new Client({ name: 'velto-package-check', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: mcpBinary, env: { HOME: home } }));
  return client;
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
  const app = spawn(appBinary, ['--root', tree, '--scan'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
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
  } finally {
    if (client) await client.close();
    app.kill('SIGTERM');
    const end = await exited;
    rmSync(home, { recursive: true, force: true });
    assert.deepEqual(end, { code: 0, signal: null }, stderr);
  }
});
