// Page test harness: headless Debian Chromium (through playwright-core) on the
// page in ui/, served from a loopback HTTP server.
//
// Exports:
//   repoRoot, uiDir, screenshotDir   absolute paths
//   PAGE_CSP                          the content security policy sent with index.html
//   startHarness(options?) -> Promise<Harness>
//       options.csp: policy text for index.html (default PAGE_CSP; null sends none)
//     Harness.baseUrl                 "http://127.0.0.1:<port>/"
//     Harness.newPage(options?) -> Promise<Page>, a fresh browser context each time;
//       options.init        script run before the page's own scripts, in every
//                           document of the context: a source text, or a function
//                           (with options.initArg as its argument) as for
//                           Playwright's addInitScript; e.g. a fake window.shell
//       options.viewport    {width, height}, default 880 x 700 (the window's size)
//       options.colorScheme 'light' | 'dark', default 'light'
//       options.reducedMotion 'reduce' | 'no-preference'
//       options.blockScript true: app.js is answered with an empty script
//       options.path        page to open, default "index.html"
//       options.waitUntil   Playwright's load state for goto, default "load"
//     The Page carries page.errors: uncaught page errors and console errors
//     (including CSP violations), in order.
//     Harness.close() -> Promise   closes the browser and the server
//   emulateMediaFeatures(page, features) -> Promise
//       sets media features Playwright has no option for, through the DevTools
//       protocol, e.g. [{name: 'prefers-reduced-transparency', value: 'reduce'}]
//   saveScreenshot(page, name, options?) -> Promise<string>
//       writes build/page-screenshots/<name>.png (Playwright screenshot options
//       pass through) and returns its path
//
// Typical use in a test file:
//   let h; before(async () => { h = await startHarness(); });
//   after(() => h.close());
//   test('...', async () => { const page = await h.newPage({ init: fakeShell }); ... });

import { chromium } from 'playwright-core';
import { createServer } from 'node:http';
import { mkdir, readFile } from 'node:fs/promises';
import { dirname, extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const uiDir = join(repoRoot, 'ui');
export const screenshotDir = join(repoRoot, 'build', 'page-screenshots');

// The policy the reader's shell sends with its start page, so that the page
// meets the same restrictions here (no inline script, no form submission).
export const PAGE_CSP = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' blob:",
  'connect-src ipc: http://ipc.localhost',
  "object-src 'none'",
  "frame-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');

const CHROMIUM = '/usr/bin/chromium';
// Nothing in a test may reach the network: these keep Chromium's own
// background traffic (updates, sync, field trials) switched off.
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.webp': 'image/webp',
};

function serveUi(csp) {
  return createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    const name = path === '/' ? 'index.html' : path.slice(1);
    const file = resolve(uiDir, name);
    if (!file.startsWith(uiDir + sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      const headers = { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' };
      if (extname(file) === '.html' && csp) headers['Content-Security-Policy'] = csp;
      res.writeHead(200, headers).end(body);
    } catch {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
    }
  });
}

export async function startHarness({ csp = PAGE_CSP } = {}) {
  const server = serveUi(csp);
  await new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(0, '127.0.0.1', ok);
  });
  const baseUrl = `http://127.0.0.1:${server.address().port}/`;
  // launch() gives the browser a fresh temporary profile (its own
  // --user-data-dir) and removes it again on close.
  let browser;
  try {
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  } catch (error) {
    server.close();
    throw error;
  }

  async function newPage({
    init,
    initArg,
    viewport = { width: 880, height: 700 },
    colorScheme = 'light',
    reducedMotion = 'no-preference',
    blockScript = false,
    path = 'index.html',
    waitUntil = 'load',
  } = {}) {
    const context = await browser.newContext({ viewport, colorScheme, reducedMotion, deviceScaleFactor: 1 });
    // Only the loopback server may be reached.
    await context.route(
      (url) => !url.href.startsWith(baseUrl),
      (route) => route.abort('blockedbyclient'),
    );
    if (blockScript) {
      await context.route(`${baseUrl}app.js`, (route) =>
        route.fulfill({ status: 200, contentType: 'text/javascript', body: '' }),
      );
    }
    if (init !== undefined) {
      await context.addInitScript(typeof init === 'function' ? init : { content: init }, initArg);
    }
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (error) => page.errors.push(`pageerror: ${error.message}`));
    page.on('console', (message) => {
      if (message.type() === 'error') page.errors.push(`console: ${message.text()}`);
    });
    page.once('close', () => context.close().catch(() => {}));
    await page.goto(baseUrl + path, { waitUntil });
    return page;
  }

  async function close() {
    await browser.close();
    await new Promise((ok) => server.close(ok));
  }

  return { baseUrl, newPage, close };
}

export async function emulateMediaFeatures(page, features) {
  const session = await page.context().newCDPSession(page);
  await session.send('Emulation.setEmulatedMedia', { features });
}

export async function saveScreenshot(page, name, options = {}) {
  await mkdir(screenshotDir, { recursive: true });
  const path = join(screenshotDir, `${name}.png`);
  await page.screenshot({ ...options, path });
  return path;
}
