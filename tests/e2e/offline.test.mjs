// velto-mcp with no app running, driven by the official MCP TypeScript SDK
// client: the handshake works, the 14 tools are listed with their schemas
// (the 13 first published unchanged, compare_scans appended),
// and every tool call reports that Velto is not open.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const binary = process.env.VELTO_MCP;
const notOpen = 'Velto is not open. Ask the person to open the Velto app, then try again.';

const str = { type: 'string' };
const strs = { type: 'array', items: { type: 'string' } };
const schema = (properties = {}, required = []) => ({ type: 'object', properties, required });
const described = (type, description) => ({ type, description });

const expectedTools = [
  ['disk_overview', schema()],
  ['list_folder', schema({
    path: described('string', 'Folder path. `~` is the home folder.'),
    limit: described('integer', 'How many entries, largest first. Default 20.'),
  }, ['path'])],
  ['explain', schema({ path: str }, ['path'])],
  ['find_reclaimable', schema({
    under: described('string', 'Only look inside this folder.'),
    limit: described('integer', 'How many entries to list per category. Default 8.'),
  })],
  ['largest_files', schema({ under: str, limit: described('integer', 'Default 20.') })],
  ['search', schema({
    name: described('string', 'Text to look for in names, ignoring case.'),
    limit: described('integer', 'Default 20.'),
  }, ['name'])],
  ['show', schema({ path: str }, ['path'])],
  ['highlight', schema({
    paths: strs,
    label: described('string', 'A few words shown with the highlight, such as "Rebuildable: 92 GB".'),
  })],
  ['propose_cleanup', schema({
    title: described('string', 'A few words naming the plan.'),
    items: {
      type: 'array',
      items: schema({
        path: str,
        reason: described('string', 'One sentence the person will read: why this can go and what it costs.'),
      }, ['path']),
    },
  }, ['title', 'items'])],
  ['scan', schema()],
  ['current_view', schema()],
  ['open_view', schema({ view: { type: 'string', enum: ['map', 'free_up_space'] } }, ['view'])],
  ['select_for_cleanup', schema({
    tick: strs,
    untick: strs,
    only: { ...strs, description: 'Tick exactly these and untick everything else.' },
  })],
  ['compare_scans', schema({
    since: described('string', 'Which earlier scan: "last" (the default), the previous one; a day such as "2026-12-01", the newest scan on or before it; or a number of days such as "7d".'),
    under: described('string', "Only compare inside this folder. Default: the scan's root."),
    limit: described('integer', 'How many entries per list, largest change first. Default 10.'),
  })],
];

test('velto-mcp without the app, through the SDK client', async (t) => {
  assert.ok(binary, 'VELTO_MCP names the velto-mcp binary');
  const home = mkdtempSync(join(tmpdir(), 'velto-e2e-'));
  const transport = new StdioClientTransport({
    command: binary,
    // A fresh home: no socket, so no app. The macos texts are checked here.
    env: { HOME: home, VELTO_PLATFORM: 'macos' },
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name: 'velto-e2e', version: '1.0.0' });
  try {
    await client.connect(transport);
    assert.deepEqual(client.getServerVersion(), { name: 'velto', version: '1' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    assert.equal(client.getInstructions().length, 1060);

    await t.test('lists the 14 tools in order with their schemas', async () => {
      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((tool) => tool.name), expectedTools.map(([name]) => name));
      // The SDK negotiates a revision that has titles and annotations.
      for (const [i, [name, inputSchema]] of expectedTools.entries()) {
        assert.deepEqual(tools[i].inputSchema, inputSchema, name);
        assert.deepEqual(Object.keys(tools[i]).sort(),
          ['annotations', 'description', 'inputSchema', 'name', 'title'], name);
        assert.equal(tools[i].annotations.title, tools[i].title, name);
        assert.equal(tools[i].annotations.destructiveHint, false, name);
        assert.equal(tools[i].annotations.openWorldHint, false, name);
      }
      assert.equal(tools[11].description, "Brings one of Velto's two views into view.");
      const hints = (name) => {
        const { readOnlyHint, idempotentHint } = tools.find((tool) => tool.name === name).annotations;
        return { readOnlyHint, idempotentHint };
      };
      assert.deepEqual(hints('disk_overview'), { readOnlyHint: true, idempotentHint: true });
      assert.deepEqual(hints('show'), { readOnlyHint: false, idempotentHint: true });
      assert.deepEqual(hints('scan'), { readOnlyHint: false, idempotentHint: false });
    });

    await t.test('every tool call says Velto is not open', async () => {
      for (const [name] of expectedTools) {
        const result = await client.callTool({ name, arguments: {} });
        assert.equal(result.isError, true, name);
        assert.deepEqual(result.content, [{ type: 'text', text: notOpen }], name);
      }
    });

    await t.test('ping is answered', async () => {
      assert.deepEqual(await client.ping(), {});
    });
  } finally {
    await client.close();
    rmSync(home, { recursive: true, force: true });
  }
  // Once: where it looked for the app.
  assert.equal(stderr, `velto-mcp: Velto is not running: nothing answers on ${home}/.local/share/` +
    'Velto/velto.sock (velto-app must run as the same user, with the same HOME and XDG_DATA_HOME)\n');
});
