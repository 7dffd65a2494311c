// Links handed over, stale answers, status reports and window titles in the
// real page on headless Chromium, with a fake native bridge.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './support/harness.js';
import { LINK, OTHER_LINK, openReader, answerUntilReading, fixtureBytes } from './support/fake-shell.js';
import { NETWORK, screen, phase, atOpen as atOpenOn, reading as readingOn, click, endSession, untilPageInfo } from './support/reader-steps.js';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h.close());

const atOpen = (options) => atOpenOn(h, options);
const reading = (options) => readingOn(h, options);

test('link handed over again', async (t) => {
  await t.test('the same link while loading, reading or pending changes nothing', async () => {
    const { page, shell } = await openReader(h, { link: LINK });
    const meta = await shell.next('view_meta');
    await shell.emit('link-available');
    await (await shell.next('take_link')).resolve({ ...LINK });
    assert.equal(await shell.count('view_meta'), 1);

    await meta.resolve({ status: 200, body: { documentName: 'A', pageCount: 2 } });
    const open = await shell.next('view_open');
    await open.resolve({ status: 403, body: { error: 'device_pending' } });
    await shell.emit('link-available');
    await (await shell.next('take_link')).resolve(LINK);
    assert.equal(await shell.count('view_meta'), 1);
    assert.equal(await phase(shell), 'pending');

    await shell.emit('tick');
    await (await shell.next('view_open')).resolve({ status: 200, body: { session: 's' } });
    const first = await shell.next('view_page');
    await first.resolveBytes(await fixtureBytes('page-1.webp'));
    await page.waitForSelector('.page[data-n="1"].ready');
    const reports = await shell.count('report_state');
    await shell.emit('link-available');
    await (await shell.next('take_link')).resolve(LINK);
    assert.equal(await shell.count('view_meta'), 1);
    assert.equal(await shell.count('report_state'), reports, 'no purge, no new phase');
    assert.ok(await page.evaluate(() => document.querySelector('.page img').hasAttribute('src')));
  });

  for (const [name, reach] of [
    ['error', (s) => s.next('view_meta').then((m) => m.reject(NETWORK))],
    ['unavailable', (s) => s.next('view_meta').then((m) => m.resolve({ status: 404, body: null }))],
    ['app-only', (s) => s.next('view_meta').then((m) => m.resolve({ status: 200, body: { documentName: 'A', appOnly: true } }))],
  ]) {
    await t.test(`the same link on the ${name} screen opens again`, async () => {
      const { page, shell } = await openReader(h, { link: LINK });
      await reach(shell);
      await shell.emit('link-available');
      await (await shell.next('take_link')).resolve(LINK);
      await shell.next('view_meta');
      assert.deepEqual((await screen(page)).overlays, []);
      assert.equal(await phase(shell), 'loading');
    });
  }

  await t.test('the same link on the refused and ended screens opens again', async () => {
    const { shell, open } = await atOpen();
    await open.resolve({ status: 403, body: { error: 'device_refused' } });
    await shell.emit('link-available');
    await (await shell.next('take_link')).resolve(LINK);
    await answerUntilReading(shell);
    await endSession(shell);
    await shell.emit('link-available');
    await (await shell.next('take_link')).resolve(LINK);
    await shell.next('view_meta');
    assert.equal(await shell.count('view_meta'), 3);
  });

  await t.test('nothing left to take leaves the screen', async () => {
    const { page, shell } = await reading();
    const reports = await shell.count('report_state');
    await shell.emit('link-available');
    await (await shell.next('take_link')).reject('bridge failure');
    await shell.emit('link-available');
    await (await shell.next('take_link')).resolve(null);
    assert.equal(await shell.count('report_state'), reports);
    assert.equal(await page.locator('.page').count(), 3);
  });

  await t.test('another link replaces the open one, on the home screen too', async () => {
    const { page, shell } = await openReader(h);
    await shell.emit('link-available');
    await (await shell.next('take_link')).resolve(LINK);
    await answerUntilReading(shell);
    await shell.emit('link-available');
    await (await shell.next('take_link')).resolve(OTHER_LINK);
    const meta = await shell.next('view_meta');
    assert.deepEqual(meta.args, OTHER_LINK);
    const s = await screen(page);
    assert.equal(s.docName, 'Chargement…');
    assert.equal(s.pageInfo, '–');
    assert.equal(await page.locator('.page').count(), 0);
    assert.ok(await page.isDisabled('#btn-prev'));
    assert.ok(await page.isDisabled('#btn-next'));
  });
});

test('epoch: answers asked for under an earlier link or session are dropped', async (t) => {
  await t.test('view_meta after going home', async () => {
    const { page, shell } = await openReader(h, { link: LINK });
    const lateMeta = await shell.next('view_meta');
    await shell.emit('link-available');
    await (await shell.next('take_link')).resolve(OTHER_LINK);
    await (await shell.next('view_meta')).resolve({ status: 404, body: null });
    await click(page, '#destroyed-overlay [data-action="home"]');
    await lateMeta.resolve({ status: 200, body: { documentName: 'Late.pdf', pageCount: 3 } });
    const s = await screen(page);
    assert.equal(s.body, 'home');
    assert.equal(await phase(shell), 'home');
    assert.deepEqual(await shell.titles(), [null]);
    assert.equal(await shell.count('view_open'), 0);
  });

  await t.test('a rejected view_meta of the former link', async () => {
    const { page, shell } = await openReader(h, { link: LINK });
    const lateMeta = await shell.next('view_meta');
    await shell.emit('link-available');
    await (await shell.next('take_link')).resolve(OTHER_LINK);
    await shell.next('view_meta');
    await lateMeta.reject(NETWORK);
    assert.deepEqual((await screen(page)).overlays, []);
    assert.equal(await phase(shell), 'loading');
  });

  await t.test('view_open after another link', async () => {
    const { page, shell, open } = await atOpen();
    await shell.emit('link-available');
    await (await shell.next('take_link')).resolve(OTHER_LINK);
    await shell.next('view_meta');
    await open.resolve({ status: 200, body: { session: 'stale' } });
    assert.equal(await phase(shell), 'loading');
    await shell.emit('tick');
    assert.equal(await shell.count('view_session'), 0);
    assert.equal(await page.locator('.page').count(), 0);
  });

  await t.test('view_open after going home from the pending screen', async () => {
    const { page, shell, open } = await atOpen();
    await open.resolve({ status: 403, body: { error: 'device_pending' } });
    await shell.emit('tick');
    const late = await shell.next('view_open');
    await click(page, '#device-home');
    await late.resolve({ status: 200, body: { session: 'stale' } });
    assert.equal((await screen(page)).body, 'home');
    assert.equal(await phase(shell), 'home');
    assert.equal(await shell.count('view_page'), 0);
  });

  await t.test('view_session after another link', async () => {
    const { page, shell } = await reading();
    await shell.emit('tick');
    const check = await shell.next('view_session');
    await shell.emit('link-available');
    await (await shell.next('take_link')).resolve(OTHER_LINK);
    await check.resolve({ status: 200, body: { active: false } });
    assert.deepEqual((await screen(page)).overlays, []);
    assert.equal(await phase(shell), 'loading');
  });

  await t.test('view_session after a page request found the document gone', async () => {
    // Same epoch, but no longer reading: the phase test drops the answer.
    const { page, shell } = await reading();
    await shell.emit('tick');
    const check = await shell.next('view_session');
    const first = (await shell.unanswered('view_page')).find((call) => call.args.page === 1);
    await first.reject({ status: 410, error: '' });
    await check.resolve({ status: 200, body: { active: false } });
    assert.deepEqual((await screen(page)).overlays, ['destroyed-overlay']);
    assert.deepEqual((await shell.reports()).map((r) => r.phase).slice(-1), ['unavailable']);
    assert.ok(!(await shell.reports()).some((r) => r.phase === 'ended'));
  });

  await t.test('two session checks that both find the session ended end it once', async () => {
    const { page, shell } = await reading();
    await shell.emit('tick');
    // The uncovering's check runs beside a tick's.
    await page.evaluate(() => {
      checkSession();
    });
    const [a, b] = [await shell.next('view_session'), await shell.next('view_session')];
    await a.resolve({ status: 200, body: { active: false } });
    await b.resolve({ status: 200, body: { active: false } });
    const phases = (await shell.reports()).map((r) => r.phase);
    assert.equal(phases.filter((p) => p === 'ended').length, 1);
  });
});

test('popover and covering: every screen change closes the popover; only going home uncovers', async (t) => {
  const rows = [
    ['a solid screen', 'destroyed-overlay', true, async (page, shell) => {
      await shell.emit('tick');
      await (await shell.next('view_session')).resolve({ status: 410, body: null });
    }],
    ['another link', null, true, async (page, shell) => {
      await shell.emit('link-available');
      await (await shell.next('take_link')).resolve(OTHER_LINK);
    }],
    ['going home', null, false, async (page, shell) => {
      await shell.emit('tick');
      await (await shell.next('view_session')).resolve({ status: 404, body: null });
      await page.evaluate(() => {
        document.getElementById('info-popover').hidden = false;
        document.getElementById('btn-info').setAttribute('aria-expanded', 'true');
      });
      await click(page, '#destroyed-overlay [data-action="home"]');
    }],
  ];
  for (const [name, solid, covered, change] of rows) {
    await t.test(name, async () => {
      const { page, shell } = await reading();
      // Opened and covered as the protections do it.
      await page.evaluate(() => {
        document.getElementById('info-popover').hidden = false;
        document.getElementById('btn-info').setAttribute('aria-expanded', 'true');
        document.getElementById('blur-overlay').classList.add('active');
      });
      await change(page, shell);
      const got = await page.evaluate(() => ({
        popover: document.getElementById('info-popover').hidden,
        expanded: document.getElementById('btn-info').getAttribute('aria-expanded'),
        covered: document.getElementById('blur-overlay').classList.contains('active'),
      }));
      assert.deepEqual(got, { popover: true, expanded: 'false', covered });
      const overlays = (await screen(page)).overlays.filter((id) => id !== 'blur-overlay');
      assert.deepEqual(overlays, solid ? [solid] : []);
      assert.equal((await shell.lastReport()).covered, covered);
    });
  }
});

test('status reports: key order, values, and the page number carried home', async () => {
  const { page, shell } = await reading({ reducedMotion: 'reduce' });
  const report = await shell.lastReport();
  assert.deepEqual(Object.keys(report), ['phase', 'totalPages', 'currentPage', 'pagesShown', 'covered', 'focused']);
  assert.equal(report.phase, 'reading');
  assert.equal(report.totalPages, 3);
  assert.equal(report.currentPage, 1);
  assert.equal(report.pagesShown, 0);
  assert.equal(report.covered, false);
  assert.equal(typeof report.focused, 'boolean');

  // On page 3, as the reader moves there: the list's own scrolling would
  // undo a value set behind its back.
  for (const expected of ['2 sur 3', '3 sur 3']) {
    await page.keyboard.press('ArrowRight');
    await untilPageInfo(page, expected);
  }

  // The covering overlay (shown by the protections) is what `covered` reads.
  await page.evaluate(() => {
    document.getElementById('blur-overlay').classList.add('active');
    report();
  });
  assert.equal((await shell.lastReport()).covered, true);

  // Every setPhase reports, the same value included.
  const phases = (await shell.reports()).map((r) => r.phase);
  assert.deepEqual(phases.slice(0, 1), ['loading']);
  assert.ok(phases.filter((p) => p === 'loading').length >= 2, 'load and the indicator each report while loading');

  // A report after going home keeps the last page; going home clears the covering.
  await shell.emit('tick');
  await (await shell.next('view_session')).resolve({ status: 410, body: null });
  await click(page, '#destroyed-overlay [data-action="home"]');
  const home = await shell.lastReport();
  assert.deepEqual([home.phase, home.totalPages, home.currentPage, home.covered], ['home', 0, 3, false]);

  await shell.emit('link-available');
  await (await shell.next('take_link')).resolve(OTHER_LINK);
  await shell.next('view_meta');
  const loading = await shell.lastReport();
  assert.deepEqual([loading.phase, loading.currentPage], ['loading', 1]);
});

test('window title: the name when the metadata arrives, null going home, never from a screen', async () => {
  const { page, shell } = await reading();
  await endSession(shell);
  await click(page, '#device-action');
  await (await shell.next('view_open')).resolve({ status: 403, body: { error: 'device_refused' } });
  assert.deepEqual(await shell.titles(), ['Rapport annuel.pdf']);
  await click(page, '#device-home');
  assert.deepEqual(await shell.titles(), ['Rapport annuel.pdf', null]);
  assert.deepEqual(page.errors, []);
});
