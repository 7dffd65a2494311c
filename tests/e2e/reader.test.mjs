// The real reader under Xvfb against the fixture document service: start-up
// with and without a link, the main window's geometry and title, the status
// file, the device header, the tick, and closing through the window manager.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay, startService, launchReader, waitFor, reading } from './harness.mjs';

const token = 'e2e-Reader_Doc01';
const name = 'Rapport annuel';
let screen;
let service;

before(async () => {
  screen = await startDisplay();
  service = await startService([`token=${token},name=${name},pages=3`]);
});

after(async () => {
  await service?.stop();
  await screen?.stop();
});

// A request's header, whether the service lists headers as an object or as
// [name, value] pairs.
function header(request, wanted) {
  const headers = request.headers;
  const entries = Array.isArray(headers)
    ? headers.map((h) => (Array.isArray(h) ? h : [h.name, h.value]))
    : Object.entries(headers);
  const found = entries.find(([n]) => n.toLowerCase() === wanted.toLowerCase());
  return found ? found[1] : undefined;
}

function inByteOrder(keys) {
  return keys.every((key, i) => i === 0 || Buffer.compare(Buffer.from(keys[i - 1]), Buffer.from(key)) < 0);
}

async function readsDocument(app) {
  const status = await app.waitForStatus(reading, 'reading');
  assert.equal(status.contentProtected, true);
  // No window system on Linux keeps a window out of captures: nothing in force.
  assert.equal(status.displayAffinity, 0);
  assert.ok(inByteOrder(Object.keys(JSON.parse(app.statusText()))), app.statusText());
  await waitFor(async () => (await app.title()) === `${name} — Ombrelite`,
    { what: 'the document title on the window' });
  return status;
}

async function closesWithStatusZero(app) {
  await app.close();
  const { code, signal } = await app.exit;
  assert.equal(signal, null, app.stderr());
  assert.equal(code, 0, app.stderr());
}

test('a document link on the command line opens the document in the main window', async (t) => {
  const app = launchReader(screen, ['--unrelated', `${service.origin}/v/${token}`]);
  t.after(() => app.stop());

  await readsDocument(app);
  assert.deepEqual(await app.clientSize(), { width: 880, height: 700 });
  assert.deepEqual(await app.minimumSize(), { width: 420, height: 360 });
  await app.screenshot('reading.png');

  const deviceId = app.deviceId();
  assert.match(deviceId, /^desktop-[0-9a-f]{32}$/);
  const mine = (await service.requests()).filter((r) => r.path.startsWith(`/api/view/${token}`));
  assert.ok(mine.length >= 3, JSON.stringify(mine));
  for (const request of mine) assert.equal(header(request, 'X-Ombrelite-Device'), deviceId);

  // While it reads, every tick checks the session: those checks come about
  // 5 s apart. They are seen by polling, each possibly a poll late, so three
  // of them are held only to span two tick sleeps, less a margin.
  const seen = [];
  let known = await service.asked(token, 'session');
  await waitFor(async () => {
    const count = await service.asked(token, 'session');
    for (; known < count; known++) seen.push(Date.now());
    return seen.length >= 3;
  }, { timeout: 45000, interval: 200, what: 'three session checks driven by the tick' });
  const span = seen[seen.length - 1] - seen[0];
  assert.ok(span >= 8000, `three session checks within ${span} ms`);

  await closesWithStatusZero(app);
});

test('a link on the program\'s own scheme as the only argument opens the same document', async (t) => {
  const app = launchReader(screen, [`ombrelite://localhost:${service.port}/v/${token}`]);
  t.after(() => app.stop());
  await readsDocument(app);
  await closesWithStatusZero(app);
});

test('without a link the home screen shows, and closing the window ends with status 0', async (t) => {
  const app = launchReader(screen, []);
  t.after(() => app.stop());
  const status = await app.waitForStatus((s) => s.phase === 'home', 'home');
  assert.equal(status.contentProtected, true);
  assert.equal(status.displayAffinity, 0);
  assert.equal(await app.title(), 'Ombrelite');
  await app.screenshot('home.png');
  await closesWithStatusZero(app);
});
