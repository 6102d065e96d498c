// What the browser tests share: Debian's Chromium launched as they all run
// it, and axe-core's serious and critical findings on a page or a frame.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

export const chromiumPath = process.env.VELTO_CHROMIUM || '/usr/bin/chromium';

// Headless, without the sandbox (the tests may run as root), and nothing
// that reaches the network by itself.
const chromiumArgs = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

export function launchOptions(extra = {}) {
  return { executablePath: chromiumPath, headless: true, args: chromiumArgs, ...extra };
}

let axeSource = null;

// Serious and critical findings of axe-core on `target` (a page or a frame)
// as it is now; axe is put in once, through the driver, which the page's
// script policy allows.
export async function axeFindings(target) {
  axeSource ??= readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
  if (!(await target.evaluate(() => typeof window.axe === 'object'))) await target.evaluate(axeSource);
  const violations = await target.evaluate(async () =>
    (await window.axe.run(document, { resultTypes: ['violations'] })).violations);
  return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`);
}
