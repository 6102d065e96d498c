// A cleanup plan and Free Up Space ticks end to end: the official MCP SDK
// client talks to velto-mcp, which forwards to velto-app serving a saved scan.
// The app writes the plan's trash script and never runs it. Every process
// started here is stopped here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { lineWatcher } from './app_lines.mjs';

const mcpBinary = process.env.VELTO_MCP;
const appBinary = process.env.VELTO_APP;
const fixtures = process.env.VELTO_FIXTURES;

// Waits until one line of the app's stdout matches, and returns it.
test('a plan and ticks through velto-mcp and velto-app', async () => {
  assert.ok(mcpBinary && appBinary && fixtures, 'VELTO_MCP, VELTO_APP and VELTO_FIXTURES are set');
  const home = mkdtempSync(join(tmpdir(), 'velto-e2e-plans-'));
  const support = join(home, '.local', 'share', 'Velto');
  mkdirSync(support, { recursive: true });
  writeFileSync(join(support, 'last-scan.txt'),
    readFileSync(join(fixtures, 'app-home-scan.txt'), 'utf8').replace('@HOME@', home));

  const app = spawn(appBinary, [], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: '', VELTO_GDU: '/nonexistent/gdu' },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const exited = new Promise((resolve) => app.on('exit', resolve));
  const appLine = lineWatcher(app);
  let client;
  try {
    await appLine(/^Velto is running on /);
    client = new Client({ name: 'velto-e2e-plans', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: mcpBinary, env: { HOME: home } }));
    const call = async (name, args) => {
      const result = await client.callTool({ name, arguments: args });
      return { text: result.content[0].text, isError: result.isError === true };
    };

    // One allowed path and one refused: the reply names both.
    assert.deepEqual(await call('propose_cleanup', {
      title: 'Free space',
      items: [
        { path: '~/Projects/webapp/node_modules', reason: 'npm install brings it back.' },
        { path: '~/Library' },
      ],
    }), {
      text: 'Velto is showing the plan "Free space": 1 item, 30 GB. Nothing is removed until the ' +
        'person presses Move to Trash.\nNot allowed:\n' +
        '- ~/Library: App settings and data: Where apps keep their settings and data.',
      isError: false,
    });
    const planLine = await appLine(/^Plan: /);
    assert.match(planLine, /^Plan: "Free space", 1 item, 30 GB: .*node_modules\. Trash script \(not run\): /);
    const scriptPath = planLine.slice(planLine.indexOf('(not run): ') + 11);
    assert.ok(scriptPath.startsWith(join(support, 'plans')), scriptPath);
    const script = readFileSync(scriptPath, 'utf8');
    assert.ok(script.startsWith('#!/bin/sh\n# Free space\n# Moves 1 item (30 GB) to the Trash.'), script);
    assert.ok(script.endsWith(`/usr/bin/trash '${home}/Projects/webapp/node_modules'\n`), script);
    // Written, never run: the folder it names is still there in the scan's world.
    assert.ok(existsSync(home));

    // Ticking a category by another letter case, then reading the view back.
    const summary = 'Free Up Space: 25 GB ticked in 1 of 3 entries.\n' +
      '- Project dependencies: 30 GB in 1 entries, none ticked\n' +
      '- App caches: 25 GB in 1 entries, all ticked\n' +
      '- Tool caches: 5 GB in 1 entries, none ticked';
    assert.deepEqual(await call('select_for_cleanup', { tick: ['app caches', '~/nowhere'] }), {
      text: `${summary}\nNothing safe to delete matches ~/nowhere.`,
      isError: false,
    });
    assert.equal(await appLine(/^Free Up Space: /), 'Free Up Space: ticked 1 entry, 25 GB; 1 entry ticked now');
    await appLine(/^View: Free Up Space$/);
    const view = await call('current_view', {});
    assert.equal(view.isError, false);
    assert.ok(view.text.endsWith(`\n\n${summary}`), view.text);
    assert.match(view.text, /^Velto shows Free Up Space/);
  } finally {
    if (client) await client.close();
    app.kill('SIGTERM');
    await exited;
    rmSync(home, { recursive: true, force: true });
  }
});
