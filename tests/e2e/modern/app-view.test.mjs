// Velto's map view as an MCP Apps host shows it: headless Chromium renders
// ui://velto/map.html in a sandboxed frame, and the extension's own host
// library (@modelcontextprotocol/ext-apps' AppBridge, here in Node, its
// messages carried to and from the frame's postMessage) connects it to
// velto-mcp and the app through the SDK's v2 client. The test reads the
// tiles, zooms by click and by keyboard, follows the host's dark theme,
// steers Velto's window with "Show in Velto", and checks that the frame
// asked the network for nothing. Every process started here is stopped here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';
import { AppBridge } from '@modelcontextprotocol/ext-apps/app-bridge';
import { lineWatcher } from '../app_lines.mjs';
import { chromiumPath, launchOptions, axeFindings } from '../browser.mjs';

// playwright-core comes with the browser tests' packages (tests/e2e).
const { chromium } = await import('playwright-core').catch(() => ({}));
const shot = process.env.VELTO_VIEW_SCREENSHOT;

const mcpBinary = process.env.VELTO_MCP;
const appBinary = process.env.VELTO_APP;
const MB = 1000 * 1000;
const ui = { 'io.modelcontextprotocol/ui': { mimeTypes: ['text/html;profile=mcp-app'] } };

// The host page: one sandboxed frame (scripts only, an opaque origin) whose
// messages go to Node, and a function that posts Node's messages into it.
const hostPage = `<!doctype html><title>host</title>
<iframe id="view" sandbox="allow-scripts" style="width:900px;height:560px;border:0"></iframe>
<script>
  const frame = document.getElementById('view');
  window.addEventListener('message', (e) => { if (e.source === frame.contentWindow) window.toBridge(e.data); });
  window.toView = (message) => frame.contentWindow.postMessage(message, '*');
  window.showView = (html) => { frame.srcdoc = html; };
</script>`;

// A Transport for the bridge whose other end is the frame.
class FrameTransport {
  constructor(page) { this.page = page; }
  async start() {}
  async send(message) { await this.page.evaluate((m) => window.toView(m), message); }
  async close() { this.onclose?.(); }
  deliver(message) { this.onmessage?.(message); }
}

test('the map view in a host: tiles, zoom by click and keyboard, dark theme, Show in Velto, no network', async (t) => {
  assert.ok(mcpBinary && appBinary, 'VELTO_MCP and VELTO_APP are set');
  if (!chromium || !existsSync(chromiumPath)) {
    t.skip('needs chromium and playwright-core');
    return;
  }
  const home = mkdtempSync(join(tmpdir(), 'velto-e2e-view-'));
  const dataHome = join(home, '.local', 'share');
  const put = (path, bytes) => {
    mkdirSync(join(home, path, '..'), { recursive: true });
    writeFileSync(join(home, path), Buffer.alloc(bytes, 7));
  };
  put('Projects/web/package.json', 10);
  put('Projects/web/node_modules/dep.bin', 3 * MB);
  put('Projects/notes/big.bin', 12 * MB);
  put('Videos/holiday.mp4', 14 * MB);
  const env = { HOME: home, XDG_DATA_HOME: dataHome, VELTO_PLATFORM: 'linux' };
  const app = spawn(appBinary, ['--root', home, '--scan', '--no-window'], {
    env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'ignore'],
  });
  const exited = new Promise((resolve) => app.on('exit', resolve));
  const appLine = lineWatcher(app);
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(hostPage);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  let client;
  let browser;
  let exitCode;
  try {
    await appLine(/^Scan: finished /);
    client = new Client({ name: 'velto-e2e-view-host', version: '1.0.0' }, { capabilities: { extensions: ui } });
    await client.connect(new StdioClientTransport({ command: mcpBinary, env }));
    const { tools } = await client.listTools();
    const overview = tools.find((tool) => tool.name === 'disk_overview');
    assert.equal(overview._meta?.ui?.resourceUri, 'ui://velto/map.html');
    const resource = await client.readResource({ uri: overview._meta.ui.resourceUri });
    const html = resource.contents[0].text;
    assert.ok(Buffer.byteLength(html) < 300 * 1000, `the view is ${Buffer.byteLength(html)} bytes`);
    const result = await client.callTool({ name: 'disk_overview', arguments: {} });
    assert.match(result.content[0].text, /^Scan of /);
    assert.equal(result.structuredContent.map.path, '~');

    browser = await chromium.launch(launchOptions());
    const page = await browser.newPage({ viewport: { width: 960, height: 640 } });
    const requests = [];
    const problems = [];
    page.on('request', (request) => requests.push(request.url()));
    page.on('pageerror', (error) => problems.push(error.message));
    page.on('console', (message) => { if (message.type() === 'error') problems.push(message.text()); });
    const transport = new FrameTransport(page);
    await page.exposeFunction('toBridge', (message) => transport.deliver(message));
    const hostUrl = `http://127.0.0.1:${server.address().port}/`;
    await page.goto(hostUrl);

    const bridge = new AppBridge(client, { name: 'velto-e2e-host', version: '1.0.0' },
      { serverTools: {}, logging: {} }, { hostContext: { theme: 'light' } });
    const initialized = new Promise((resolve) => { bridge.oninitialized = resolve; });
    await bridge.connect(transport);
    await page.evaluate((h) => window.showView(h), html);
    await initialized;
    await bridge.sendToolResult(result);

    const view = page.frameLocator('#view');
    await view.locator('.tile[data-path="~/Videos"]').waitFor();
    for (const path of ['~/Projects', '~/Projects/notes'])
      assert.equal(await view.locator(`.tile[data-path="${path}"]`).count(), 1, path);
    assert.equal(await view.locator('.tile[data-path="~/Projects/web/node_modules"]').getAttribute('data-verdict'), 'safe');

    // A click zooms through map_data; the breadcrumb goes back.
    await view.locator('.tile[data-zoom="~/Projects"]').last().click();
    await view.locator('.here', { hasText: '~/Projects' }).waitFor();
    await view.locator('.tile[data-path="~/Projects/web"]').waitFor();
    await view.locator('#crumbs button').first().click();
    await view.locator('.tile[data-path="~/Videos"]').waitFor();

    // The keyboard: Enter on a folder's tile zooms, Escape goes up.
    await view.locator('.tile[tabindex][data-path="~/Projects"]').focus();
    await page.keyboard.press('Enter');
    await view.locator('.here', { hasText: '~/Projects' }).waitFor();
    await page.keyboard.press('Escape');
    await view.locator('.tile[data-path="~/Videos"]').waitFor();

    // Readable for everyone, in both themes.
    const frame = page.frames().find((f) => f !== page.mainFrame());
    assert.deepEqual(await axeFindings(frame), [], 'light');

    // The host's theme.
    const background = () => view.locator('html').evaluate((b) => getComputedStyle(b).backgroundColor);
    const light = await background();
    await bridge.setHostContext({ theme: 'dark' });
    await view.locator('html[data-theme="dark"]').waitFor();
    assert.notEqual(await background(), light);
    assert.equal(await background(), 'rgb(27, 31, 36)');
    assert.deepEqual(await axeFindings(frame), [], 'dark');

    // Show in Velto steers Velto's own window.
    await view.locator('.tile[data-zoom="~/Projects"]').last().click();
    await view.locator('.here', { hasText: '~/Projects' }).waitFor();
    await view.locator('[data-role="show-in-velto"]').click();
    await appLine(/^Map: zoomed to ~\/Projects/);

    if (shot) {
      await bridge.setHostContext({ theme: 'light' });
      await view.locator('html[data-theme="light"]').waitFor();
      await page.locator('#view').screenshot({ path: shot });
    }
    assert.deepEqual(requests, [hostUrl], 'the frame asked the network for nothing');
    assert.deepEqual(problems, [], 'no errors in the view');
  } finally {
    if (browser) await browser.close();
    if (client) await client.close();
    server.close();
    app.kill('SIGTERM');
    exitCode = await exited;
    rmSync(home, { recursive: true, force: true });
  }
  assert.equal(exitCode, 0);
});
