// Reading by keyboard in the real reader, with real key events through XTEST
// and no click first: the page keys act on the reading view as soon as it
// shows and after the toolbar was used, fast arrow presses each move one
// page, a focus moved by the keyboard shows its ring after any use of the
// pointer, and a screen that shows after a failure has the keyboard on its
// button. Read back through the status file, the
// window's captures (the focus ring among them) and the service's records.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay, startService, launchActive, waitFor, settleAudits, captureWindow, ringAround, accentBox,
  toolbarButtons } from './harness.mjs';

const docs = {
  long: 'e2e-KeysRead_Long01',
  ring: 'e2e-KeysRead_Ring01',
  retry: 'e2e-KeysRead_Retry01',
  clicked: 'e2e-KeysRead_Clicked01',
  tabbed: 'e2e-KeysRead_Tabbed01',
  resume: 'e2e-KeysRead_Resume01',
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
    `token=${docs.clicked},name=Trente pages,pages=30`,
    `token=${docs.tabbed},name=Trente pages,pages=30`,
    `token=${docs.resume},name=Pièce,pages=3`,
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
// window is at rest (two captures alike). The page takes keys in order: the
// audit of a Ctrl+S sent after them, once the service has it, has come after
// them all.
async function pageAtRest(app, name) {
  await settleAudits(screen, service, docs.long, { timeout: 120000 });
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
    // The popover's close button, a 26 px circle at its head's right.
    close: { x: width - 12 - 18 - 26, y: 58 + 18, width: 26, height: 26 },
    buttons: toolbarButtons(width),
  };
}

const click = async (window, [x, y]) =>
  x11('xdotool', ['mousemove', '--window', window, String(x), String(y), 'click', '1']);

// The focus ring read from the window: a capture of the screen as it is, in
// which `box(image)` has the keyboard ring around it or, with `ring` false,
// has none.
const RINGED = 150;
function ringShows(window, box, { ring = true, what = 'the ring' } = {}) {
  return waitFor(async () => {
    const image = await captureWindow(screen, window);
    const found = ringAround(image, box(image));
    return (ring ? found >= RINGED : found === 0) ? image : null;
  }, { what: ring ? what : `no ring (${what})` });
}

// A screen's button: a text button from its letters drawn in the accent
// colour (seen without a ring, which would count as letters) and its padding
// with the line's height, an action button from its accent fill.
function textButton(image) {
  const letters = accentBox(image, { x: 0, y: 0, width: image.width, height: image.height }, { letters: true });
  return letters && { x: letters.x - 10, y: letters.y - 9, width: letters.width + 20, height: letters.height + 18 };
}
const actionButton = (image) => accentBox(image, { x: 0, y: 0, width: image.width, height: image.height });

test('a focus moved with Tab shows its ring after clicks on a page, in the popover and on a screen', async (t) => {
  const { app, window } = await launchActive(t, screen, service, docs.ring);
  const at = await places(app);

  await click(window, at.page);
  await ringShows(window, () => at.buttons.next, { ring: false, what: 'next page, clicked away' });
  await press('Tab');
  await ringShows(window, () => at.buttons.next, { what: 'the ring on the next-page button' });

  // A click that does not open the popover is made again, as a user would.
  // Open, the info button shows the accent.
  await waitFor(async () => {
    await click(window, at.info);
    return waitFor(async () => accentBox(await captureWindow(screen, window), at.buttons.info),
      { timeout: 10000, what: 'the popover open' }).catch(() => false);
  }, { what: 'the popover to open' });
  // A focus moved by a click shows no ring.
  await ringShows(window, () => at.close, { ring: false, what: 'the close button, opened by a click' });
  await app.screenshot('keys-popover.png');
  await click(window, at.popoverTitle);
  await press('Tab');
  await ringShows(window, () => at.close, { what: 'the ring on the close button' });
  await press('Escape');

  await click(window, at.page);
  await service.admin(docs.ring, 'expire');
  await app.waitForStatus((s) => s.phase === 'unavailable', 'Ce lien a expiré at the next tick');
  // Brought by no key, the screen's button has the focus without the ring.
  const home = await waitFor(async () => textButton(await captureWindow(screen, window)),
    { what: 'Ouvrir un autre lien drawn' });
  await ringShows(window, () => home, { ring: false, what: 'Ouvrir un autre lien, shown' });
  await press('Tab');
  await ringShows(window, () => home, { what: 'the ring on Ouvrir un autre lien' });
  await app.screenshot('keys-ring-expired.png');
});

test('started on the error screen, Enter retries; failing again keeps the keyboard on Réessayer', async (t) => {
  const token = docs.retry;
  const metas = async () => (await service.requests()).filter((r) => r.path === `/api/view/${token}`).length;
  await service.admin(token, 'offline');
  const { app, window } = await launchActive(t, screen, service, token,
    { shows: (s) => s.phase === 'error', what: 'the network error screen' });

  // Brought by no key, the screen's button has the focus without the ring.
  await ringShows(window, actionButton, { ring: false, what: 'Réessayer at the start' });
  let asked = await metas();
  for (let i = 0; i < 2; i++) {
    await press('Return');
    await waitFor(async () => (await metas()) > asked, { what: `retry ${i + 1} asked` });
    asked = await metas();
    await app.waitForStatus((s) => s.phase === 'error', `the error screen again (${i + 1})`);
    await ringShows(window, actionButton, { what: `the ring on Réessayer (${i + 1})` });
  }
  await service.admin(token, 'online');
  await press('Return');
  await app.waitForStatus((s) => s.phase === 'reading' && s.totalPages === 3, 'reading');
});

// The current page of `token`'s reader once every key and click sent so far
// has been handled and the window is at rest.
async function currentAtRest(app, token, name) {
  await settleAudits(screen, service, token, { timeout: 120000 });
  await app.screenshot(name);
  return app.status().currentPage;
}

test('after a click on the next-page button, End, Home and Page Down act on the reading view', async (t) => {
  const token = docs.clicked;
  const { app, window } = await launchActive(t, screen, service, token);
  const at = await places(app);
  await click(window, [at.buttons.next.x + 16, at.buttons.next.y + 14]);
  await app.waitForStatus((s) => s.currentPage === 2, 'page 2 by the button');
  await press('End');
  assert.equal(await currentAtRest(app, token, 'keys-clicked-end.png'), 30);
  await press('Home');
  assert.equal(await currentAtRest(app, token, 'keys-clicked-home.png'), 1);
  await press('Next', 3);
  assert.ok(await currentAtRest(app, token, 'keys-clicked-next.png') >= 2, 'three screens down');
});

test('after a Tab into the toolbar, Escape gives the keys back to the list; Space and Enter press the button, '
  + 'the other page keys act on the view', async (t) => {
  const token = docs.tabbed;
  const { app, window } = await launchActive(t, screen, service, token);
  const at = await places(app);
  const next = () => at.buttons.next;
  await ringShows(window, next, { ring: false, what: 'the next-page button before any key' });
  await press('Tab');
  await ringShows(window, next, { what: 'the ring on the next-page button' });
  await press('Escape');
  await ringShows(window, next, { ring: false, what: 'the next-page button after Escape' });
  await press('Next', 3);
  assert.ok(await currentAtRest(app, token, 'keys-tabbed-next.png') >= 2, 'three screens down');

  await press('Home');
  assert.equal(await currentAtRest(app, token, 'keys-tabbed-home.png'), 1);
  await press('Tab');
  await ringShows(window, next, { what: 'the ring on the next-page button again' });
  await press('space');
  assert.equal(await currentAtRest(app, token, 'keys-tabbed-space.png'), 2, 'Space pressed the button');
  await press('Return');
  assert.equal(await currentAtRest(app, token, 'keys-tabbed-return.png'), 3, 'Enter pressed the button');
  await press('End');
  assert.equal(await currentAtRest(app, token, 'keys-tabbed-end.png'), 30);
  await ringShows(window, next, { ring: false, what: 'the next-page button after End' });
});

test('a resume that fails shows the error screen with the keyboard on Réessayer: Enter retries', async (t) => {
  const token = docs.resume;
  const { app, window } = await launchActive(t, screen, service, token);
  await service.admin(token, 'takeover');
  await app.waitForStatus((s) => s.phase === 'ended', 'ended at the next tick');
  await service.admin(token, 'offline');
  // The screen's button has the focus: Enter presses it.
  await press('Return');
  await app.waitForStatus((s) => s.phase === 'error', 'the network error screen');
  await ringShows(window, actionButton, { what: 'the ring on Réessayer' });
  await app.screenshot('keys-resume-failed.png');

  await service.admin(token, 'online');
  await press('Return');
  await app.waitForStatus((s) => s.phase === 'reading' && s.pagesShown >= 1, 'reading again');
});
