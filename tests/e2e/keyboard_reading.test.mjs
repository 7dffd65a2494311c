// Reading by keyboard in the real reader, with real key events through XTEST
// and no click first: the page keys act on the reading view as soon as it
// shows, fast arrow presses each move one page, a focus moved by the keyboard
// shows its ring after any use of the pointer, and a retry that fails again
// keeps the keyboard on its button. Read back through the status file, the
// window's captures and the service's records.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay, startService, launchActive, waitFor } from './harness.mjs';

const docs = {
  long: 'e2e-KeysRead_Long01',
  ring: 'e2e-KeysRead_Ring01',
  retry: 'e2e-KeysRead_Retry01',
};
const pages = 300;
let screen;
let service;

before(async () => {
  screen = await startDisplay();
  service = await startService([
    `token=${docs.long},name=Trois cents pages,pages=${pages}`,
    `token=${docs.ring},name=Douze pages,pages=12`,
    `token=${docs.retry},name=Pièce,pages=3`,
  ]);
});

after(async () => {
  await service?.stop();
  await screen?.stop();
});

const x11 = (command, args) => screen.x11(command, args);

// Real key events, `n` presses of `name` 30 ms apart: as fast as a held key
// repeats.
const press = (name, n = 1) => x11('xdotool', ['key', '--delay', '30', ...Array.from({ length: n }, () => name)]);

// The current page once every key sent so far has reached the page and the
// window is at rest (two captures alike). The page takes keys in order: a Tab
// sent after them, once the status names the control it focused, has come
// after them all. The arrows keep their work with the focus on a button.
async function pageAtRest(app, name) {
  const before = app.status().focus?.control;
  await press('Tab');
  await app.waitForStatus((s) => s.focus !== null && s.focus.control !== before, 'a marker Tab', 120000);
  await app.screenshot(name);
  return app.status().currentPage;
}

// Each key as the keyboard gives it, from where the one before left the
// list, with what the current page then shows. The first is the first key
// the reader gets.
const KEYS = [
  ['Down', 60, (n) => n >= 2],
  ['Home', 1, (n) => n === 1],
  ['Next', 3, (n) => n >= 2],
  ['Home', 1, (n) => n === 1],
  ['space', 3, (n) => n >= 2],
  ['End', 1, (n) => n === pages],
  ['Prior', 3, (n) => n < pages],
  ['End', 1, (n) => n === pages],
  ['Up', 60, (n) => n < pages],
  ['Home', 1, (n) => n === 1],
];

test('the page keys act on the reading view without a click, and every arrow press moves one page', async (t) => {
  const { app } = await launchActive(t, screen, service, docs.long);
  for (const [key, n, shows] of KEYS) {
    await press(key, n);
    await app.waitForStatus((s) => shows(s.currentPage), `the current page after ${n} × ${key}`);
    // The web view's own scrolling runs on after the key: the next key comes
    // once the window is at rest.
    await app.screenshot('keys-page-keys.png');
    assert.ok(shows(app.status().currentPage), `at rest after ${n} × ${key}`);
  }

  await press('Right', 20);
  assert.equal(await pageAtRest(app, 'keys-right-20.png'), 21, 'twenty presses, twenty pages');
  await press('Left', 15);
  assert.equal(await pageAtRest(app, 'keys-left-15.png'), 6);

  // A key held down: the window system repeats it, each repeat a page.
  await x11('xdotool', ['keydown', 'Right']);
  try {
    await app.waitForStatus((s) => s.currentPage >= 16, 'ten pages on with Right held');
  } finally {
    await x11('xdotool', ['keyup', 'Right']);
  }
  const held = await pageAtRest(app, 'keys-right-held.png');
  await press('Right', 10);
  assert.equal(await pageAtRest(app, 'keys-right-10.png'), held + 10);
});

// Where the reader's controls lie, from the window's size.
async function places(app) {
  const { width } = await app.clientSize();
  return {
    page: [440, 400],
    info: [width - 32, 26],
    popoverTitle: [width - 12 - 340 + 40, 58 + 28],
  };
}

const click = async (window, [x, y]) =>
  x11('xdotool', ['mousemove', '--window', window, String(x), String(y), 'click', '1']);

// Until the status has the focus on `control`, drawing the keyboard ring:
// 3 px of the accent at 60 %, 2 px outside.
const ringed = (focus) => /^3px solid .*0\.6\)$/.test(focus.outline) && focus.outlineOffset === '2px';
const ringOn = (app, control) =>
  app.waitForStatus((s) => s.focus?.control === control && ringed(s.focus), `the ring on ${control}`);

test('a focus moved with Tab shows its ring after clicks on a page, in the popover and on a screen', async (t) => {
  const { app, window } = await launchActive(t, screen, service, docs.ring);
  const at = await places(app);

  await click(window, at.page);
  await press('Tab');
  await ringOn(app, 'btn-next');

  // A click that does not open the popover is made again, as a user would.
  const opened = await waitFor(async () => {
    await click(window, at.info);
    return app.waitForStatus((s) => s.focus?.control === 'btn-info-close', 'the popover open', 10000)
      .catch(() => false);
  }, { what: 'the popover to open' });
  assert.equal(ringed(opened.focus), false, 'a focus moved by a click shows no ring');
  await app.screenshot('keys-popover.png');
  await click(window, at.popoverTitle);
  await press('Tab');
  await ringOn(app, 'btn-info-close');
  await press('Escape');

  await click(window, at.page);
  await service.admin(docs.ring, 'expire');
  await app.waitForStatus((s) => s.phase === 'unavailable', 'Ce lien a expiré at the next tick');
  await press('Tab');
  await ringOn(app, 'Ouvrir un autre lien');
  await app.screenshot('keys-ring-expired.png');
});

test('Réessayer failing again keeps the keyboard on it: Enter again retries', async (t) => {
  const token = docs.retry;
  const metas = async () => (await service.requests()).filter((r) => r.path === `/api/view/${token}`).length;
  await service.admin(token, 'offline');
  const { app } = await launchActive(t, screen, service, token,
    { shows: (s) => s.phase === 'error', what: 'the network error screen' });

  let asked = await metas();
  await press('Tab');
  for (let i = 0; i < 2; i++) {
    await press('Return');
    await waitFor(async () => (await metas()) > asked, { what: `retry ${i + 1} asked` });
    asked = await metas();
    await app.waitForStatus((s) => s.phase === 'error' && s.focus?.control === 'error-retry',
      `the error screen again, Réessayer focused (${i + 1})`);
  }
  await service.admin(token, 'online');
  await press('Return');
  await app.waitForStatus((s) => s.phase === 'reading' && s.totalPages === 3, 'reading');
});
