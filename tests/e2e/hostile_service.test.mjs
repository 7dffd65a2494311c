// The real reader against a hostile document service on loopback, whose
// behaviour the link's token chooses: a document name that no window title
// can carry as it is, metadata far too large to read, page bytes that are no
// image, and images that declare far more pixels than their bytes' worth.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDisplay, launchReader, waitFor, root, processTree, captureWindow, pixelAt } from './harness.mjs';
import { png } from '../page/support/png.js';

let screen;
let server;
const x11 = (args) => screen.x11('xdotool', args);
let origin;
// Page and session requests per token.
const pageRequests = new Map();
const sessionRequests = new Map();
const webp = readFileSync(join(root, 'tests', 'page', 'fixtures', 'page-1.webp'));

// Each page of the document of large pages in a colour of its own, far from
// the paper's and from its neighbours'.
const pageColour = (n) => [20 + ((n * 67) % 160), 20 + ((n * 131) % 160), 20 + ((n * 29) % 160)];

// The documents of images: page count and each page's bytes.
const imageDocs = {
  'e2e-Png_Bomb01': { pages: 1, page: () => png(16000, 16000, [0, 0, 0]) },
  'e2e-Apng_Bomb01': { pages: 1, page: () => png(6000, 6000, [0, 0, 0], { frames: 40 }) },
  'e2e-Strips01': { pages: 300, page: () => png(32000, 400, [0, 0, 0]) },
  'e2e-Large_Pages01': { pages: 300, page: (n) => png(2480, 3508, pageColour(n)) },
};

// Metadata whose one extra member is 30 MiB of empty objects: a parsed tree
// of it costs gigabytes.
function hugeMeta() {
  const pad = '{},'.repeat(10 * 1024 * 1024);
  return `{"documentName":"Rapport","pageCount":1,"appOnly":false,"pad":[${pad}{}]}`;
}

function answer(token, suffix) {
  if (suffix === '/open') return [200, '{"session":"s-1"}'];
  if (suffix === '/session') {
    sessionRequests.set(token, (sessionRequests.get(token) ?? 0) + 1);
    return [200, '{"active":true}'];
  }
  if (suffix.startsWith('/page/')) {
    const asked = (pageRequests.get(token) ?? 0) + 1;
    pageRequests.set(token, asked);
    // The first answer is no image, the next ones are.
    if (token === 'e2e-Bad_Image01') return [200, asked === 1 ? 'this is no image' : webp];
    if (imageDocs[token]) return [200, imageDocs[token].page(Number(suffix.slice(6)))];
    return [404, '{"error":"gone"}'];
  }
  if (imageDocs[token]) {
    return [200, `{"documentName":"Images","pageCount":${imageDocs[token].pages},"appOnly":false}`];
  }
  if (token === 'e2e-Bad_Image01') {
    return [200, '{"documentName":"Rapport","pageCount":1,"appOnly":false}'];
  }
  if (token === 'e2e-Nul_Name01') {
    return [200, '{"documentName":"Rap\\u0000port\\u202e annuel\\n","pageCount":1,"appOnly":false}'];
  }
  if (token === 'e2e-Huge_Meta01') return [200, hugeMeta()];
  return [404, '{"error":"unknown"}'];
}

before(async () => {
  screen = await startDisplay();
  server = http.createServer((request, response) => {
    const [, token, suffix] = request.url.match(/^\/api\/view\/([^/]+)(.*)$/) ?? [];
    const [status, body] = answer(token, suffix ?? '');
    response.writeHead(status, { 'Content-Type': 'application/json',
      'Content-Length': Buffer.byteLength(body) });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
});

after(async () => {
  server?.closeAllConnections();
  await new Promise((resolve) => server ? server.close(resolve) : resolve());
  await screen?.stop();
});

test('a document name holding a NUL and a direction override keeps the title\'s suffix', async (t) => {
  const app = launchReader(screen, [`${origin}/v/e2e-Nul_Name01`]);
  t.after(() => app.stop());
  await waitFor(async () => (await app.title()) === 'Rapport annuel  — Ombrelite',
    { what: 'the cleaned document name in the title' });
});

test('page bytes that do not decode fail the page: the next session check asks again and it shows', async (t) => {
  const app = launchReader(screen, [`${origin}/v/e2e-Bad_Image01`]);
  t.after(() => app.stop());
  await app.waitForStatus((s) => s.phase === 'reading' && s.pagesShown === 1,
    'the page shown from its second answer');
  assert.equal(pageRequests.get('e2e-Bad_Image01'), 2);
});

test('metadata far over the size bound is unreadable: the error screen shows', async (t) => {
  const app = launchReader(screen, [`${origin}/v/e2e-Huge_Meta01`]);
  t.after(() => app.stop());
  await app.waitForStatus((s) => s.phase === 'error', 'the error screen');
  assert.equal(await app.title(), 'Ombrelite');
});

// The peak resident memory of the reader's web content process, in MiB.
function webPeakMiB(app) {
  const [web] = [...processTree(app.child.pid)].filter(([, info]) => info.comm.startsWith('WebKitWebProces'));
  assert.ok(web, 'the reader runs a content process');
  return Number(readFileSync(`/proc/${web[0]}/status`, 'utf8').match(/VmHWM:\s+(\d+)/)[1]) / 1024;
}

// Without a bound, the image of 16000 × 16000 alone took 1.5 GB, the
// animation gigabytes more with every second, and 43 strips in the window at
// once 1.3 GB.
const WEB_PEAK_MIB = 700;

test('one page declaring too much fails: asked again, never decoded', async (t) => {
  const rows = [
    ['an image of 16000 × 16000 pixels', 'e2e-Png_Bomb01'],
    ['an animation of 40 frames of 6000 × 6000 pixels', 'e2e-Apng_Bomb01'],
  ];
  for (const [name, token] of rows) {
    await t.test(name, async (t) => {
      const app = launchReader(screen, [`${origin}/v/${token}`]);
      t.after(() => app.stop());
      // Failed, the page is asked for again by the next session check.
      await waitFor(() => (pageRequests.get(token) ?? 0) >= 2, { what: 'the page asked for twice' });
      const status = app.status();
      assert.equal(status.phase, 'reading');
      assert.equal(status.pagesShown, 0);
      const peak = webPeakMiB(app);
      console.log(`web process peak, ${name}: ${peak.toFixed(0)} MiB`);
      assert.ok(peak <= WEB_PEAK_MIB, `web process peak ${peak} MiB`);
    });
  }
});

test('300 strips of 32000 × 400 pixels in the window at once: as many show as the budget holds', async (t) => {
  const token = 'e2e-Strips01';
  const app = launchReader(screen, [`${origin}/v/${token}`]);
  t.after(() => app.stop());
  // Tens of strips, each 51 MB decoded, lie in the band; six fit the budget.
  await app.waitForStatus((s) => s.pagesShown === 6, 'six strips shown');
  // Two session checks later, each of which loads and arranges the band
  // again, no more show.
  const checks = sessionRequests.get(token) ?? 0;
  await waitFor(() => sessionRequests.get(token) >= checks + 2, { what: 'two more session checks' });
  assert.equal(app.status().pagesShown, 6);
  const peak = webPeakMiB(app);
  console.log(`web process peak, 300 strips of 32000 × 400: ${peak.toFixed(0)} MiB`);
  assert.ok(peak <= WEB_PEAK_MIB, `web process peak ${peak} MiB`);
});

test('a document of 300 pages of 2480 × 3508 pixels shows every page as the user reads through it', async (t) => {
  const token = 'e2e-Large_Pages01';
  const app = launchReader(screen, [`${origin}/v/${token}`]);
  t.after(() => app.stop());
  await app.waitForStatus((s) => s.phase === 'reading' && s.pagesShown >= 1, 'the first page shown');
  const window = await app.window();
  const { width } = await app.clientSize();
  // Well inside the page at the top of the list, below the toolbar.
  const [x, y] = [Math.round(width / 2), 300];
  const shows = async (n) => {
    const colour = pixelAt(await captureWindow(screen, window), x, y);
    return colour.every((c, i) => Math.abs(c - pageColour(n)[i]) <= 4);
  };
  await x11(['mousemove', '--window', window, String(x), String(y), 'click', '1']);
  for (let n = 1; n <= imageDocs[token].pages; n++) {
    if (n > 1) await x11(['key', 'Right']);
    await waitFor(() => shows(n), { interval: 50, what: () => `page ${n} on screen (at ${app.status().currentPage})` });
  }
  const peak = webPeakMiB(app);
  console.log(`web process peak, reading 300 pages of 2480 × 3508: ${peak.toFixed(0)} MiB`);
  assert.ok(peak <= WEB_PEAK_MIB, `web process peak ${peak} MiB`);
});
