// The real reader against a hostile document service on loopback, whose
// behaviour the link's token chooses: a document name that no window title
// can carry as it is, metadata far too large to read, and page bytes that
// are no image.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDisplay, launchReader, waitFor, root } from './harness.mjs';

let screen;
let server;
let origin;
// Page requests per token.
const pageRequests = new Map();
const webp = readFileSync(join(root, 'tests', 'page', 'fixtures', 'page-1.webp'));

// Metadata whose one extra member is 30 MiB of empty objects: a parsed tree
// of it costs gigabytes.
function hugeMeta() {
  const pad = '{},'.repeat(10 * 1024 * 1024);
  return `{"documentName":"Rapport","pageCount":1,"appOnly":false,"pad":[${pad}{}]}`;
}

function answer(token, suffix) {
  if (suffix === '/open') return [200, '{"session":"s-1"}'];
  if (suffix === '/session') return [200, '{"active":true}'];
  if (suffix.startsWith('/page/')) {
    const asked = (pageRequests.get(token) ?? 0) + 1;
    pageRequests.set(token, asked);
    // The first answer is no image, the next ones are.
    if (token === 'e2e-Bad_Image01') return [200, asked === 1 ? 'this is no image' : webp];
    return [404, '{"error":"gone"}'];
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
