// The page list at scale, in the real page and style sheet on headless
// Chromium with a fake native bridge: the page-count bound, which spinners
// animate, the reading place through window resizes, and the page lookups of
// long documents checked against a page-by-page reference.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './support/harness.js';
import { LINK, openReader, fixtureBytes } from './support/fake-shell.js';
import { TEXTS, screen, reading, frames, endSession, scrollList, untilPageInfo } from './support/reader-steps.js';

let h;
let webp;
before(async () => {
  h = await startHarness();
  webp = { 1: await fixtureBytes('page-1.webp'), landscape: await fixtureBytes('landscape.webp') };
});
after(() => h.close());

function pageInfo(page) {
  return page.textContent('#page-info');
}

// Scrolls the list (at once) so that the 0.4 line lies `fraction` of the way
// from page n's top to the next page's top.
async function placeLine(page, n, fraction) {
  await page.evaluate(
    ([n, fraction]) => {
      const list = document.getElementById('pages');
      const box = list.getBoundingClientRect();
      const top = document.querySelector(`.page[data-n="${n}"]`).getBoundingClientRect().top;
      const next = document.querySelector(`.page[data-n="${n + 1}"]`).getBoundingClientRect().top;
      const line = box.top + 0.4 * box.height;
      list.scrollTo({ top: list.scrollTop + top + fraction * (next - top) - line, behavior: 'instant' });
    },
    [n, fraction],
  );
  await frames(page);
}

// Where the 0.4 line lies from page n's top to the next page's top, as a
// fraction of that distance.
function lineOn(page, n) {
  return page.evaluate((n) => {
    const box = document.getElementById('pages').getBoundingClientRect();
    const top = document.querySelector(`.page[data-n="${n}"]`).getBoundingClientRect().top;
    const next = document.querySelector(`.page[data-n="${n + 1}"]`).getBoundingClientRect().top;
    return (box.top + 0.4 * box.height - top) / (next - top);
  }, n);
}

// For each page spinner (by page number) and the list's own: rendered or
// not, and the play states of its spokes' animations.
function spinners(page) {
  return page.evaluate(() => {
    const state = (spinner) => {
      const spokes = [...spinner.children].flatMap((s) => s.getAnimations()).map((a) => a.playState);
      return { rendered: spinner.checkVisibility(), spokes: [...new Set(spokes)].join(',') };
    };
    const pages = {};
    for (const sheet of document.querySelectorAll('.page')) pages[sheet.dataset.n] = state(sheet.lastElementChild);
    return { list: state(document.getElementById('activity')), pages };
  });
}

function runningSpokes(page) {
  return page.evaluate(
    () => document.getAnimations().filter((a) => a.animationName === 'spoke' && a.playState === 'running').length,
  );
}

test('page count: up to the bound a list is built, beyond it the answer is invalid', async (t) => {
  const rows = [
    { count: 100000, reading: true, info: '1 sur 100000' },
    { count: 100001, reading: false },
    { count: 2000000000, reading: false },
    { count: 1e300, reading: false },
    // Not a count at all: a document of no pages, as before.
    { count: 2.5, reading: true, info: '–' },
  ];
  for (const row of rows) {
    await t.test(String(row.count), async () => {
      const { page, shell } = await openReader(h, { link: LINK });
      const meta = await shell.next('view_meta');
      await meta.resolve({ status: 200, body: { documentName: 'Archives.pdf', pageCount: row.count, appOnly: false } });
      if (row.reading) {
        const open = await shell.next('view_open');
        await open.resolve({ status: 200, body: { session: 'sess-1' } });
        assert.equal((await shell.lastReport()).phase, 'reading');
        assert.equal(await pageInfo(page), row.info);
        assert.equal(await page.evaluate(() => document.querySelectorAll('.page').length), Number.isInteger(row.count) ? row.count : 0);
      } else {
        const shown = await screen(page);
        assert.deepEqual(shown.overlays, ['error-overlay']);
        assert.deepEqual(shown.error, TEXTS.errorDefault);
        assert.equal((await shell.lastReport()).phase, 'error');
        assert.equal((await shell.lastReport()).totalPages, 0);
        assert.equal(await page.evaluate(() => document.querySelectorAll('.page').length), 0);
        assert.equal(await shell.count('view_open'), 0, 'no session asked for');
      }
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
});

test('spinners animate only on busy pages in sight, and the list spinner only while busy', async () => {
  const { page, shell } = await openReader(h, { link: LINK });
  const meta = await shell.next('view_meta');
  // Loading: the list's spinner turns.
  assert.deepEqual((await spinners(page)).list, { rendered: true, spokes: 'running' });
  await meta.resolve({ status: 200, body: { documentName: 'Archives.pdf', pageCount: 1000 } });
  await (await shell.next('view_open')).resolve({ status: 200, body: { session: 'sess-1' } });

  // Page 1 alone is in sight in this window: its spinner turns; no other
  // page's spinner is even rendered, and the list's stops once faded out.
  let state = await spinners(page);
  assert.deepEqual(state.pages[1], { rendered: true, spokes: 'running' });
  for (const n of [2, 3, 500, 1000]) assert.deepEqual(state.pages[n], { rendered: false, spokes: '' }, `page ${n}`);
  await page.waitForFunction(() => document.getAnimations().filter((a) => a.playState === 'running').length === 8);
  assert.deepEqual((await spinners(page)).list, { rendered: true, spokes: 'paused' });

  // Scrolled between pages 1 and 2: both in sight, both turn.
  await scrollList(page, 900);
  state = await spinners(page);
  assert.deepEqual([state.pages[1], state.pages[2]], [
    { rendered: true, spokes: 'running' },
    { rendered: true, spokes: 'running' },
  ]);
  assert.equal(await runningSpokes(page), 16);

  // Page 1 shown: its spinner keeps turning while it fades out (the fade is
  // held here), and stops when the fade ends.
  const call = (await shell.unanswered('view_page')).find((c) => c.args.page === 1);
  const fading = await page.evaluate(
    ([id, bytes]) =>
      new Promise((done) => {
        const sheet = document.querySelector('.page[data-n="1"]');
        new MutationObserver((_, observer) => {
          if (!sheet.classList.contains('ready')) return;
          observer.disconnect();
          const spinner = sheet.lastElementChild;
          window.__fade = spinner.getAnimations().find((a) => a.transitionProperty === 'opacity');
          window.__fade.pause();
          done([...spinner.children].map((s) => s.getAnimations()[0].playState).join());
        }).observe(sheet, { attributes: true });
        window.__fakeShell.settle(id, { bytes });
      }),
    [call.id, webp[1].toString('base64')],
  );
  assert.equal(fading, Array(8).fill('running').join());
  await frames(page);
  assert.deepEqual((await spinners(page)).pages[1], { rendered: true, spokes: 'running' });
  await page.evaluate(() => window.__fade.finish());
  await page.waitForFunction(() =>
    [...document.querySelector('.page[data-n="1"] .activity').children].every((s) =>
      s.getAnimations().every((a) => a.playState === 'paused'),
    ),
  );
  assert.equal(await runningSpokes(page), 8, "page 2's alone");

  // Far down: only the pages now in sight.
  await page.evaluate(() => goToPage(700));
  await untilPageInfo(page, '700 sur 1000');
  await frames(page);
  state = await spinners(page);
  assert.deepEqual(state.pages[700], { rendered: true, spokes: 'running' });
  assert.deepEqual(state.pages[1], { rendered: false, spokes: '' });
  assert.deepEqual(state.pages[2], { rendered: false, spokes: '' });
  const inSight = Object.values(state.pages).filter((s) => s.rendered).length;
  assert.ok(inSight >= 1 && inSight <= 2, `${inSight} pages in sight`);
  assert.equal(await runningSpokes(page), 8 * inSight);
  await page.close();
});

test('behind a solid screen no spinner turns; under reduced motion the page spinner pulses', async () => {
  const { page, shell } = await reading(h, { pageCount: 50 });
  await endSession(shell);
  assert.deepEqual((await screen(page)).overlays, ['device-overlay']);
  const state = await spinners(page);
  // Page 1 is busy and in sight, but nothing behind the screen can be seen.
  assert.deepEqual(state.pages[1], { rendered: true, spokes: 'paused' });
  assert.equal(await runningSpokes(page), 0);
  await page.close();

  const reduced = await reading(h, { pageCount: 50, reducedMotion: 'reduce' });
  const spokes = await reduced.page.evaluate(() =>
    [...document.querySelector('.page[data-n="1"] .activity').children].map((s) => {
      const [a] = s.getAnimations();
      return [a.playState, a.effect.getComputedTiming().duration, a.effect.getComputedTiming().iterations];
    }),
  );
  assert.deepEqual([...new Set(spokes.map(String))], ['running,1600,Infinity']);
  await reduced.page.close();
});

test("a page's spinner sits at the centre of its page, with or without an image", async () => {
  const { page, shell } = await reading(h, { pageCount: 3, viewport: { width: 420, height: 1200 } });
  const centre = (n) =>
    page.evaluate((n) => {
      const sheet = document.querySelector(`.page[data-n="${n}"]`);
      const a = sheet.getBoundingClientRect();
      const b = sheet.querySelector('.activity').getBoundingClientRect();
      return [b.left + b.width / 2 - (a.left + a.width / 2), b.top + b.height / 2 - (a.top + a.height / 2), b.width];
    }, n);
  for (const [dx, dy, width] of [await centre(1), await centre(2)]) {
    assert.ok(Math.abs(dx) < 1 && Math.abs(dy) < 1 && width === 28, `${dx}, ${dy}, ${width}`);
  }
  // An image that has arrived but is not ready yet (it does not decode).
  const call = (await shell.unanswered('view_page')).find((c) => c.args.page === 2);
  await call.resolveBytes(Buffer.from('not an image'));
  await page.waitForFunction(() => document.querySelector('.page[data-n="2"] img').complete);
  const [dx, dy] = await centre(2);
  assert.ok(Math.abs(dx) < 1 && Math.abs(dy) < 1, `${dx}, ${dy}`);
  // A page's height is its shape's alone, whatever it holds.
  const heights = await page.evaluate(() =>
    [...document.querySelectorAll('.page')].map((p) => Math.round(p.getBoundingClientRect().height)),
  );
  assert.equal(new Set(heights).size, 1, heights.join(', '));
  await page.close();
});

test('a resize keeps the page under the line current, where it was on that page', async (t) => {
  const sizes = [
    { width: 420, height: 360 },
    { width: 1280, height: 1024 },
    { width: 880, height: 700 },
    { width: 880, height: 400 },
    { width: 561, height: 700 },
    { width: 560, height: 700 },
  ];
  for (const [n, fraction] of [
    [261, 0.5],
    [2, 0.05],
    [150, 0.97],
  ]) {
    await t.test(`page ${n} at ${fraction}`, async () => {
      const { page, shell } = await reading(h, { pageCount: 300, reducedMotion: 'reduce' });
      await placeLine(page, n, fraction);
      assert.equal(await pageInfo(page), `${n} sur 300`);
      for (const size of sizes) {
        await page.setViewportSize(size);
        await frames(page);
        assert.equal(await pageInfo(page), `${n} sur 300`, `${size.width} x ${size.height}`);
        assert.equal((await shell.lastReport()).currentPage, n);
        assert.ok(Math.abs((await lineOn(page, n)) - fraction) < 0.01, `${size.width} x ${size.height}`);
      }
      await page.close();
    });
  }
});

test('a resize keeps the top at the top and the end at the end', async () => {
  const { page } = await reading(h, { pageCount: 40, reducedMotion: 'reduce' });
  await page.setViewportSize({ width: 1280, height: 1024 });
  await frames(page);
  assert.equal(await page.evaluate(() => document.getElementById('pages').scrollTop), 0);
  assert.equal(await pageInfo(page), '1 sur 40');

  await scrollList(page, 1e9);
  assert.equal(await pageInfo(page), '40 sur 40');
  for (const size of [{ width: 420, height: 360 }, { width: 880, height: 700 }]) {
    await page.setViewportSize(size);
    await frames(page);
    assert.equal(await pageInfo(page), '40 sur 40', `${size.width} x ${size.height}`);
    const rest = await page.evaluate(() => {
      const list = document.getElementById('pages');
      return list.scrollHeight - list.clientHeight - list.scrollTop;
    });
    assert.ok(rest <= 2, `${rest} px from the end`);
  }
  await page.close();
});

test('a page coming in with its own shape keeps the current page through a later resize', async () => {
  const { page, shell } = await reading(h, { pageCount: 20, reducedMotion: 'reduce' });
  await placeLine(page, 8, 0.3);
  const call = (await shell.unanswered('view_page')).find((c) => c.args.page === 8);
  await call.resolveBytes(webp.landscape);
  await page.waitForSelector('.page[data-n="8"].ready');
  await placeLine(page, 8, 0.3);
  await page.setViewportSize({ width: 420, height: 600 });
  await frames(page);
  assert.equal(await pageInfo(page), '8 sur 20');
  assert.ok(Math.abs((await lineOn(page, 8)) - 0.3) < 0.02);
  await page.close();
});

test('long documents: the indicator and the load band agree with a page-by-page reading', async () => {
  const { page, shell } = await reading(h, { pageCount: 3000, reducedMotion: 'reduce' });
  // Pages of several shapes, so that the pages' tops are irregular.
  await page.evaluate(() => {
    for (const sheet of document.querySelectorAll('.page')) {
      const n = Number(sheet.dataset.n);
      if (n % 7 === 0) sheet.style.setProperty('--ratio', '1.5');
      else if (n % 11 === 0) sheet.style.setProperty('--ratio', '0.3');
    }
  });
  const reference = () =>
    page.evaluate(() => {
      const list = document.getElementById('pages');
      const box = list.getBoundingClientRect();
      const line = box.top + 0.4 * box.height;
      let current = 1;
      const band = [];
      for (const sheet of list.querySelectorAll('.page')) {
        const r = sheet.getBoundingClientRect();
        const n = Number(sheet.dataset.n);
        if (r.top <= line) current = n;
        if (r.bottom >= box.top - box.height / 2 && r.top <= box.bottom + box.height) band.push(n);
      }
      return { current, band };
    });
  const seed = [0.0001, 0.013, 0.25, 0.5, 0.618, 0.77, 0.9, 0.9999];
  for (const at of seed) {
    await page.evaluate((at) => {
      const list = document.getElementById('pages');
      list.scrollTo({ top: at * (list.scrollHeight - list.clientHeight), behavior: 'instant' });
    }, at);
    await frames(page);
    const expected = await reference();
    assert.equal(await pageInfo(page), `${expected.current} sur 3000`, `at ${at}`);
    const asked = new Set((await shell.calls('view_page')).map((c) => c.args.page));
    for (const n of expected.band) assert.ok(asked.has(n), `page ${n} in the band at ${at}`);
  }
  // Jumps land on the page asked for, first and last included.
  for (const n of [3000, 1, 1234]) {
    await page.evaluate((n) => goToPage(n), n);
    await frames(page);
    assert.equal(await pageInfo(page), `${n} sur 3000`);
  }
  await page.close();
});

test('a list built again after a retry keeps no place from the one before', async () => {
  const { page, shell } = await openReader(h, { link: LINK });
  await (await shell.next('view_meta')).resolve({ status: 200, body: { documentName: 'A.pdf', pageCount: 50 } });
  await (await shell.next('view_open')).resolve({ status: 500, body: null });
  assert.deepEqual((await screen(page)).overlays, ['error-overlay']);
  await page.click('#error-retry');
  await (await shell.next('view_meta')).resolve({ status: 200, body: { documentName: 'A.pdf', pageCount: 0 } });
  await (await shell.next('view_open')).resolve({ status: 200, body: { session: 'sess-1' } });
  await page.setViewportSize({ width: 420, height: 360 });
  await frames(page);
  assert.equal(await page.locator('.page').count(), 0);
  assert.equal((await shell.lastReport()).phase, 'reading');
  assert.deepEqual(page.errors, []);
  await page.close();
});
