// The page's content process ends while a document is read: nothing of the
// document stays on screen, the page starts again with its protections and
// session checks, and the document that was open is opened again.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay, startService, launchReader, processTree, waitFor, reading } from './harness.mjs';

const doc = { token: 'e2e-Content_Proc01', name: 'Rapport annuel' };
let screen;
let service;

before(async () => {
  screen = await startDisplay();
  service = await startService([`token=${doc.token},name=${doc.name},pages=3`]);
});

after(async () => {
  await service?.stop();
  await screen?.stop();
});

const capture = (window) => screen.x11('import', ['-window', window, '-depth', '8', 'rgb:-'],
  { encoding: 'buffer', maxBuffer: 64 << 20 });

// Pixels of the pages' ink (their border and big page number): many while a
// page is on screen, none otherwise.
async function inkPixels(window) {
  const rgb = await capture(window);
  let count = 0;
  for (let i = 0; i + 2 < rgb.length; i += 3) {
    if (Math.abs(rgb[i] - 28) <= 12 && Math.abs(rgb[i + 1] - 40) <= 12 && Math.abs(rgb[i + 2] - 92) <= 12) {
      count += 1;
    }
  }
  return count;
}

// The reader's web content processes: descendants of the reader (the
// sandbox starts them through bwrap).
function contentProcesses(pid) {
  return [...processTree(pid)].filter(([, info]) => info.comm.startsWith('WebKitWebProces'))
    .map(([child]) => child).sort((a, b) => a - b);
}

test('a killed content process leaves no document on screen, and the reader opens it again', async (t) => {
  const app = launchReader(screen, [`${service.origin}/v/${doc.token}`]);
  t.after(() => app.stop());
  await app.waitForStatus(reading, 'reading');
  const window = await app.window();
  await waitFor(async () => (await inkPixels(window)) > 1000, { what: 'a page on screen' });
  const [killed] = contentProcesses(app.child.pid);
  assert.ok(killed, 'the reader runs a content process');

  // The service holds its answers, so the page that starts again stays on
  // its loading screen while the screen is looked at.
  service.pause();
  t.after(() => service.resume());
  process.kill(killed, 'SIGKILL');
  await app.waitForStatus((s) => s.phase === 'loading' && s.pagesShown === 0, 'the page loading again');
  assert.equal(await inkPixels(window), 0, 'nothing of the document stays on screen');
  assert.ok(!contentProcesses(app.child.pid).includes(killed));

  // The document that was open is opened again, and its session is checked.
  service.resume();
  const checks = await service.asked(doc.token, 'session');
  await app.waitForStatus(reading, 'reading again');
  assert.equal(await service.asked(doc.token, 'open'), 2);
  assert.equal(await app.title(), `${doc.name} — Ombrelite`);
  await waitFor(async () => (await inkPixels(window)) > 1000, { what: 'the page on screen again' });
  await waitFor(async () => (await service.asked(doc.token, 'session')) > checks,
    { timeout: 15000, what: 'a session check after the new start' });
  assert.equal(app.child.exitCode, null, app.stderr());
});
