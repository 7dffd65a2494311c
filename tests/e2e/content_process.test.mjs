// The page's content process ends: nothing of the document stays on screen,
// the page starts again with its protections and session checks, covered
// when the window is away; the document is opened again only where it was
// read or waited for, and not after repeated ends. A content process that
// cannot start is not started again and again: the reader ends.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildDir, startDisplay, startService, launchReader, launchActive, otherWindow, processTree, waitFor,
  reading, captureWindow } from './harness.mjs';

const doc = { token: 'e2e-Content_Proc01', name: 'Rapport annuel' };
const docs = {
  away: 'e2e-Content_Away01',
  minimised: 'e2e-Content_Minimised01',
  ended: 'e2e-Content_Ended01',
  loop: 'e2e-Content_Loop01',
  fault: 'e2e-Content_Fault01',
};
let screen;
let service;

before(async () => {
  screen = await startDisplay();
  service = await startService([`token=${doc.token},name=${doc.name},pages=3`,
    ...Object.values(docs).map((token) => `token=${token},name=Pièce,pages=3`)]);
});

after(async () => {
  await service?.stop();
  await screen?.stop();
});

// Pixels of the pages' ink (their border and big page number): many while a
// page is on screen, none otherwise.
async function inkPixels(window) {
  const { rgb } = await captureWindow(screen, window);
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

const keys = (...names) => screen.x11('xdotool', ['key', '--delay', '60', ...names]);

// Kills the page's content process and waits for the page that starts again
// to report (the status file is written anew); gives that first status.
async function killPage(app) {
  const [killed] = contentProcesses(app.child.pid);
  assert.ok(killed, 'the reader runs a content process');
  rmSync(app.statusFile, { force: true });
  process.kill(killed, 'SIGKILL');
  const first = await app.waitForStatus(() => true, 'a report of the page started again');
  assert.ok(!contentProcesses(app.child.pid).includes(killed));
  return first;
}

test('killed while another window is active: the page comes back covered, and nothing of the document shows',
  async (t) => {
    const token = docs.away;
    const { app, window } = await launchActive(t, screen, service, token);
    await waitFor(async () => (await inkPixels(window)) > 1000, { what: 'a page on screen' });
    await otherWindow(t, screen, window);
    await app.waitForStatus((s) => s.covered && !s.focused, 'covered without the focus');

    // Every report of the new page, from its first, says covered.
    const first = await killPage(app);
    const seen = [first];
    const back = await waitFor(() => {
      const status = app.status();
      if (status) seen.push(status);
      return status && reading(status) ? status : null;
    }, { interval: 20, what: 'the document read again' });
    assert.deepEqual(seen.filter((s) => !s.covered), [], 'uncovered while away');
    assert.equal(back.focused, false);
    assert.equal(await service.asked(token, 'open'), 2, 'opened again: it was being read');
    // Read behind the covering: its pages are there, and none shows.
    assert.equal(await inkPixels(window), 0, 'nothing of the document on screen');
    assert.equal(app.status().covered, true);

    await screen.x11('xdotool', ['windowactivate', window]);
    await app.waitForStatus((s) => reading(s) && !s.covered && s.focused, 'uncovered with the focus back');
    await waitFor(async () => (await inkPixels(window)) > 1000, { what: 'the page on screen again' });
  });

test('killed while minimised: the page comes back covered, and uncovers when the window is back', async (t) => {
  const token = docs.minimised;
  const { app, window } = await launchActive(t, screen, service, token);
  await screen.x11('xdotool', ['windowminimize', window]);
  await app.waitForStatus((s) => s.covered && !s.focused, 'covered when minimised');

  const seen = [await killPage(app)];
  await waitFor(() => {
    const status = app.status();
    if (status) seen.push(status);
    return status && reading(status);
  }, { interval: 20, what: 'the document read again' });
  assert.deepEqual(seen.filter((s) => !s.covered), [], 'uncovered while minimised');

  await screen.x11('xdotool', ['windowactivate', window]);
  await app.waitForStatus((s) => reading(s) && !s.covered && s.focused, 'uncovered with the window back');
  await waitFor(async () => (await inkPixels(window)) > 1000, { what: 'the page on screen again' });
});

test('killed on the taken-over screen: the same screen comes back and the service is asked nothing', async (t) => {
  const token = docs.ended;
  const { app } = await launchActive(t, screen, service, token);
  await service.admin(token, 'takeover');
  await app.waitForStatus((s) => s.phase === 'ended', 'ended at the next tick');
  const asked = async () => Object.fromEntries(await Promise.all(
    ['meta', 'open', 'session'].map(async (action) => [action, await service.asked(token, action)])));
  const before = await asked();

  // The new page's first report is the screen itself: it never went through
  // loading, where the document would have been asked for.
  const first = await killPage(app);
  assert.equal(first.phase, 'ended');
  await app.waitForStatus((s) => s.phase === 'ended' && s.focused && !s.covered, 'the screen, focused');
  assert.deepEqual(await asked(), before);
  assert.equal(await app.title(), 'Pièce — Ombrelite');

  // Its button takes the reading back, as the user asks.
  await keys('Tab', 'Return');
  await app.waitForStatus(reading, 'reading again');
  assert.equal(await service.asked(token, 'open'), before.open + 1);
  assert.equal(app.child.exitCode, null, app.stderr());
});

test('killed again and again: the third end within a minute stops on the error screen, whose Réessayer reads again',
  async (t) => {
    const token = docs.loop;
    const { app } = await launchActive(t, screen, service, token);
    for (const round of [1, 2]) {
      await killPage(app);
      await app.waitForStatus(reading, `reading again after end ${round}`);
    }
    assert.equal(await service.asked(token, 'open'), 3);

    const stopped = await killPage(app);
    assert.equal(stopped.phase, 'error');
    await app.waitForStatus((s) => s.phase === 'error' && s.focused, 'the error screen, focused');
    assert.equal(await service.asked(token, 'open'), 3, 'not opened again');

    // The screen put the focus on Réessayer.
    await keys('Return');
    await app.waitForStatus(reading, 'reading after Réessayer');
    assert.equal(await service.asked(token, 'open'), 4);

    // Still within the minute: the next end stops at once.
    assert.equal((await killPage(app)).phase, 'error');
    assert.equal(await service.asked(token, 'open'), 4);
    assert.equal(app.child.exitCode, null, app.stderr());
  });

test('a content process that ends at every start is started a few times, then the reader ends with a reason',
  async (t) => {
    const work = mkdtempSync(join(tmpdir(), 'ombrelite-e2e-fault-'));
    t.after(() => rmSync(work, { recursive: true, force: true }));
    const log = join(work, 'ended');
    // The library ends each content process before it loads anything. The
    // sandbox would hide the build folder from the content process: it is
    // off for this reader alone.
    const app = launchReader(screen, [`${service.origin}/v/${docs.fault}`], {
      env: {
        LD_PRELOAD: join(buildDir, 'libweb-process-fault.so'),
        WEB_PROCESS_FAULT_LOG: log,
        WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1',
      },
    });
    t.after(() => app.stop());
    await waitFor(() => app.child.exitCode !== null || app.child.signalCode !== null,
      { what: () => `the reader to end (stderr: ${app.stderr()})` });
    const ended = await app.exit;
    const starts = existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean).length : 0;
    assert.deepEqual(ended, { code: 1, signal: null }, app.stderr());
    assert.match(app.stderr(), /web content process ended \d+ times in [\d.]+ s without loading a page/);
    assert.ok(starts >= 2 && starts <= 10, `${starts} content processes started`);
    assert.equal(app.status()?.pagesShown ?? 0, 0);
    assert.equal(await service.asked(docs.fault, 'open'), 0);
  });
