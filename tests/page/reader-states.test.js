// The reader's start, home form, metadata and session opening in the real page
// on headless Chromium, with a fake native bridge whose every answer the tests
// choose.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './support/harness.js';
import { LINK, FakeShell, installFakeShell, fakeShellArg, openReader } from './support/fake-shell.js';
import { NETWORK, EXPIRED, TEXTS, screen, phase, atOpen as atOpenOn, click } from './support/reader-steps.js';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h.close());

const atOpen = (options) => atOpenOn(h, options);

test('start step: listeners first, then take_link; a link opens, none or a rejection goes home', async (t) => {
  await t.test('with a link', async () => {
    const { page, shell } = await openReader(h, { link: LINK });
    const meta = await shell.next('view_meta');
    assert.deepEqual(meta.args, LINK);
    const s = await screen(page);
    assert.equal(s.body, 'reading');
    assert.equal(s.docName, 'Chargement…');
    assert.equal(s.pageInfo, '–');
    assert.ok(s.listBusy);
    assert.deepEqual(s.overlays, []);
    assert.equal(await phase(shell), 'loading');
    assert.deepEqual(await shell.titles(), [], 'no title before the metadata');
    assert.deepEqual(page.errors, []);
  });

  for (const [label, link] of [
    ['null', null],
    ['rejected', { reject: 'bridge failure' }],
    ['not a link', { base: 7 }],
  ]) {
    await t.test(`take_link ${label}`, async () => {
      const { page, shell } = await openReader(h, { link });
      const s = await screen(page);
      assert.equal(s.body, 'home');
      assert.equal(s.focus, 'link-input');
      assert.equal(await phase(shell), 'home');
      assert.deepEqual(await shell.titles(), [null]);
      assert.equal(await shell.count('view_meta'), 0);
    });
  }

  await t.test('both events are listened to before the link is taken', async () => {
    const page = await h.newPage({ init: installFakeShell, initArg: fakeShellArg() });
    const shell = new FakeShell(page);
    await shell.next('take_link');
    assert.equal(await shell.listening('link-available'), 1);
    assert.equal(await shell.listening('tick'), 1);
    assert.equal(await page.evaluate(() => document.body.className), 'boot', 'boot until the answer');
  });

  await t.test('a link handed over before the start answer stays open', async () => {
    const page = await h.newPage({ init: installFakeShell, initArg: fakeShellArg() });
    const shell = new FakeShell(page);
    const first = await shell.next('take_link');
    await shell.emit('link-available');
    await (await shell.next('take_link')).resolve(LINK);
    await first.resolve(null);
    assert.equal((await screen(page)).body, 'reading');
    assert.equal(await phase(shell), 'loading');
    assert.deepEqual(await shell.titles(), []);
  });
});

test('home form: check_link with the text as typed; its two error texts; a link opens', async (t) => {
  const cases = [
    { input: '', answer: { resolve: null }, error: 'Collez le lien reçu par e-mail ou message.' },
    { input: '  \t ', answer: { resolve: null }, error: 'Collez le lien reçu par e-mail ou message.' },
    { input: 'bonjour', answer: { resolve: null }, error: "Ce lien n'est pas un lien Ombrelite." },
    { input: ' https://x.test/v/abc ', answer: { reject: 'bridge failure' }, error: "Ce lien n'est pas un lien Ombrelite." },
  ];
  for (const { input, answer, error } of cases) {
    await t.test(`${JSON.stringify(input)} ${Object.keys(answer)[0]}`, async () => {
      const { page, shell } = await openReader(h);
      const reportsBefore = await shell.count('report_state');
      await page.fill('#link-input', input);
      await page.press('#link-input', 'Enter');
      const check = await shell.next('check_link');
      assert.deepEqual(check.args, { input });
      if ('reject' in answer) await check.reject(answer.reject);
      else await check.resolve(answer.resolve);
      const s = await screen(page);
      assert.equal(s.body, 'home');
      assert.equal(await page.textContent('#link-error'), error);
      assert.ok(await page.evaluate(() => document.querySelector('.field').classList.contains('invalid')));
      assert.equal(s.focus, 'link-input');
      assert.equal(await shell.count('report_state'), reportsBefore, 'the phase is not set again');
      assert.equal(page.url().endsWith('index.html'), true, 'the form never navigates');

      await page.type('#link-input', 'x');
      assert.equal(await page.textContent('#link-error'), '');
      assert.ok(!(await page.evaluate(() => document.querySelector('.field').classList.contains('invalid'))));
    });
  }

  await t.test('a link: field and error cleared, the link opens', async () => {
    const { page, shell } = await openReader(h);
    await page.fill('#link-input', 'nope');
    await click(page, '#open-btn');
    await (await shell.next('check_link')).resolve(null);
    await page.fill('#link-input', 'ombrelite://docs.example.test/v/tok_A1b2C3d4');
    await click(page, '#open-btn');
    await (await shell.next('check_link')).resolve(LINK);
    const meta = await shell.next('view_meta');
    assert.deepEqual(meta.args, LINK);
    assert.equal(await page.inputValue('#link-input'), '');
    assert.equal(await page.textContent('#link-error'), '');
    assert.ok(!(await page.evaluate(() => document.querySelector('.field').classList.contains('invalid'))));
    assert.equal((await screen(page)).body, 'reading');
  });
});

test('view_meta answers', async (t) => {
  const cases = [
    { name: 'rejected', answer: { reject: NETWORK }, overlay: 'error-overlay', phase: 'error', texts: ['error', TEXTS.network] },
    { name: 'rejected without an ApiError', answer: { reject: 'boom' }, overlay: 'error-overlay', phase: 'error', texts: ['error', TEXTS.network] },
    { name: '404 expired', answer: { resolve: { status: 404, body: { error: EXPIRED } } }, overlay: 'destroyed-overlay', phase: 'unavailable', texts: ['destroyed', TEXTS.expired] },
    { name: '410 other text', answer: { resolve: { status: 410, body: { error: 'Document destroyed' } } }, overlay: 'destroyed-overlay', phase: 'unavailable', texts: ['destroyed', TEXTS.withdrawn] },
    { name: '404 null body', answer: { resolve: { status: 404, body: null } }, overlay: 'destroyed-overlay', phase: 'unavailable', texts: ['destroyed', TEXTS.withdrawn] },
    { name: '500', answer: { resolve: { status: 500, body: { error: 'oops' } } }, overlay: 'error-overlay', phase: 'error', texts: ['error', TEXTS.errorDefault] },
    { name: '401', answer: { resolve: { status: 401, body: { error: 'nope' } } }, overlay: 'error-overlay', phase: 'error', texts: ['error', TEXTS.errorDefault] },
    { name: '200 null body', answer: { resolve: { status: 200, body: null } }, overlay: 'error-overlay', phase: 'error', texts: ['error', TEXTS.errorDefault] },
    { name: 'null answer', answer: { resolve: null }, overlay: 'error-overlay', phase: 'error', texts: ['error', TEXTS.errorDefault] },
    { name: '200 appOnly', answer: { resolve: { status: 200, body: { documentName: 'Plan.pdf', pageCount: 4, appOnly: true } } }, overlay: 'app-only-overlay', phase: 'app-only', title: 'Plan.pdf' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { page, shell } = await openReader(h, { link: LINK });
      const meta = await shell.next('view_meta');
      if ('reject' in c.answer) await meta.reject(c.answer.reject);
      else await meta.resolve(c.answer.resolve);
      const s = await screen(page);
      assert.deepEqual(s.overlays, [c.overlay]);
      assert.equal(await phase(shell), c.phase);
      assert.ok(!s.listBusy);
      assert.equal(s.body, 'reading', 'solid screens lie over the reading layout');
      if (c.texts) assert.deepEqual(s[c.texts[0]], c.texts[1]);
      assert.deepEqual(await shell.titles(), c.title ? [c.title] : []);
      if (c.title) assert.deepEqual([s.docName, s.docTitle], [c.title, c.title]);
      assert.equal(await shell.count('view_open'), 0);
      assert.equal(await page.locator('.page').count(), 0);
    });
  }

  await t.test('200: name, title, pages built, then view_open while still loading', async () => {
    const { page, shell } = await openReader(h, { link: LINK });
    const meta = await shell.next('view_meta');
    await meta.resolve({ status: 200, body: { documentName: 'Contrat <b>.pdf', pageCount: 5, appOnly: false } });
    const open = await shell.next('view_open');
    assert.deepEqual(open.args, LINK);
    const s = await screen(page);
    assert.equal(s.docName, 'Contrat <b>.pdf');
    assert.equal(s.docTitle, 'Contrat <b>.pdf');
    assert.deepEqual(await shell.titles(), ['Contrat <b>.pdf']);
    assert.equal(await page.locator('#pages .page').count(), 5);
    assert.ok(!s.listBusy);
    assert.deepEqual(s.overlays, []);
    assert.equal(await phase(shell), 'loading');
    assert.equal(await shell.count('view_page'), 0, 'no page before the session');
  });
});

test('view_open answers', async (t) => {
  const cases = [
    { name: '403 device_pending', answer: { resolve: { status: 403, body: { error: 'device_pending' } } }, overlay: 'device-overlay', phase: 'pending', device: TEXTS.pending, controls: { action: false, wait: true, home: true } },
    { name: '403 device_refused', answer: { resolve: { status: 403, body: { error: 'device_refused' } } }, overlay: 'device-overlay', phase: 'refused', device: TEXTS.refused, controls: { action: false, wait: false, home: true } },
    { name: '403 app_only', answer: { resolve: { status: 403, body: { error: 'app_only' } } }, overlay: 'app-only-overlay', phase: 'app-only' },
    { name: '403 another error', answer: { resolve: { status: 403, body: { error: 'forbidden' } } }, overlay: 'error-overlay', phase: 'error', error: TEXTS.errorDefault },
    { name: '404 expired', answer: { resolve: { status: 404, body: { error: EXPIRED } } }, overlay: 'destroyed-overlay', phase: 'unavailable', destroyed: TEXTS.expired },
    { name: '410 null body', answer: { resolve: { status: 410, body: null } }, overlay: 'destroyed-overlay', phase: 'unavailable', destroyed: TEXTS.withdrawn },
    { name: '200 without a session', answer: { resolve: { status: 200, body: {} } }, overlay: 'error-overlay', phase: 'error', error: TEXTS.errorDefault },
    { name: '200 with an empty session', answer: { resolve: { status: 200, body: { session: '' } } }, overlay: 'error-overlay', phase: 'error', error: TEXTS.errorDefault },
    { name: '200 null body', answer: { resolve: { status: 200, body: null } }, overlay: 'error-overlay', phase: 'error', error: TEXTS.errorDefault },
    { name: '500', answer: { resolve: { status: 500, body: { error: 'x' } } }, overlay: 'error-overlay', phase: 'error', error: TEXTS.errorDefault },
    { name: 'rejected', answer: { reject: NETWORK }, overlay: 'error-overlay', phase: 'error', error: TEXTS.network },
    { name: '200 with a session', answer: { resolve: { status: 200, body: { session: 's-42' } } }, overlay: null, phase: 'reading' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { page, shell, open } = await atOpen();
      if ('reject' in c.answer) await open.reject(c.answer.reject);
      else await open.resolve(c.answer.resolve);
      const s = await screen(page);
      assert.deepEqual(s.overlays, c.overlay ? [c.overlay] : []);
      assert.equal(await phase(shell), c.phase);
      if (c.device) assert.deepEqual(s.device, c.device);
      if (c.controls) assert.deepEqual(s.deviceControls, c.controls);
      if (c.error) assert.deepEqual(s.error, c.error);
      if (c.destroyed) assert.deepEqual(s.destroyed, c.destroyed);
      assert.deepEqual(await shell.titles(), ['Contrat.pdf'], 'no screen changes the title');
      if (c.phase === 'reading') {
        const first = await shell.next('view_page');
        assert.deepEqual(first.args, { ...LINK, session: 's-42', page: 1 });
      } else {
        assert.equal(await shell.count('view_page'), 0);
      }
    });
  }
});

test('pending: every tick asks again; a rejection keeps the screen; a granted session reads', async () => {
  const { page, shell, open } = await atOpen();
  await open.resolve({ status: 403, body: { error: 'device_pending' } });
  assert.equal(await phase(shell), 'pending');

  await shell.emit('tick');
  const again = await shell.next('view_open');
  const reports = await shell.count('report_state');
  await again.reject(NETWORK);
  assert.deepEqual((await screen(page)).overlays, ['device-overlay']);
  assert.equal(await shell.count('report_state'), reports, 'a rejection while pending changes nothing');

  await shell.emit('tick');
  await (await shell.next('view_open')).resolve({ status: 403, body: { error: 'device_pending' } });
  assert.equal(await shell.count('report_state'), reports + 1, 'each pending answer sets and reports the phase');

  await shell.emit('tick');
  await (await shell.next('view_open')).resolve({ status: 200, body: { session: 'granted' } });
  const s = await screen(page);
  assert.deepEqual(s.overlays, []);
  assert.equal(await phase(shell), 'reading');
  const first = await shell.next('view_page');
  assert.equal(first.args.session, 'granted');
});
