// scripts/run as a person runs it, with the programs of this build
// (VELTO_BUILD_DIR, so nothing is installed or built), in a temporary HOME:
// beside a velto-app that already runs, it uses that app, leaves its files
// alone and exits 0; on its own, it starts the app, scans and serves until
// Ctrl-C. On a "desktop" (DISPLAY set, a recording xdg-open first in PATH) the
// window is opened through a private page, never with its secret on a command
// line. Every process started here is stopped here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import {
  existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { lineWatcher } from './app_lines.mjs';

const mcpBinary = process.env.VELTO_MCP;
const appBinary = process.env.VELTO_APP;
const fixtures = process.env.VELTO_FIXTURES;
const scriptPath = fileURLToPath(new URL('../../scripts/run', import.meta.url));

// A HOME with a saved scan of itself, a scanner that lists one small folder,
// and a recording xdg-open.
function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'velto-e2e-run-'));
  const support = join(home, '.local', 'share', 'Velto');
  mkdirSync(support, { recursive: true, mode: 0o700 });
  writeFileSync(join(support, 'last-scan.txt'),
    readFileSync(join(fixtures, 'app-home-scan.txt'), 'utf8').replace('@HOME@', home));
  const bin = join(home, 'bin');
  mkdirSync(bin);
  writeFileSync(join(bin, 'gdu'), '#!/bin/sh\nprintf \'%s\\n\' \'[1,2,{"progname":"gdu"},\' ' +
    `'[{"name":"${home}","asize":9,"dsize":4096,"items":1}]]'\n`, { mode: 0o755 });
  // What the browser would be given: its arguments, and the mode and text of
  // the file named.
  writeFileSync(join(bin, 'xdg-open'), '#!/bin/sh\n' +
    `{ printf 'argv:%s\\n' "$*"; stat -c 'mode:%a' "$1"; cat "$1"; } > "${home}/xdg-open.txt"\n`,
  { mode: 0o755 });
  const runtime = join(home, 'runtime');
  mkdirSync(runtime, { mode: 0o700 });
  const env = {
    ...process.env, HOME: home, XDG_DATA_HOME: '', XDG_RUNTIME_DIR: runtime, DISPLAY: ':99',
    PATH: `${bin}:${process.env.PATH}`, VELTO_GDU: join(bin, 'gdu'),
    VELTO_BUILD_DIR: dirname(mcpBinary),
  };
  return { home, support, runtime, env };
}

function startApp(env) {
  const child = spawn(appBinary, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return { child, appLine: lineWatcher(child), exited, stderr: () => stderr };
}

// Runs scripts/run to its end (a minute at most); its status and output.
function runScript(args, env) {
  return new Promise((resolve, reject) => {
    const child = spawn('bash', [scriptPath, ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`scripts/run hangs: ${out}`)); }, 60000);
    child.on('exit', (code) => { clearTimeout(timer); resolve({ code, out, err }); });
  });
}

function fileState(path) {
  const s = statSync(path);
  return { text: readFileSync(path, 'utf8'), ino: s.ino, mtimeMs: s.mtimeMs, mode: s.mode & 0o777 };
}

// The browser was given the private page, which forwards to the address.
function checkOpenedPage(home, runtime, url) {
  const record = readFileSync(join(home, 'xdg-open.txt'), 'utf8');
  const page = join(runtime, 'velto-window.html');
  assert.ok(record.startsWith(`argv:${page}\nmode:600\n`), record);
  const secret = new URL(url).search;
  assert.ok(secret.length > 8);
  assert.ok(!record.split('\n')[0].includes(secret.slice(1)), 'the secret is on the command line');
  assert.ok(record.includes(`<meta http-equiv="refresh" content="0;url=${url.replaceAll('&', '&amp;')}">`), record);
}

test('scripts/run beside a running app uses it and leaves it as it is', async () => {
  assert.ok(mcpBinary && appBinary && fixtures, 'VELTO_MCP, VELTO_APP and VELTO_FIXTURES are set');
  const { home, support, runtime, env } = makeHome();
  const app = startApp(env);
  try {
    const url = (await app.appLine(/^Window: /)).slice('Window: '.length);
    const urlFile = join(support, 'window-url');
    const before = { url: fileState(urlFile), socket: statSync(join(support, 'velto.sock')).ino };

    const cases = [
      { args: [], scans: false },
      { args: [join(home, 'bin')], scans: false, note: `not ${join(home, 'bin')}.` },
      { args: ['--scan'], scans: true },
    ];
    for (const c of cases) {
      const run = await runScript(c.args, env);
      const name = `scripts/run ${c.args.join(' ')}`;
      assert.equal(run.code, 0, `${name}: ${run.out}${run.err}`);
      assert.match(run.out, /^Velto is already running: scripts\/run uses that app and leaves it running\.$/m, name);
      assert.ok(run.out.includes(`\nVelto's Window: ${url}\n`), `${name}: ${run.out}`);
      assert.ok(run.out.includes('What an assistant sees from disk_overview'), name);
      if (c.note) assert.ok(run.out.includes(c.note), `${name}: ${run.out}`);
      if (c.scans) {
        assert.match(run.out, /^scan: Scan started\./m, name);
        assert.equal(await app.appLine(/^Scan/), 'Scan: started on ~');
        assert.match(run.out, new RegExp(`^Scan of ${home} from \\S+: 4 KB in 1 items\\.`, 'm'), name);
      } else {
        assert.ok(!run.out.includes('scan: '), name);
        assert.match(run.out, new RegExp(`^Scan of ${home} from 2025-12-16T13:00:00Z: 120 GB`, 'm'), name);
      }
      checkOpenedPage(home, runtime, url);
      // The running app's files are as they were, and it still serves.
      assert.deepEqual(fileState(urlFile), before.url, name);
      assert.equal(before.url.mode, 0o600);
      assert.equal(statSync(join(support, 'velto.sock')).ino, before.socket, name);
      assert.equal(app.child.exitCode, null, name);
    }
    // No scan was started but the one asked for.
    await assert.rejects(app.appLine(/^Scan: started/, 500));
  } finally {
    app.child.kill('SIGTERM');
    const end = await app.exited;
    rmSync(home, { recursive: true, force: true });
    assert.deepEqual(end, { code: 0, signal: null }, app.stderr());
  }
});

test('scripts/run on its own starts the app, scans, serves until Ctrl-C', async () => {
  const { home, support, runtime, env } = makeHome();
  const child = spawn('bash', [scriptPath], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const line = lineWatcher(child);
  try {
    assert.match(await line(/^scan: /), /^scan: Scan started\./);
    const url = (await line(/^Velto's Window: /)).slice("Velto's Window: ".length);
    assert.equal(statSync(join(support, 'window-url')).mode & 0o777, 0o600);
    assert.match(await line(/^Scan of /), new RegExp(`^Scan of ${home} from \\S+: 4 KB in 1 items\\.`));
    await line(/^velto-app keeps serving /);
    checkOpenedPage(home, runtime, url);
  } finally {
    child.kill('SIGINT');
    const end = await exited;
    // The app went with it: its socket and address are gone.
    assert.ok(!existsSync(join(support, 'velto.sock')), err);
    assert.ok(!existsSync(join(support, 'window-url')), err);
    rmSync(home, { recursive: true, force: true });
    assert.deepEqual(end, { code: 0, signal: null }, err);
  }
});
