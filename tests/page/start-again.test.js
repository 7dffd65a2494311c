// A page that starts again after its process ended, and a page that starts
// or opens a document while the window is away, in the real page on headless
// Chromium with a fake native bridge: the screen handed back with the link
// shows without a request to the service until its button is pressed, and
// the covering follows the window's state as the page reads it, not only the
// events it gets.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './support/harness.js';
import { LINK, FakeShell, installFakeShell, fakeShellArg } from './support/fake-shell.js';
import { screen, phase, click, TEXTS } from './support/reader-steps.js';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h.close());

// Chromium under test keeps every page focused and visible: the window's
// state is set by hand, before the start step's link is answered.
function setAway(page, { focused = true, hidden = false }) {
  return page.evaluate(
    ([focused, hidden]) => {
      document.hasFocus = () => focused;
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
    },
    [focused, hidden],
  );
}

async function startWith(answer, away) {
  const page = await h.newPage({ init: installFakeShell, initArg: fakeShellArg() });
  const shell = new FakeShell(page);
  const take = await shell.next('take_link');
  if (away) await setAway(page, away);
  await take.resolve(answer);
  return { page, shell };
}

const isCovered = (page) => page.evaluate(() => document.getElementById('blur-overlay').classList.contains('active'));

const requests = async (shell) =>
  (await shell.calls()).map((call) => call.command).filter((command) => command.startsWith('view_') && command !== 'view_audit');

test('a link handed back with its screen shows that screen and asks the service nothing', async () => {
  const cases = [
    { screen: 'ended', overlay: 'device-overlay', texts: TEXTS.ended, controls: { action: true, wait: false, home: false } },
    { screen: 'refused', overlay: 'device-overlay', texts: TEXTS.refused, controls: { action: false, wait: false, home: true } },
    { screen: 'app-only', overlay: 'app-only-overlay' },
    { screen: 'error', overlay: 'error-overlay', texts: TEXTS.errorDefault },
  ];
  for (const c of cases) {
    const { page, shell } = await startWith({ ...LINK, screen: c.screen });
    const shown = await screen(page);
    assert.deepEqual(shown.overlays, [c.overlay], c.screen);
    assert.equal(shown.body, 'reading', c.screen);
    if (c.overlay === 'device-overlay') {
      assert.deepEqual(shown.device, c.texts, c.screen);
      assert.deepEqual(shown.deviceControls, c.controls, c.screen);
    }
    if (c.overlay === 'error-overlay') assert.deepEqual(shown.error, c.texts, c.screen);
    assert.equal(await phase(shell), c.screen);
    assert.deepEqual(await requests(shell), [], c.screen);
    // The link is open: a tick asks nothing on these screens.
    await shell.emit('tick');
    assert.deepEqual(await requests(shell), [], c.screen);
    await page.close();
  }
});

test('their buttons load the document from the start: metadata, then a session', async () => {
  for (const [screenName, button] of [['ended', '#device-action'], ['error', '#error-retry']]) {
    const { page, shell } = await startWith({ ...LINK, screen: screenName });
    await click(page, button);
    const meta = await shell.next('view_meta');
    assert.deepEqual(meta.args, LINK);
    assert.equal(await phase(shell), 'loading');
    await meta.resolve({ status: 200, body: { documentName: 'Contrat.pdf', pageCount: 2 } });
    await (await shell.next('view_open')).resolve({ status: 200, body: { session: 'sess-2' } });
    assert.equal(await phase(shell), 'reading', screenName);
    assert.equal((await screen(page)).pageInfo, '1 sur 2', screenName);
    await page.close();
  }
});

test('a screen the page does not know, or none, opens the link', async () => {
  for (const value of ['reading', 'home', 'unavailable', 'constructor', 5, null]) {
    const { page, shell } = await startWith({ ...LINK, screen: value });
    assert.deepEqual((await shell.next('view_meta')).args, LINK, String(value));
    await page.close();
  }
});

test('a document that opens while the window is away starts covered, and the report says so', async () => {
  const cases = [
    { name: 'without the focus', away: { focused: false }, answer: LINK },
    { name: 'hidden', away: { hidden: true }, answer: LINK },
    { name: 'read elsewhere, without the focus', away: { focused: false }, answer: { ...LINK, screen: 'ended' } },
  ];
  for (const c of cases) {
    const { page, shell } = await startWith(c.answer, c.away);
    assert.ok(await isCovered(page), c.name);
    const reports = await shell.reports();
    assert.ok(reports.length > 0 && reports.every((r) => r.covered), c.name);
    assert.deepEqual(await shell.audits(), [], `${c.name}: nothing was left, nothing audited`);
    await page.close();
  }

  // With the focus and shown, it opens uncovered.
  const { page, shell } = await startWith(LINK, { focused: true, hidden: false });
  await shell.next('view_meta');
  assert.equal(await isCovered(page), false);
  await page.close();
});

test('the covering of a page started away ends with the focus, not with being shown', async () => {
  const { page, shell } = await startWith(LINK, { focused: false, hidden: true });
  await shell.next('view_meta');
  assert.ok(await isCovered(page));

  // Shown again, yet behind another window.
  await page.evaluate(() => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  assert.ok(await isCovered(page), 'shown without the focus: still covered');

  await page.evaluate(() => {
    document.hasFocus = () => true;
    document.dispatchEvent(new Event('visibilitychange'));
  });
  assert.equal(await isCovered(page), false, 'shown with the focus: uncovered');
  assert.equal((await shell.lastReport()).covered, false);
  await page.close();
});
