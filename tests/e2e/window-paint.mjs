// For `velto-bench window`: opens the window's URL in headless Chromium
// (Debian's, through playwright-core) and prints one line of JSON with the
// milliseconds from the start of the navigation to the first drawn map tile,
// and to the browser's first contentful paint.
//   node tests/e2e/window-paint.mjs URL [CHROMIUM]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const [url, executablePath = '/usr/bin/chromium'] = process.argv.slice(2);
const profile = mkdtempSync(join(tmpdir(), 'velto-paint-'));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath,
  headless: true,
  viewport: { width: 1280, height: 800 },
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const page = browser.pages()[0] || await browser.newPage();
  // Noted in the page itself when the first tiles arrive, so that the
  // round trips of the driver do not count.
  await page.addInitScript(() => {
    new MutationObserver((changes, observer) => {
      if (!document.querySelector('#map .tile[data-path]')) return;
      window.veltoFirstTileMs = performance.now();
      observer.disconnect();
    }).observe(document, { childList: true, subtree: true });
  });
  await page.goto(url, { waitUntil: 'commit' });
  await page.waitForSelector('#map .tile[data-path]', { timeout: 60000 });
  const figures = await page.evaluate(() => ({
    tiles: document.querySelectorAll('#map .tile').length,
    firstTileMs: window.veltoFirstTileMs,
    firstContentfulPaintMs:
      performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? null,
  }));
  console.log(JSON.stringify(figures));
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
