// What Velto recognises, end to end in the linux profile with the built-in
// scanner: a home folder holding a project of every type the field's cleaners
// know (with its marker, and one without), the tool caches, what is never
// safe, and a trash with 5 MB in it; beside it a project under /tmp (the scan
// root is a folder of /tmp). disk_overview, find_reclaimable, explain and
// compare_scans must agree with each other and with the tables. Every
// process started here is stopped here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { lineWatcher } from './app_lines.mjs';

const mcpBinary = process.env.VELTO_MCP;
const appBinary = process.env.VELTO_APP;
const MB = 1000 * 1000;

// [folder below the project, marker file in the project, kind]
const projects = [
  ['__pycache__', 'pyproject.toml', 'Python caches'],
  ['.tox', 'tox.ini', 'Python test environments'],
  ['target', 'pom.xml', 'Maven build output'],
  ['.gradle', 'settings.gradle', 'Gradle project cache'],
  ['obj', 'App.csproj', '.NET build output'],
  ['.svelte-kit', 'package.json', 'JavaScript framework cache'],
  ['.stack-work', 'stack.yaml', 'Haskell build output'],
  ['_build', 'mix.exs', 'Elixir build output'],
  ['zig-out', 'build.zig', 'Zig build output'],
  ['.terraform', 'main.tf', 'Terraform working files'],
  ['Library', 'Assembly-CSharp.csproj', 'Unity generated files'],
  ['.godot', 'project.godot', 'Godot import cache'],
];
// [path below home, kind]
const caches = [
  ['.cargo/git', 'Cargo git cache'],
  ['.gradle/wrapper/dists', 'Gradle distributions'],
  ['.nuget/packages', 'NuGet packages'],
  ['.cache/go-build', 'Go build cache'],
  ['.cache/ms-playwright', 'Playwright browsers'],
  ['.config/Code/CachedData', 'Editor cache'],
  ['.steam/steam/steamapps/shadercache', 'Steam shader cache'],
];
// [path below home, verdict title, kind]
const neverSafe = [
  ['.cache/huggingface/hub', 'Your call', 'Hugging Face models and datasets'],
  ['.cache/pypoetry/virtualenvs', 'Your call', 'Poetry environments'],
  ['.m2/repository', 'Your call', 'Maven repository'],
  ['.ollama/models', 'Your call', 'Ollama models'],
  ['.local/share/pnpm/store', 'Your call', 'pnpm store'],
  ['miniconda3/envs', 'Your call', 'Conda environments'],
];

test('the rules agree across the tools, with the built-in scanner', async (t) => {
  assert.ok(mcpBinary && appBinary, 'VELTO_MCP and VELTO_APP are set');
  const top = mkdtempSync(join(tmpdir(), 'velto-e2e-rules-'));
  const home = join(top, 'home');
  const dataHome = join(home, '.local', 'share');
  const put = (path, bytes) => {
    mkdirSync(join(path, '..'), { recursive: true });
    writeFileSync(path, Buffer.alloc(bytes, 7));
  };
  for (const [folder, marker] of projects) {
    const project = join(home, 'code', folder.replace(/^\.|_/g, '') + '-' + marker.replace(/\W/g, ''));
    put(join(project, marker), 10);
    put(join(project, folder, 'data.bin'), 2 * MB);
  }
  put(join(home, 'code', 'plain', 'target', 'data.bin'), 2 * MB);  // no marker: the person's
  for (const [path] of caches) put(join(home, path, 'data.bin'), 2 * MB);
  for (const [path] of neverSafe) put(join(home, path, 'data.bin'), 2 * MB);
  put(join(home, '.cache', 'huggingface', 'token'), 40);
  put(join(home, '.cache', 'pypoetry', 'cache', 'data.bin'), 2 * MB);
  put(join(home, '.local', 'share', 'Trash', 'files', 'old', 'data.bin'), 5 * MB);
  put(join(home, '.local', 'share', 'Trash', 'info', 'old.trashinfo'), 60);
  put(join(top, 'tmpproj', 'Cargo.toml'), 10);
  put(join(top, 'tmpproj', 'target', 'data.bin'), 2 * MB);

  const env = { ...process.env, HOME: home, XDG_DATA_HOME: dataHome, VELTO_PLATFORM: 'linux' };
  delete env.VELTO_SCANNER;
  const app = spawn(appBinary, ['--root', top, '--scan', '--no-window'], {
    env, stdio: ['ignore', 'pipe', 'ignore'],
  });
  const exited = new Promise((resolve) => app.on('exit', resolve));
  const appLine = lineWatcher(app);
  let client;
  try {
    await appLine(/^Scan: finished /);
    client = new Client({ name: 'velto-e2e-rules', version: '1.0.0' });
    await client.connect(new StdioClientTransport({
      command: mcpBinary, env: { HOME: home, XDG_DATA_HOME: dataHome, VELTO_PLATFORM: 'linux' },
    }));
    const call = async (name, args = {}) => {
      const result = await client.callTool({ name, arguments: args });
      assert.notEqual(result.isError, true, `${name}: ${result.content[0].text}`);
      return result.content[0].text;
    };
    const explainKind = async (path) => {
      const text = await call('explain', { path });
      return {
        kind: text.split('\n').find((l) => l.startsWith('What it is: ')).slice('What it is: '.length),
        verdict: text.split('\n').find((l) => l.startsWith('Verdict: ')).slice('Verdict: '.length),
        text,
      };
    };

    const reclaimable = await call('find_reclaimable', { limit: 200 });
    const listed = new Map();
    for (const line of reclaimable.split('\n')) {
      const m = line.match(/^ {2}\S+ \S+\t(.+)\t(.+)$/);
      if (m) listed.set(m[1], m[2]);
    }
    const trashLine = /^Trash: 5(\.\d+)? MB waiting to be emptied\. Empty the trash in your file manager, or run `trash-empty`\.$/m;

    await t.test('every project with its marker is listed with its kind, and agrees with explain', async () => {
      for (const [folder, marker, kind] of projects) {
        const project = '~/code/' + folder.replace(/^\.|_/g, '') + '-' + marker.replace(/\W/g, '');
        const path = `${project}/${folder}`;
        assert.equal(listed.get(path), kind, `${path}\n${reclaimable}`);
        const explained = await explainKind(path);
        assert.equal(explained.kind, kind);
        assert.match(explained.verdict, /^Safe to delete\./);
      }
      assert.ok(!listed.has('~/code/plain/target'), reclaimable);
      assert.notEqual((await explainKind('~/code/plain/target')).kind, 'Maven build output');
    });

    await t.test('the tool caches are listed, the never-safe entries are not', async () => {
      for (const [path, kind] of caches) {
        assert.equal(listed.get(`~/${path}`), kind, `~/${path}\n${reclaimable}`);
        assert.equal((await explainKind(`~/${path}`)).kind, kind);
      }
      for (const [path, verdict, kind] of neverSafe) {
        const explained = await explainKind(`~/${path}`);
        assert.equal(explained.kind, kind, explained.text);
        assert.ok(explained.verdict.startsWith(verdict), explained.text);
        for (const shown of listed.keys()) assert.ok(!shown.startsWith(`~/${path}`), shown);
      }
      // The poetry cache beside the environments is listed, not ~/.cache/pypoetry whole.
      assert.ok(listed.has('~/.cache/pypoetry/cache'), reclaimable);
      assert.ok(!listed.has('~/.cache/pypoetry'), reclaimable);
      assert.ok(![...listed.keys()].some((p) => p.startsWith('~/.cache/huggingface')), reclaimable);
    });

    await t.test('a project under /tmp is safe in explain and in the list alike', async () => {
      const path = `${top}/tmpproj/target`;
      assert.equal(listed.get(path), 'Rust build output', reclaimable);
      assert.equal((await explainKind(path)).kind, 'Rust build output');
    });

    await t.test('the trash is named by find_reclaimable and disk_overview, never listed', async () => {
      assert.match(reclaimable, trashLine);
      assert.ok(reclaimable.trimEnd().split('\n').pop().startsWith('Trash: '), reclaimable);
      assert.ok(![...listed.keys()].some((p) => p.includes('Trash')), reclaimable);
      const overview = await call('disk_overview');
      assert.match(overview, trashLine);
      assert.match(overview, /\t~\/\.local\/\t\[leave\] Programs and app data \(mostly the trash: 5(\.\d+)? MB\)$/m);
      // select_for_cleanup of the cache folder above the never-safe ones ticks only the listed.
      const ticked = await call('select_for_cleanup', { tick: ['~/.cache'] });
      assert.doesNotMatch(ticked, /huggingface|virtualenvs/);
    });

    await t.test('compare_scans speaks of the same entries in the same words', async () => {
      await new Promise((resolve) => setTimeout(resolve, 20));
      put(join(home, '.local', 'share', 'Trash', 'files', 'older', 'data.bin'), 3 * MB);
      put(join(home, '.m2', 'repository', 'more.bin'), 2 * MB);
      assert.match(await call('scan'), /^Scan started\./);
      await appLine(/^Scan: finished /);
      const reply = await call('compare_scans');
      assert.match(reply, /\t~\/\.local\/share\/Trash\/files\/\t5 MB → 8 MB\t\[safe\] Trash$/m, reply);
      assert.match(reply, /^Appeared:\n3 MB\t~\/\.local\/share\/Trash\/files\/older\/\t\[safe\] Trash$/m, reply);
      assert.match(reply, /\t~\/\.m2\/repository\/\t\S+ MB → \S+ MB\t\[your_call\] Maven repository$/m, reply);
    });
  } finally {
    if (client) await client.close();
    app.kill('SIGTERM');
    await exited;
    rmSync(top, { recursive: true, force: true });
  }
});
