// The linux profile end to end: velto-app scans a real tree with gdu and
// velto-mcp answers through the official MCP TypeScript SDK client. The tree
// holds what a Linux machine has and the macos tables got wrong: a trash with
// items in it, a project outside the home folder, ~/Videos, ~/.cache/pip and
// ~/go/pkg/mod. Every process started here is stopped here.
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

function findGdu() {
  for (const candidate of ['/usr/bin/gdu', '/usr/local/bin/gdu']) {
    try {
      execFileSync(candidate, ['--version'], { stdio: 'ignore' });
      return candidate;
    } catch {}
  }
  return null;
}

// velto-app as a child process, its stdout collected until a line matches.
function startApp(home, args, env) {
  const child = spawn(appBinary, args, {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: '', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const app = { child, out: '', stderr: '' };
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => { app.out += chunk; });
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => { app.stderr += chunk; });
  app.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return app;
}

async function waitFor(app, pattern, timeout = 60000) {
  const deadline = Date.now() + timeout;
  while (!pattern.test(app.out)) {
    if (app.child.exitCode !== null) throw new Error(`velto-app ended: ${app.stderr}`);
    if (Date.now() > deadline) throw new Error(`no ${pattern} in: ${app.out}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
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

async function call(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.content.length, 1, name);
  return { text: result.content[0].text, isError: result.isError === true };
}

test('the linux profile answers with the Linux tables', async (t) => {
  const gdu = findGdu();
  if (!gdu) return t.skip('gdu is not installed');
  assert.ok(mcpBinary && appBinary, 'VELTO_MCP and VELTO_APP are set');

  // The scan covers a folder that holds the home folder and, beside it, a
  // project outside the home folder (as on a data disk).
  const top = mkdtempSync(join(tmpdir(), 'velto-e2e-linux-'));
  const home = join(top, 'home');
  const put = (path, megabytes) => {
    mkdirSync(join(path, '..'), { recursive: true });
    writeFileSync(path, Buffer.alloc(Math.round(megabytes * 1e6), 7));
  };
  const trash = join(home, '.local', 'share', 'Trash');
  put(join(trash, 'files', 'old-project', 'package.json'), 0.001);
  put(join(trash, 'files', 'old-project', 'node_modules', 'dep.bin'), 3);
  put(join(trash, 'info', 'old-project.trashinfo'), 0.001);
  put(join(top, 'srv', 'web', 'package.json'), 0.001);
  put(join(top, 'srv', 'web', 'node_modules', 'dep.bin'), 4);
  put(join(home, 'Videos', 'holiday', 'clip.bin'), 2);
  put(join(home, '.cache', 'pip', 'wheels.bin'), 2);
  put(join(home, 'go', 'pkg', 'mod', 'example.com', 'm.bin'), 2);

  const env = { VELTO_PLATFORM: 'linux', VELTO_SCANNER: 'gdu', VELTO_GDU: gdu };
  const app = startApp(home, ['--root', top, '--scan'], env);
  let client;
  try {
    await waitFor(app, /^Scan: finished /m);
    client = new Client({ name: 'velto-e2e-linux', version: '1.0.0' });
    await client.connect(new StdioClientTransport({
      command: mcpBinary, env: { HOME: home, VELTO_PLATFORM: 'linux' },
    }));

    await t.test('instructions speak Linux', () => {
      const instructions = client.getInstructions();
      assert.match(instructions, /^Velto is a Linux app that maps what is using the disk\./);
      assert.match(instructions, /in decimal units, as file managers show them/);
      assert.doesNotMatch(instructions, /\bMac\b|Finder|\bDock\b|macOS/);
    });

    await t.test('find_reclaimable lists the project outside home, not the trash', async () => {
      const { text, isError } = await call(client, 'find_reclaimable');
      assert.equal(isError, false);
      assert.match(text, new RegExp(`\\t${top}/srv/web/node_modules\\tNode\\.js dependencies`));
      assert.match(text, /\t~\/\.cache\/pip\tCache for pip/);
      // The trash is never a listed entry; its own line ends the reply.
      const [listing, trashLine] = text.split('\n\nTrash: ');
      assert.doesNotMatch(listing, /Trash|old-project|go\/pkg/);
      assert.match(trashLine, /^3(\.\d+)? MB waiting to be emptied\. Empty the trash in your file manager, or run `trash-empty`\.$/);
    });

    await t.test('explain gives the Linux assessments', async () => {
      const expectations = [
        ['~/.local/share/Trash/files/old-project/node_modules',
          ['What it is: Trash',
            'To remove: Empty the trash in your file manager, or run `trash-empty`.']],
        ['~/Videos', ['What it is: Your files',
          'Verdict: Your call. Your own files. Only you know which ones you still need.']],
        ['~/go/pkg/mod', ['What it is: Go module cache',
          'To remove: Run `go clean -modcache`. Its files are read-only, so moving them to the trash fails.']],
        ['~/.cache/pip', ['What it is: Cache for pip']],
        [`${top}/srv/web/node_modules`, ['What it is: Node.js dependencies']],
      ];
      for (const [path, lines] of expectations) {
        const { text, isError } = await call(client, 'explain', { path });
        assert.equal(isError, false, path);
        for (const line of lines) assert.ok(text.split('\n').includes(line), `${path}: ${text}`);
      }
    });

    await t.test('propose_cleanup refuses the trash and names the script', async () => {
      const { text, isError } = await call(client, 'propose_cleanup', {
        title: 'Linux',
        items: [
          { path: `${top}/srv/web/node_modules` },
          { path: '~/.cache/pip' },
          { path: '~/.local/share/Trash' },
          { path: '~/.local/share/Trash/files/old-project' },
          { path: '~/.local/share' },
          { path: '~/Videos' },
          { path: '~/go/pkg/mod' },
        ],
      });
      assert.equal(isError, false);
      const lines = text.split('\n');
      const shown = lines[0].match(
        /^Velto is showing the plan "Linux": 2 items, 6 MB\. Nothing is removed until the person presses Move to Trash in Velto's window \(~\/\.local\/share\/Velto\/window-url holds its address\) or runs its trash script, ~\/(\.local\/share\/Velto\/plans\/[0-9a-f-]{36}\.sh)\.$/);
      assert.ok(shown, lines[0]);
      const trashWhy = 'This is not removed by deleting files. Empty the trash in your file manager, or run `trash-empty`.';
      assert.deepEqual(lines.slice(1), [
        'Not allowed:',
        `- ~/.local/share/Trash: ${trashWhy}`,
        `- ~/.local/share/Trash/files/old-project: ${trashWhy}`,
        "- ~/.local/share: App data: Where apps keep their data. Remove an app's data only if you no longer use the app.",
        '- ~/Videos: This is your whole Videos folder. Pick specific folders inside it.',
        '- ~/go/pkg/mod: This is not removed by deleting files. Run `go clean -modcache`. Its files are read-only, so moving them to the trash fails.',
      ]);
      const scriptPath = join(home, shown[1]);
      assert.ok(existsSync(scriptPath), scriptPath);
      const script = readFileSync(scriptPath, 'utf8');
      assert.match(script, new RegExp(`\\ntrash-put -- '${top}/srv/web/node_modules'\\n`));
      assert.match(script, new RegExp(`\\ntrash-put -- '${home}/\\.cache/pip'\\n`));
      assert.doesNotMatch(script, /Trash'|old-project|\/usr\/bin\/trash /);
    });

    await t.test('a scan of one folder claims no hidden space', async () => {
      const { text } = await call(client, 'disk_overview');
      assert.doesNotMatch(text, /was not visible to the scan/);
      assert.match(text, /^Disk: /m);
    });
  } finally {
    if (client) await client.close();
    const end = await stopApp(app);
    rmSync(top, { recursive: true, force: true });
    assert.deepEqual(end, { code: 0, signal: null }, app.stderr);
  }
});
