// The keyboard in the real reader under a window manager, with real key
// events: Tab and Shift+Tab stay within the page and never pass for a loss
// of the window's focus, a real loss still covers and audits once, and the
// screens the service brings up are worked with the keys alone. Read back
// through the status file, the window system and the service's records.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { watch } from 'node:fs';
import { dirname } from 'node:path';
import { startDisplay, startService, launchActive, otherWindow, settleAudits, count, waitFor, reading }
  from './harness.mjs';

const docs = {
  reading: 'e2e-Keys_Reading01',
  ended: 'e2e-Keys_Ended01',
  pending: 'e2e-Keys_Pending01',
  expired: 'e2e-Keys_Expired01',
  offline: 'e2e-Keys_Offline01',
  quiet: 'e2e-Keys_Quiet01',
};
let screen;
let service;

before(async () => {
  screen = await startDisplay();
  service = await startService([
    `token=${docs.reading},name=Douze pages,pages=12`,
    `token=${docs.ended},name=Pièce,pages=3`,
    `token=${docs.pending},name=Pièce,pages=3,reserve-device`,
    `token=${docs.expired},name=Pièce,pages=3`,
    `token=${docs.offline},name=Pièce,pages=3`,
    `token=${docs.quiet},name=Pièce,pages=2`,
  ]);
});

after(async () => {
  await service?.stop();
  await screen?.stop();
});

const x11 = (command, args) => screen.x11(command, args);

// Real key events through XTEST, a little apart as a person types.
const keys = (...names) => x11('xdotool', ['key', '--delay', '60', ...names]);
const times = (n, name) => Array.from({ length: n }, () => name);

// After many presses of Tab and Shift+Tab: never covered, no window_blur
// beyond the `blurs` sent before, the window still the active one and its
// page still focused.
async function tabAround(app, window, token, { presses = 12, blurs = 0 } = {}) {
  const seen = [];
  for (const key of ['Tab', 'shift+Tab']) {
    for (let i = 0; i < presses; i += 4) {
      await keys(...times(4, key));
      seen.push(app.status());
    }
  }
  assert.deepEqual(seen.filter((s) => s.covered || !s.focused), [], 'covered or unfocused while tabbing');
  assert.equal(await screen.activeWindow(), Number(window));
  const types = await settleAudits(screen, service, token);
  assert.equal(count(types, 'window_blur'), blurs, types.join());
  const status = app.status();
  assert.equal(status.covered, false);
  assert.equal(status.focused, true);
  return status;
}

test('Tab and Shift+Tab on the reading view stay in the page; a real loss of focus covers and audits once',
  async (t) => {
    const token = docs.reading;
    const { app, window } = await launchActive(t, screen, service, token, { what: 'the first screen' });
    await x11('xdotool', ['mousemove', '--window', window, '440', '400', 'click', '1']);
    await tabAround(app, window, token);
    // With Ctrl, Tab goes past the page to the window's own focus chain, which
    // holds the web view alone.
    await keys(...times(4, 'ctrl+Tab'), ...times(4, 'ctrl+shift+Tab'));
    await tabAround(app, window, token, { presses: 4 });

    // The keys still reach the toolbar: from the page, Tab goes to the
    // next-page button, and Enter presses it.
    await x11('xdotool', ['mousemove', '--window', window, '440', '400', 'click', '1']);
    await keys('Tab', 'Return');
    await app.waitForStatus((s) => s.currentPage === 2, 'on page 2');

    await otherWindow(t, screen, window);
    await app.waitForStatus((s) => s.covered === true && s.focused === false, 'covered without the focus');
    await waitFor(async () => count(await service.audited(token), 'window_blur') === 1,
      { what: 'the window_blur audit' });

    await x11('xdotool', ['windowactivate', window]);
    await app.waitForStatus((s) => s.covered === false && s.focused === true, 'uncovered with the focus back');
    await tabAround(app, window, token, { blurs: 1 });
  });

test('taken over elsewhere: the screen\'s own button comes first, and Enter resumes the reading', async (t) => {
  const token = docs.ended;
  const { app, window } = await launchActive(t, screen, service, token, { what: 'the first screen' });
  // The keyboard on the toolbar's next-page button when the screen comes.
  await x11('xdotool', ['mousemove', '--window', window, '440', '400', 'click', '1']);
  await keys('Tab');

  await service.admin(token, 'takeover');
  await app.waitForStatus((s) => s.phase === 'ended', 'ended at the next tick');
  const status = await tabAround(app, window, token);
  assert.equal(status.phase, 'ended');
  assert.equal(status.currentPage, 1);

  const before = await service.asked(token, 'open');
  await keys('Tab', 'Return');
  const back = await app.waitForStatus(reading, 'reading again');
  assert.equal(back.currentPage, 1, 'the next-page button underneath was not pressed');
  assert.equal(await service.asked(token, 'open'), before + 1);
});

test('a link reserved to another device waits with the keyboard in the screen, then reads once admitted',
  async (t) => {
    const token = docs.pending;
    // Another device opened it first.
    const first = await fetch(`${service.origin}/api/view/${token}/open`,
      { method: 'POST', headers: { 'X-Ombrelite-Device': 'desktop-elsewhere-00000000000000' } });
    assert.equal(first.status, 200);

    const { app, window } = await launchActive(t, screen, service, token,
      { shows: (s) => s.phase === 'pending', what: 'the first screen' });
    const status = await tabAround(app, window, token);
    assert.equal(status.phase, 'pending');

    await service.admin(token, 'admit');
    const admitted = await app.waitForStatus(reading, 'reading at a later tick');
    assert.equal(admitted.covered, false);
    await tabAround(app, window, token, { presses: 8 });
  });

test('a link that expires while reading: the screen takes the keys, and Enter on its button goes home',
  async (t) => {
    const token = docs.expired;
    const { app, window } = await launchActive(t, screen, service, token, { what: 'the first screen' });
    await service.admin(token, 'expire');
    await app.waitForStatus((s) => s.phase === 'unavailable', 'unavailable at the next tick');
    await tabAround(app, window, token);

    await keys('Tab', 'Return');
    await app.waitForStatus((s) => s.phase === 'home', 'home');
    assert.equal(await app.title(), 'Ombrelite');
  });

test('a network error, then Réessayer pressed with the keyboard opens the document', async (t) => {
  const token = docs.offline;
  await service.admin(token, 'offline');
  const { app, window } = await launchActive(t, screen, service, token,
    { shows: (s) => s.phase === 'error', what: 'the first screen' });
  await service.admin(token, 'online');
  const status = await tabAround(app, window, token);
  assert.equal(status.phase, 'error');

  // The screen put the focus on Réessayer.
  await keys('Return');
  const opened = await app.waitForStatus(reading, 'reading');
  assert.equal(opened.totalPages, 3);
});

test('Tab and clicks report nothing, and the status file holds its members alone', async (t) => {
  const token = docs.quiet;
  const { app, window } = await launchActive(t, screen, service, token,
    { shows: (s) => reading(s) && s.pagesShown === s.totalPages, what: 'every page shown' });
  const { width } = await app.clientSize();
  // Every report replaces the file, written aside and then renamed over it.
  const replaced = [];
  const watcher = watch(dirname(app.statusFile), (type, name) => {
    if (name === 'status.json') replaced.push(type);
  });
  t.after(() => watcher.close());

  await keys('Tab', 'Tab', 'shift+Tab', 'Escape', 'Tab');
  // The document's name, the info button twice, a page.
  for (const [x, y] of [[120, 20], [width - 32, 26], [width - 32, 26], [440, 400]]) {
    await x11('xdotool', ['mousemove', '--window', window, String(x), String(y), 'click', '1']);
  }
  await keys('Tab', 'Escape');
  // Handled in order: every key and click before the marker has been handled.
  await settleAudits(screen, service, token);
  assert.deepEqual(replaced, [], 'reports sent');
  assert.deepEqual(Object.keys(app.status()),
    ['contentProtected', 'covered', 'currentPage', 'displayAffinity', 'focused', 'pagesShown', 'phase', 'totalPages']);
});
