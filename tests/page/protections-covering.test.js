// The covering veil in the real page on headless Chromium with a fake native
// bridge: the window's focus, minimising and visibility as the page's own
// events and the native "window-focus" / "window-minimized" report them, the
// audits and status reports they cause, the session check on uncovering, and
// the rules of the info popover.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, saveScreenshot } from './support/harness.js';
import { LINK, OTHER_LINK, openReader, fixtureBytes } from './support/fake-shell.js';
import { reading, phase, click, endSession, frames } from './support/reader-steps.js';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h.close());

// The page's own window events. Chromium under test keeps every page focused
// and visible, so these are dispatched; the native ones come through the bridge.
const pageBlur = (page) => page.evaluate(() => window.dispatchEvent(new FocusEvent('blur')));
const pageFocus = (page) => page.evaluate(() => window.dispatchEvent(new FocusEvent('focus')));

function setHidden(page, hidden) {
  return page.evaluate((hidden) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

const isCovered = (page) => page.evaluate(() => document.getElementById('blur-overlay').classList.contains('active'));

// What happened since the last call: the audit types sent, the `covered` flag
// of every status report, and the number of session checks.
function tracker(shell) {
  let seen = { audits: 0, reports: 0, sessions: 0 };
  return async () => {
    const audits = await shell.audits();
    const reports = await shell.reports();
    const sessions = await shell.count('view_session');
    const since = {
      audits: audits.slice(seen.audits),
      covered: reports.slice(seen.reports).map((r) => r.covered),
      sessionChecks: sessions - seen.sessions,
    };
    seen = { audits: audits.length, reports: reports.length, sessions };
    return since;
  };
}

test('the native focus and minimise events are listened to from the start', async () => {
  const { shell } = await openReader(h);
  assert.equal(await shell.listening('window-focus'), 1);
  assert.equal(await shell.listening('window-minimized'), 1);
});

test('a loss of focus covers and sends one window_blur, however many ways it is reported', async () => {
  const { page, shell } = await reading(h);
  const since = tracker(shell);
  await since();

  await pageBlur(page);
  assert.ok(await isCovered(page));
  assert.deepEqual(await since(), { audits: ['window_blur'], covered: [true], sessionChecks: 0 });
  await shell.emit('window-focus', false);
  assert.deepEqual(await since(), { audits: [], covered: [true], sessionChecks: 0 }, 'already covered: a report only');
  await pageBlur(page);
  assert.deepEqual(await since(), { audits: [], covered: [true], sessionChecks: 0 });
  assert.equal(await phase(shell), 'reading', 'the phase stays');

  // Focus back by the native event: uncovered, reported, the session checked.
  await shell.emit('window-focus', true);
  assert.equal(await isCovered(page), false);
  assert.deepEqual(await since(), { audits: [], covered: [false], sessionChecks: 1 });
  assert.deepEqual((await shell.calls('view_session'))[0].args, { ...LINK, session: 'sess-1' });
  // The page's own focus event for the same change: once more of each.
  await pageFocus(page);
  assert.deepEqual(await since(), { audits: [], covered: [false], sessionChecks: 1 });

  // The next loss is a new covering: native first this time.
  await shell.emit('window-focus', false);
  await pageBlur(page);
  assert.deepEqual(await since(), { audits: ['window_blur'], covered: [true, true], sessionChecks: 0 });
  assert.deepEqual((await shell.calls('view_audit')).at(-1).args, { ...LINK, eventType: 'window_blur', pageNumber: 1 });
  await pageFocus(page);
  assert.equal(await isCovered(page), false);
  assert.deepEqual(page.errors, []);
});

test('minimising a focused window: window_blur, then app_background once until uncovered', async () => {
  const { page, shell } = await reading(h);
  const since = tracker(shell);
  await since();

  await shell.emit('window-focus', false);
  await shell.emit('window-minimized');
  await setHidden(page, true);
  await pageBlur(page);
  assert.ok(await isCovered(page));
  const minimised = await since();
  assert.deepEqual(minimised.audits, ['window_blur', 'app_background']);
  assert.deepEqual(minimised.covered, [true, true, true], 'focus lost, minimised, focus lost again; hidden again: nothing');
  await shell.emit('window-minimized');
  assert.deepEqual(await since(), { audits: [], covered: [], sessionChecks: 0 });

  // Visible again, without the focus: uncovered all the same.
  await setHidden(page, false);
  assert.equal(await isCovered(page), false);
  assert.deepEqual(await since(), { audits: [], covered: [false], sessionChecks: 1 });

  // Minimised straight from uncovered: the veil, app_background, no window_blur.
  await shell.emit('window-minimized');
  assert.ok(await isCovered(page));
  assert.deepEqual(await since(), { audits: ['app_background'], covered: [true], sessionChecks: 0 });
  await shell.emit('window-focus', false);
  assert.deepEqual(await since(), { audits: [], covered: [true], sessionChecks: 0 }, 'within the same covering');
  await setHidden(page, true);
  assert.deepEqual(await since(), { audits: [], covered: [], sessionChecks: 0 });
  await shell.emit('window-focus', true);
  await setHidden(page, false);
  assert.deepEqual(await since(), { audits: [], covered: [false, false], sessionChecks: 2 });

  // Hidden from uncovered, then minimised: one app_background.
  await setHidden(page, true);
  await shell.emit('window-minimized');
  assert.deepEqual(await since(), { audits: ['app_background'], covered: [true], sessionChecks: 0 });
  assert.deepEqual(page.errors, []);
});

test('uncovering reports in every phase and checks the session only while reading', async () => {
  // Loading: reported, no session to check.
  {
    const { page, shell } = await openReader(h, { link: LINK });
    await shell.next('view_meta');
    const since = tracker(shell);
    await since();
    await pageBlur(page);
    await pageFocus(page);
    assert.deepEqual(await since(), { audits: ['window_blur'], covered: [true, false], sessionChecks: 0 });
  }
  // Home: no veil and no report on losing the focus, a report on regaining it.
  {
    const { page, shell } = await openReader(h);
    const since = tracker(shell);
    await since();
    await pageBlur(page);
    await shell.emit('window-focus', false);
    assert.equal(await isCovered(page), false);
    assert.deepEqual(await since(), { audits: [], covered: [], sessionChecks: 0 });
    await shell.emit('window-focus', true);
    await setHidden(page, false);
    const back = await since();
    assert.deepEqual(back, { audits: [], covered: [false, false], sessionChecks: 0 });
    assert.equal(await phase(shell), 'home');
  }
  // Reading: the uncovering's session check acts like a tick's.
  {
    const { page, shell } = await reading(h);
    await pageBlur(page);
    await pageFocus(page);
    await (await shell.next('view_session')).resolve({ status: 200, body: { active: false } });
    assert.equal(await phase(shell), 'ended');
    await pageBlur(page);
    await pageFocus(page);
    assert.equal(await shell.count('view_session'), 1, 'no session any more: nothing to check');
  }
});

test('without a document the window can still go to the background: remembered until uncovered', async () => {
  const { page, shell } = await openReader(h);
  const since = tracker(shell);
  await since();
  await shell.emit('window-minimized');
  await setHidden(page, true);
  assert.equal(await isCovered(page), false);
  assert.deepEqual(await since(), { audits: [], covered: [], sessionChecks: 0 });

  // A link handed over while minimised opens beneath the covering, without
  // an audit (nothing was left); minimising again is no news.
  await shell.emit('link-available');
  await (await shell.next('take_link')).resolve(LINK);
  await shell.next('view_meta');
  assert.ok(await isCovered(page));
  assert.deepEqual(await since(), { audits: [], covered: [true], sessionChecks: 0 });
  await shell.emit('window-minimized');
  assert.deepEqual(await since(), { audits: [], covered: [], sessionChecks: 0 });
  // A loss of focus finds it covered: a report only.
  await shell.emit('window-focus', false);
  assert.deepEqual(await since(), { audits: [], covered: [true], sessionChecks: 0 });

  // Once uncovered, minimising reports again.
  await setHidden(page, false);
  await shell.emit('window-minimized');
  assert.deepEqual((await since()).audits, ['app_background']);
});

test('going home ends the covering but not the background', async () => {
  const { page, shell } = await openReader(h, { link: LINK });
  await (await shell.next('view_meta')).resolve({ status: 410, body: { error: 'This link has expired' } });
  await shell.emit('window-minimized');
  assert.ok(await isCovered(page));
  await click(page, '#destroyed-overlay [data-action="home"]');
  assert.equal(await isCovered(page), false);
  assert.equal(await phase(shell), 'home');

  await shell.emit('link-available');
  await (await shell.next('take_link')).resolve(OTHER_LINK);
  const since = tracker(shell);
  await since();
  await shell.emit('window-minimized');
  assert.deepEqual(await since(), { audits: [], covered: [], sessionChecks: 0 }, 'still in the background');
  await shell.emit('window-focus', true);
  await shell.emit('window-minimized');
  assert.deepEqual((await since()).audits, ['app_background']);
  assert.deepEqual((await shell.calls('view_audit')).at(-1).args, { ...OTHER_LINK, eventType: 'app_background', pageNumber: 1 });
});

test('a covering lasts across screens and links: the new document loads beneath it', async () => {
  const { page, shell } = await reading(h);
  await shell.emit('window-focus', false);

  // The session ends under the veil: the screen changes beneath it.
  await endSession(shell);
  assert.equal(await phase(shell), 'ended');
  assert.deepEqual(
    await page.evaluate(() => [...document.querySelectorAll('.overlay.active')].map((e) => e.id)),
    ['blur-overlay', 'device-overlay'],
  );

  // Another link: loading beneath the veil, no second window_blur.
  await shell.emit('link-available');
  await (await shell.next('take_link')).resolve(OTHER_LINK);
  assert.ok(await isCovered(page));
  await pageBlur(page);
  const last = await shell.lastReport();
  assert.deepEqual([last.phase, last.covered], ['loading', true]);
  assert.deepEqual(await shell.audits(), ['window_blur']);
  await page.keyboard.press('PrintScreen');
  assert.deepEqual((await shell.calls('view_audit')).at(-1).args, {
    ...OTHER_LINK,
    eventType: 'printscreen_attempt',
    pageNumber: 1,
  });

  await pageFocus(page);
  await pageBlur(page);
  assert.deepEqual((await shell.calls('view_audit')).at(-1).args, { ...OTHER_LINK, eventType: 'window_blur', pageNumber: 1 });
});

test('on the error screen a loss of focus covers beneath it and is audited', async () => {
  const { page, shell } = await openReader(h, { link: LINK });
  await (await shell.next('view_meta')).reject({ status: 0, error: 'network' });
  await shell.emit('window-focus', false);
  assert.deepEqual(
    await page.evaluate(() => [...document.querySelectorAll('.overlay.active')].map((e) => e.id)),
    ['blur-overlay', 'error-overlay'],
  );
  const last = await shell.lastReport();
  assert.deepEqual([last.phase, last.covered], ['error', true]);
  assert.deepEqual(await shell.audits(), ['window_blur']);
  // What is on top is the solid screen.
  const top = await page.evaluate(() => document.elementFromPoint(innerWidth / 2, innerHeight / 2).closest('.overlay').id);
  assert.equal(top, 'error-overlay');
});

test('native events with a payload that is not a boolean change nothing', async () => {
  const { page, shell } = await reading(h);
  const since = tracker(shell);
  await since();
  for (const payload of [null, 'false', 0, 1, { focused: false }]) await shell.emit('window-focus', payload);
  assert.equal(await isCovered(page), false);
  assert.deepEqual(await since(), { audits: [], covered: [], sessionChecks: 0 });
  assert.deepEqual(page.errors, []);
});

// The info popover.
function popover(page) {
  return page.evaluate(() => ({
    open: !document.getElementById('info-popover').hidden,
    expanded: document.getElementById('btn-info').getAttribute('aria-expanded'),
    focus: document.activeElement && document.activeElement.id,
  }));
}

test('the window gets the veil colour while a document is open, and word once the veil is drawn', async () => {
  const colors = async (shell) => (await shell.calls('set_cover_color')).map((call) => call.args.color);
  const drawn = (shell) => shell.count('cover_drawn');
  const { page, shell } = await openReader(h, { link: LINK });
  await (await shell.next('view_meta')).resolve({ status: 410, body: { error: 'This link has expired' } });
  assert.deepEqual(await colors(shell), ['#f2f2f7'], 'once, as the document opens');

  // Drawn two frames after covering; none for a covering that ended first.
  await shell.emit('window-focus', false);
  await frames(page);
  assert.equal(await drawn(shell), 1);
  await shell.emit('window-focus', true);
  await page.evaluate(() => {
    window.__fakeShell.emit('window-focus', false);
    window.__fakeShell.emit('window-focus', true);
  });
  await frames(page);
  await frames(page);
  assert.equal(await drawn(shell), 1, 'no word for a covering already ended');

  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForFunction(() => window.__fakeShell.calls.filter((c) => c.command === 'set_cover_color').length === 2);
  await click(page, '#destroyed-overlay [data-action="home"]');
  assert.deepEqual(await colors(shell), ['#f2f2f7', '#1c1c1e', null], 'nothing to cover at home');
  await shell.emit('window-focus', false);
  await frames(page);
  assert.equal(await drawn(shell), 1, 'nothing covered at home');
});

test('info popover: the button toggles it, clicks inside keep it, others, Escape and a covering close it', async () => {
  const { page, shell } = await reading(h);
  const open = async () => {
    await page.click('#btn-info');
    assert.deepEqual(await popover(page), { open: true, expanded: 'true', focus: 'btn-info-close' });
  };

  await open();
  for (const inside of ['#info-title', '.facts li:nth-child(2) p', '.popover-foot']) {
    await page.click(inside);
    assert.equal((await popover(page)).open, true, `a click on ${inside} keeps it open`);
  }
  // Closed with the pointer, the focus goes back to the list, as after any
  // click on the toolbar.
  await page.click('#btn-info');
  assert.deepEqual(await popover(page), { open: false, expanded: 'false', focus: 'pages' });

  await open();
  await page.click('#btn-info-close');
  assert.deepEqual(await popover(page), { open: false, expanded: 'false', focus: 'pages' });

  for (const outside of ['#pages', '#doc-name', '#page-info']) {
    await open();
    await page.click(outside, { force: true });
    assert.deepEqual((await popover(page)).open, false, `a click on ${outside} closes it`);
    assert.equal((await popover(page)).expanded, 'false');
  }

  for (const escape of ['Escape', 'Shift+Escape', 'Control+Escape', 'Meta+Escape']) {
    await open();
    await page.keyboard.press(escape);
    assert.deepEqual((await popover(page)).open, false, escape);
  }

  await open();
  await pageBlur(page);
  assert.deepEqual((await popover(page)).open, false, 'covered');
  await pageFocus(page);
  await open();
  await shell.emit('window-minimized');
  assert.deepEqual((await popover(page)).open, false, 'minimised');
  await shell.emit('window-focus', true);

  // Escape gives the keys back to the list, wherever the focus was.
  await open();
  await page.evaluate(() => document.getElementById('btn-info').focus());
  await page.keyboard.press('Escape');
  assert.deepEqual(await popover(page), { open: false, expanded: 'false', focus: 'pages' });

  assert.equal(await shell.count('view_audit'), 2, 'only the covering and the minimising were audited');
  assert.deepEqual(page.errors, []);
});

test('screenshots of the covered reading view', async () => {
  const webp = { 1: await fixtureBytes('page-1.webp'), 2: await fixtureBytes('page-2.webp') };
  for (const colorScheme of ['light', 'dark']) {
    const { page, shell } = await reading(h, { colorScheme });
    for (const n of [1, 2]) {
      const call = (await shell.unanswered('view_page')).find((c) => c.args.page === n);
      await call.resolveBytes(webp[n]);
      await page.waitForSelector(`.page[data-n="${n}"].ready`);
    }
    await page.click('#btn-info');
    await shell.emit('window-focus', false);
    assert.ok(await isCovered(page));
    await page.waitForTimeout(400);
    await saveScreenshot(page, `protections-covered-${colorScheme}`);
    assert.deepEqual(page.errors, []);
  }
});
