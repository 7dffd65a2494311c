// The reader's session checks, ticks and screen buttons in the real page on
// headless Chromium, with a fake native bridge.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './support/harness.js';
import { LINK, openReader } from './support/fake-shell.js';
import { NETWORK, EXPIRED, TEXTS, screen, phase, atOpen as atOpenOn, reading as readingOn, click, endSession } from './support/reader-steps.js';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h.close());

const atOpen = (options) => atOpenOn(h, options);
const reading = (options) => readingOn(h, options);

test('view_session answers on a tick', async (t) => {
  const cases = [
    { name: '200 active false', answer: { resolve: { status: 200, body: { active: false } } }, phase: 'ended', overlay: 'device-overlay' },
    { name: '200 active true', answer: { resolve: { status: 200, body: { active: true } } }, phase: 'reading', overlay: null, retried: true },
    { name: '200 active missing', answer: { resolve: { status: 200, body: {} } }, phase: 'reading', overlay: null, retried: true },
    { name: '200 active "false" (not exactly false)', answer: { resolve: { status: 200, body: { active: 'false' } } }, phase: 'reading', overlay: null, retried: true },
    { name: '200 null body', answer: { resolve: { status: 200, body: null } }, phase: 'reading', overlay: null, retried: true },
    { name: '401', answer: { resolve: { status: 401, body: { active: false } } }, phase: 'reading', overlay: null, retried: true },
    { name: '500', answer: { resolve: { status: 500, body: null } }, phase: 'reading', overlay: null, retried: true },
    { name: '404 expired', answer: { resolve: { status: 404, body: { error: EXPIRED } } }, phase: 'unavailable', overlay: 'destroyed-overlay', destroyed: TEXTS.expired },
    { name: '410', answer: { resolve: { status: 410, body: { error: 'Document destroyed' } } }, phase: 'unavailable', overlay: 'destroyed-overlay', destroyed: TEXTS.withdrawn },
    { name: 'rejected', answer: { reject: NETWORK }, phase: 'reading', overlay: null, retried: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { page, shell } = await reading();
      // Page 1 fails with a network error: a kept session retries it.
      const first = await shell.next('view_page');
      assert.equal(first.args.page, 1);
      await first.reject(NETWORK);
      await shell.skipAll();
      const pageCalls = await shell.count('view_page');

      await shell.emit('tick');
      const check = await shell.next('view_session');
      assert.deepEqual(check.args, { ...LINK, session: 'sess-1' });
      if ('reject' in c.answer) await check.reject(c.answer.reject);
      else await check.resolve(c.answer.resolve);

      const s = await screen(page);
      assert.equal(await phase(shell), c.phase);
      assert.deepEqual(s.overlays, c.overlay ? [c.overlay] : []);
      if (c.destroyed) assert.deepEqual(s.destroyed, c.destroyed);
      if (c.phase === 'ended') {
        assert.deepEqual(s.device, TEXTS.ended);
        assert.deepEqual(s.deviceControls, { action: true, wait: false, home: false });
      }
      const retried = (await shell.calls('view_page')).slice(pageCalls).map((call) => call.args.page);
      assert.deepEqual(retried, c.retried ? [1] : []);

      // The session is gone after unavailable and ended: ticks ask nothing.
      if (c.phase !== 'reading') {
        await shell.emit('tick');
        assert.equal(await shell.count('view_session'), 1);
        assert.equal(await shell.count('view_open'), 1);
      }
    });
  }
});

test('tick gate: a tick while one is under way sends nothing; ticks do nothing outside reading and pending', async (t) => {
  await t.test('reading', async () => {
    const { shell } = await reading();
    await shell.emit('tick');
    const check = await shell.next('view_session');
    await shell.emit('tick');
    await shell.emit('tick');
    assert.equal(await shell.count('view_session'), 1);
    await check.reject(NETWORK);
    await shell.emit('tick');
    assert.equal(await shell.count('view_session'), 2, 'a rejection ends the tick too');
  });

  await t.test('pending', async () => {
    const { shell, open } = await atOpen();
    await open.resolve({ status: 403, body: { error: 'device_pending' } });
    await shell.emit('tick');
    const again = await shell.next('view_open');
    await shell.emit('tick');
    assert.equal(await shell.count('view_open'), 2);
    await again.resolve({ status: 403, body: { error: 'device_pending' } });
    await shell.emit('tick');
    assert.equal(await shell.count('view_open'), 3);
  });

  await t.test('home, loading, error', async () => {
    const { page, shell } = await openReader(h);
    await shell.emit('tick');
    await page.fill('#link-input', 'x');
    await page.press('#link-input', 'Enter');
    await (await shell.next('check_link')).resolve(LINK);
    const meta = await shell.next('view_meta');
    await shell.emit('tick');
    await meta.reject(NETWORK);
    await shell.emit('tick');
    const commands = (await shell.calls()).map((call) => call.command).filter((c) => c.startsWith('view_'));
    assert.deepEqual(commands, ['view_meta']);
  });
});

test('resume button: session asked again without a new epoch', async (t) => {
  const cases = [
    { name: 'granted', answer: { resolve: { status: 200, body: { session: 'sess-2' } } }, phase: 'reading', overlays: [] },
    { name: 'device_pending', answer: { resolve: { status: 403, body: { error: 'device_pending' } } }, phase: 'pending', overlays: ['device-overlay'] },
    { name: 'rejected', answer: { reject: NETWORK }, phase: 'error', overlays: ['error-overlay'], error: TEXTS.network },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { page, shell } = await reading();
      await (await shell.next('view_page')).resolveBytes(Buffer.from('x'));
      await endSession(shell);
      assert.equal(await phase(shell), 'ended');
      await shell.skipAll();
      const pageCalls = await shell.count('view_page');

      await click(page, '#device-action');
      const open = await shell.next('view_open');
      assert.deepEqual(open.args, LINK);
      let s = await screen(page);
      assert.deepEqual(s.overlays, []);
      assert.ok(s.listBusy);
      assert.equal(await phase(shell), 'loading');
      assert.equal(await page.locator('.page').count(), 3, 'the purged pages stay in the list');

      if ('reject' in c.answer) await open.reject(c.answer.reject);
      else await open.resolve(c.answer.resolve);
      s = await screen(page);
      assert.ok(!s.listBusy);
      assert.equal(await phase(shell), c.phase);
      assert.deepEqual(s.overlays, c.overlays);
      if (c.error) assert.deepEqual(s.error, c.error);
      if (c.phase === 'reading') {
        const refetch = await shell.next('view_page');
        assert.deepEqual(refetch.args, { ...LINK, session: 'sess-2', page: 1 });
      } else {
        assert.equal(await shell.count('view_page'), pageCalls);
      }
    });
  }
});

test('retry button loads the open link again; the error texts are rewritten', async () => {
  const { page, shell } = await openReader(h, { link: LINK });
  await (await shell.next('view_meta')).reject(NETWORK);
  assert.deepEqual((await screen(page)).error, TEXTS.network);
  await click(page, '#error-retry');
  const meta = await shell.next('view_meta');
  assert.deepEqual(meta.args, LINK);
  assert.deepEqual((await screen(page)).overlays, []);
  assert.equal(await phase(shell), 'loading');
  await meta.resolve({ status: 500, body: null });
  assert.deepEqual((await screen(page)).error, TEXTS.errorDefault);
});

test('open-another-link buttons go home from every screen that has one', async (t) => {
  const screens = [
    ['unavailable', '#destroyed-overlay [data-action="home"]', (meta) => meta.resolve({ status: 410, body: null })],
    ['app-only', '#app-only-overlay [data-action="home"]', (meta) => meta.resolve({ status: 200, body: { documentName: 'A', appOnly: true } })],
    ['error', '#error-overlay [data-action="home"]', (meta) => meta.reject(NETWORK)],
  ];
  for (const [name, selector, answer] of screens) {
    await t.test(name, async () => {
      const { page, shell } = await openReader(h, { link: LINK });
      await answer(await shell.next('view_meta'));
      assert.equal(await phase(shell), name);
      await click(page, selector);
      const s = await screen(page);
      assert.equal(s.body, 'home');
      assert.deepEqual(s.overlays, []);
      assert.equal(s.focus, 'link-input');
      assert.equal(await phase(shell), 'home');
      assert.equal((await shell.titles()).at(-1), null);
      assert.equal(await page.locator('#pages > *').count(), 1, 'only the global activity indicator stays');
    });
  }
  for (const kind of ['device_pending', 'device_refused']) {
    await t.test(kind, async () => {
      const { page, shell, open } = await atOpen();
      await open.resolve({ status: 403, body: { error: kind } });
      await click(page, '#device-home');
      assert.equal((await screen(page)).body, 'home');
      assert.equal(await phase(shell), 'home');
      assert.deepEqual(await shell.titles(), ['Contrat.pdf', null]);
      await shell.emit('tick');
      assert.equal(await shell.count('view_open'), 1, 'no more asking once home');
    });
  }
});
