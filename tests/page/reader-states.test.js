// The reader's state machine in the real page, on headless Chromium, with a
// fake native bridge whose every answer the tests choose.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './support/harness.js';
import { LINK, OTHER_LINK, openReader, answerUntilReading } from './support/fake-shell.js';

const NETWORK = { status: 0, error: 'network' };
const EXPIRED = 'This link has expired';

const TEXTS = {
  errorDefault: ["Impossible d'ouvrir ce document", 'Vérifiez le lien reçu ou réessayez dans quelques instants.'],
  network: ['Connexion impossible', 'Vérifiez votre connexion, puis réessayez.'],
  expired: ['Ce lien a expiré', "Il n'est plus valable. Demandez un nouveau lien à l'expéditeur."],
  withdrawn: [
    "Ce document n'est plus disponible",
    "L'expéditeur a retiré l'accès à ce document. Il ne peut plus être consulté.",
  ],
  pending: [
    'Lien réservé à un autre appareil',
    "Ce document a déjà été ouvert sur un autre appareil. L'expéditeur vient d'être prévenu : s'il autorise celui-ci, le document s'affichera ici.",
  ],
  refused: ['Accès refusé', "L'expéditeur n'a pas autorisé cet appareil à ouvrir ce document."],
  ended: [
    'Lecture en cours ailleurs',
    "Ce document vient d'être ouvert sur un autre appareil ou dans une autre fenêtre. Il ne peut être lu qu'à un seul endroit à la fois.",
  ],
};

let h;
before(async () => {
  h = await startHarness();
});
after(() => h.close());

// What the window shows, read from the DOM.
function screen(page) {
  return page.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    const hidden = (id) => document.getElementById(id).hidden;
    return {
      body: document.body.className,
      overlays: [...document.querySelectorAll('.overlay.active')].map((e) => e.id),
      listBusy: document.getElementById('pages').classList.contains('busy'),
      error: [text('error-title'), text('error-text')],
      destroyed: [text('destroyed-title'), text('destroyed-text')],
      device: [text('device-title'), text('device-text')],
      deviceControls: { action: !hidden('device-action'), wait: !hidden('device-wait'), home: !hidden('device-home') },
      docName: text('doc-name'),
      docTitle: document.getElementById('doc-name').title,
      pageInfo: text('page-info'),
      focus: document.activeElement && document.activeElement.id,
    };
  });
}

async function phase(shell) {
  return (await shell.lastReport()).phase;
}

// A reader on `LINK` whose metadata has arrived and whose view_open waits.
async function atOpen(options = {}) {
  const { page, shell } = await openReader(h, { link: LINK, ...options });
  const meta = await shell.next('view_meta');
  await meta.resolve({ status: 200, body: { documentName: 'Contrat.pdf', pageCount: 3 } });
  const open = await shell.next('view_open');
  return { page, shell, open };
}

async function reading(options = {}) {
  const { page, shell } = await openReader(h, { link: LINK, ...options });
  await answerUntilReading(shell, { pageCount: 3, session: 'sess-1' });
  return { page, shell };
}

async function click(page, selector) {
  await page.evaluate((selector) => document.querySelector(selector).click(), selector);
}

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
    const { installFakeShell, fakeShellArg, FakeShell } = await import('./support/fake-shell.js');
    const page = await h.newPage({ init: installFakeShell, initArg: fakeShellArg() });
    const shell = new FakeShell(page);
    await shell.next('take_link');
    assert.equal(await shell.listening('link-available'), 1);
    assert.equal(await shell.listening('tick'), 1);
    assert.equal(await page.evaluate(() => document.body.className), 'boot', 'boot until the answer');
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
      await shell.emit('tick');
      await (await shell.next('view_session')).resolve({ status: 200, body: { active: false } });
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
    await first.resolveBytes(Buffer.from('not decoded'));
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
    await shell.emit('tick');
    await (await shell.next('view_session')).resolve({ status: 200, body: { active: false } });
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

test('status reports: key order, values, and the page number carried home', async () => {
  const { page, shell } = await reading();
  const report = await shell.lastReport();
  assert.deepEqual(Object.keys(report), ['phase', 'totalPages', 'currentPage', 'pagesShown', 'covered', 'focused']);
  assert.equal(report.phase, 'reading');
  assert.equal(report.totalPages, 3);
  assert.equal(report.currentPage, 1);
  assert.equal(report.pagesShown, 0);
  assert.equal(report.covered, false);
  assert.equal(typeof report.focused, 'boolean');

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
  await page.evaluate(() => {
    currentPage = 3;
  });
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
  await shell.emit('tick');
  await (await shell.next('view_session')).resolve({ status: 200, body: { active: false } });
  await click(page, '#device-action');
  await (await shell.next('view_open')).resolve({ status: 403, body: { error: 'device_refused' } });
  assert.deepEqual(await shell.titles(), ['Rapport annuel.pdf']);
  await click(page, '#device-home');
  assert.deepEqual(await shell.titles(), ['Rapport annuel.pdf', null]);
  assert.deepEqual(page.errors, []);
});
