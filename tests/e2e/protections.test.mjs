// The page's protections in the real reader under a window manager: the
// document is covered when the window loses the focus or is minimised and
// uncovered when it comes back, blocked keys and Print Screen are audited,
// all read back through the status file and the service's audit record.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay, startService, launchActive, otherWindow, settleAudits, count, waitFor } from './harness.mjs';

const docs = {
  focus: 'e2e-Protect_Focus01',
  minimise: 'e2e-Protect_Minimise01',
  blurThenMinimise: 'e2e-Protect_BlurMin01',
  keys: 'e2e-Protect_Keys01',
};
let screen;
let service;

before(async () => {
  screen = await startDisplay();
  service = await startService(Object.values(docs).map((token) => `token=${token},name=Pièce,pages=3`));
});

after(async () => {
  await service?.stop();
  await screen?.stop();
});

const x11 = (command, args) => screen.x11(command, args);

async function minimised(window) {
  return (await x11('xprop', ['-id', window, '_NET_WM_STATE'])).includes('_NET_WM_STATE_HIDDEN');
}

async function comesBack(app, window) {
  await x11('xdotool', ['windowactivate', window]);
  await waitFor(async () => (await screen.activeWindow()) === Number(window),
    { what: 'the reader to be active again' });
  return app.waitForStatus((s) => s.covered === false && s.focused === true, 'uncovered with the focus');
}

test('losing the focus covers the document and audits it once; the focus back uncovers and checks the session',
  async (t) => {
    const token = docs.focus;
    const { app, window } = await launchActive(t, screen, service, token);

    const other = await otherWindow(t, screen, window);
    await app.waitForStatus((s) => s.covered === true && s.focused === false, 'covered without the focus');
    await waitFor(async () => count(await service.audited(token), 'window_blur') >= 1,
      { what: 'the window_blur audit' });

    const checks = await service.asked(token, 'session');
    const back = await comesBack(app, window);
    assert.equal(back.phase, 'reading');
    // The tick checks too, every 5 s: a check at all is what is waited for.
    await waitFor(async () => (await service.asked(token, 'session')) > checks,
      { what: 'a session check after uncovering' });
    // The page's own blur and the native focus event both covered: one audit.
    assert.equal(count(await settleAudits(screen, service, token), 'window_blur'), 1);

    // A new loss of the focus is a new covering, audited again.
    await x11('xdotool', ['windowactivate', String(other)]);
    await app.waitForStatus((s) => s.covered === true && s.focused === false, 'covered again');
    await waitFor(async () => count(await service.audited(token), 'window_blur') === 2,
      { what: 'a second window_blur' });
    await comesBack(app, window);
    const types = await settleAudits(screen, service, token);
    assert.equal(count(types, 'window_blur'), 2, types.join());
    assert.equal(count(types, 'app_background'), 0, types.join());
  });

test('minimising covers the document and audits it once; restoring uncovers it', async (t) => {
  const token = docs.minimise;
  const { app, window } = await launchActive(t, screen, service, token);

  for (const round of [1, 2]) {
    await x11('xdotool', ['windowminimize', window]);
    await waitFor(() => minimised(window), { what: 'the window to be minimised' });
    await app.waitForStatus((s) => s.covered === true && s.focused === false, `covered while minimised (${round})`);
    await waitFor(async () => count(await service.audited(token), 'app_background') === round,
      { what: `app_background number ${round}` });

    await comesBack(app, window);
    const types = await settleAudits(screen, service, token);
    // Minimising arrives as the native event, the hidden page and the lost
    // focus: one background audit for them all. Whether a blur audit comes
    // first depends on which the window system reports first (under X the
    // new state and the unmapping come before the focus leaves).
    assert.equal(count(types, 'app_background'), round, types.join());
    assert.ok(count(types, 'window_blur') <= round, types.join());
  }
});

test('a window that loses the focus and is then minimised sends one blur and one background audit',
  async (t) => {
    const token = docs.blurThenMinimise;
    const { app, window } = await launchActive(t, screen, service, token);
    await otherWindow(t, screen, window);
    await app.waitForStatus((s) => s.covered === true && s.focused === false, 'covered without the focus');
    await waitFor(async () => count(await service.audited(token), 'window_blur') === 1,
      { what: 'the window_blur audit' });

    await x11('xdotool', ['windowminimize', window]);
    await waitFor(() => minimised(window), { what: 'the window to be minimised' });
    await waitFor(async () => count(await service.audited(token), 'app_background') === 1,
      { what: 'the app_background audit' });
    assert.equal(app.status().covered, true);

    await comesBack(app, window);
    const types = await settleAudits(screen, service, token);
    assert.deepEqual(types.filter((type) => type !== 'keyboard_blocked_s'), ['window_blur', 'app_background']);
  });

test('Print Screen and Ctrl+C, Ctrl+P, Ctrl+S on the document are audited, and nothing opens', async (t) => {
  const token = docs.keys;
  const { app, window } = await launchActive(t, screen, service, token);

  // WebKitGTK hands the page both the key down and the key up of Print.
  await x11('xdotool', ['key', 'Print']);
  await waitFor(async () => count(await service.audited(token), 'printscreen_attempt') === 2,
    { what: 'two printscreen_attempt audits' });

  for (const key of ['c', 'p', 's']) {
    await x11('xdotool', ['key', `ctrl+${key}`]);
    await waitFor(async () => count(await service.audited(token), `keyboard_blocked_${key}`) === 1,
      { what: `keyboard_blocked_${key}` });
  }
  const types = await settleAudits(screen, service, token);
  assert.deepEqual(types.sort(), ['keyboard_blocked_c', 'keyboard_blocked_p', 'keyboard_blocked_s',
    'keyboard_blocked_s', 'printscreen_attempt', 'printscreen_attempt']);
  for (const event of await service.audit(token)) {
    assert.equal(event.pageNumber, 1);
    assert.equal(event.device, app.deviceId());
  }

  // No print or save dialog: the reader still has its one window, active,
  // uncovered and reading.
  const windows = (await x11('wmctrl', ['-lp'])).split('\n')
    .filter((line) => Number(line.split(/\s+/)[2]) === app.child.pid);
  assert.equal(windows.length, 1, windows.join('\n'));
  assert.equal(await screen.activeWindow(), Number(window));
  const status = app.status();
  assert.equal(status.phase, 'reading');
  assert.equal(status.covered, false);
});
