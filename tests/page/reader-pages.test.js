// The page list in the real page and style sheet, on headless Chromium with a
// fake native bridge: which pages are asked for, the page indicator, jumps,
// and the life of the page images (real WebP bytes).

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, saveScreenshot } from './support/harness.js';
import { LINK, OTHER_LINK, openReader, answerUntilReading, fixtureBytes } from './support/fake-shell.js';
import { NETWORK, reading, frames, scrollList } from './support/reader-steps.js';

let h;
let webp;
before(async () => {
  h = await startHarness();
  webp = {
    1: await fixtureBytes('page-1.webp'),
    2: await fixtureBytes('page-2.webp'),
    3: await fixtureBytes('page-3.webp'),
    landscape: await fixtureBytes('landscape.webp'),
    strip: await fixtureBytes('strip.webp'),
  };
});
after(() => h.close());

function geometry(page) {
  return page.evaluate(() => {
    const list = document.getElementById('pages');
    const box = list.getBoundingClientRect();
    const pages = [...list.querySelectorAll('.page')].map((p) => p.getBoundingClientRect());
    return {
      listTop: box.top,
      listHeight: box.height,
      pageHeight: pages[0] && pages[0].height,
      pitch: pages[1] && pages[1].top - pages[0].top,
      scrollTop: list.scrollTop,
      maxScroll: list.scrollHeight - list.clientHeight,
    };
  });
}

function indicator(page) {
  return page.evaluate(() => ({
    text: document.getElementById('page-info').textContent,
    prev: document.getElementById('btn-prev').disabled,
    next: document.getElementById('btn-next').disabled,
  }));
}

// Whether an image address still loads in the page, or was revoked.
function loadsFrom(page, url) {
  return page.evaluate(
    (src) =>
      new Promise((done) => {
        const probe = new Image();
        probe.onload = () => done('loaded');
        probe.onerror = () => done('revoked');
        probe.src = src;
      }),
    url,
  );
}

async function requested(shell) {
  return (await shell.calls('view_page')).map((call) => call.args.page);
}

// A reader whose pages are built while view_open still waits.
async function builtPages(pageCount, options = {}) {
  const { page, shell } = await openReader(h, { link: LINK, ...options });
  const meta = await shell.next('view_meta');
  await meta.resolve({ status: 200, body: { documentName: 'Rapport annuel.pdf', pageCount } });
  const open = await shell.next('view_open');
  return { page, shell, grant: () => open.resolve({ status: 200, body: { session: 'sess-1' } }) };
}

async function showPage(page, shell, n, bytes) {
  const call = (await shell.unanswered('view_page')).find((c) => c.args.page === n);
  assert.ok(call, `page ${n} was asked for`);
  await call.resolveBytes(bytes);
  await page.waitForSelector(`.page[data-n="${n}"].ready`);
}

test('page elements: one per page after the global indicator, busy, with an image and a spinner copy', async () => {
  const { page } = await builtPages(12);
  const list = await page.evaluate(() => {
    const children = [...document.getElementById('pages').children];
    const third = children[3];
    const image = third.firstElementChild;
    const spinner = third.children[1];
    return {
      first: children[0].id,
      count: children.length,
      third: {
        className: third.className,
        n: third.dataset.n,
        role: third.getAttribute('role'),
        label: third.getAttribute('aria-label'),
        tag: image.tagName,
        alt: image.getAttribute('alt'),
        draggable: image.draggable,
        src: image.hasAttribute('src'),
        spinner: [spinner.id, spinner.className, spinner.getAttribute('role'), spinner.getAttribute('aria-label'), spinner.children.length],
      },
    };
  });
  assert.equal(list.first, 'activity');
  assert.equal(list.count, 13);
  assert.deepEqual(list.third, {
    className: 'page busy',
    n: '3',
    role: 'img',
    label: 'Page 3 sur 12',
    tag: 'IMG',
    alt: '',
    draggable: false,
    src: false,
    spinner: ['', 'activity', 'progressbar', 'Chargement', 8],
  });
});

test('indicator: first value right after the pages are built, reported once although the page stays 1', async () => {
  const { page, shell } = await builtPages(10);
  assert.deepEqual(await indicator(page), { text: '1 sur 10', prev: true, next: false });
  const built = (await shell.reports()).filter((r) => r.phase === 'loading' && r.totalPages === 10);
  assert.equal(built.length, 1);
  assert.equal(built[0].currentPage, 1);
});

test('indicator: a document that fits shows its last page at once', async () => {
  const { page } = await builtPages(2, { viewport: { width: 300, height: 1000 } });
  const g = await geometry(page);
  assert.equal(g.maxScroll, 0, 'two pages fit in this window');
  assert.deepEqual(await indicator(page), { text: '2 sur 2', prev: false, next: true });
});

test('indicator: a document of 0 pages reads with an empty list', async () => {
  const { page, shell } = await reading(h, { pageCount: 0 });
  assert.equal((await shell.lastReport()).phase, 'reading');
  assert.deepEqual(await indicator(page), { text: '–', prev: true, next: true });
  assert.equal(await page.locator('.page').count(), 0);
  assert.equal(await shell.count('view_page'), 0);
});

test('indicator: the current page is the last one whose top reached the 0.4 line', async () => {
  const { page, shell } = await reading(h, { pageCount: 10 });
  const g = await geometry(page);
  // Scroll position at which page 2's top meets the line.
  const atLine = 24 + g.pitch - 0.4 * g.listHeight;
  const rows = [
    [atLine - 4, '1 sur 10'],
    [atLine + 4, '2 sur 10'],
    [atLine + g.pitch + 4, '3 sur 10'],
    [atLine + g.pitch - 4, '2 sur 10'],
    [0, '1 sur 10'],
  ];
  for (const [top, text] of rows) {
    await scrollList(page, top);
    assert.equal((await indicator(page)).text, text, `at scroll ${top}`);
  }
  const pages = (await shell.reports()).map((r) => r.currentPage);
  assert.deepEqual(pages.slice(-4), [2, 3, 2, 1], 'a report for every change of page');
});

test('indicator: scrolled to the end within 2 px the last page is current, 3 px short it is not', async () => {
  const { page, shell } = await reading(h, { pageCount: 3 });
  await scrollList(page, 1e6);
  // A short last page: its top stays below the line even at the end.
  await showPage(page, shell, 3, webp.strip);
  const g = await geometry(page);
  const lastTop = await page.evaluate(() => document.querySelector('.page[data-n="3"]').getBoundingClientRect().top);
  assert.ok(lastTop > g.listTop + 0.4 * g.listHeight, 'the last page lies below the line');
  for (const [short, expected] of [
    [3, { text: '2 sur 3', prev: false, next: false }],
    [2, { text: '3 sur 3', prev: false, next: true }],
    [3, { text: '2 sur 3', prev: false, next: false }],
    [0, { text: '3 sur 3', prev: false, next: true }],
  ]) {
    await scrollList(page, g.maxScroll - short);
    assert.deepEqual(await indicator(page), expected, `${short} px short of the end`);
  }
});

test('load band: half a list height above the visible part to one list height below it', async (t) => {
  // Rows: a scroll position (from the measured layout) and the pages asked
  // for when reading starts there.
  const rows = [
    ['top', () => 0, [1, 2]],
    ['page 3 at the top', (g) => 2 * g.pitch, [2, 3, 4]],
    ['page 2 ends 300 px above', (g) => 24 + g.pitch + g.pageHeight + 300, [2, 3, 4]],
    ['page 2 ends 350 px above', (g) => 24 + g.pitch + g.pageHeight + 350, [3, 4]],
    ['page 5 starts 640 px below', (g) => 24 + 4 * g.pitch - g.listHeight - 640, [3, 4, 5]],
    ['page 5 starts 660 px below', (g) => 24 + 4 * g.pitch - g.listHeight - 660, [3, 4]],
  ];
  for (const [name, position, expected] of rows) {
    await t.test(name, async () => {
      const { page, shell, grant } = await builtPages(10);
      const g = await geometry(page);
      await scrollList(page, position(g));
      await grant();
      const asked = (await requested(shell)).sort((a, b) => a - b);
      assert.deepEqual(asked, expected);
      for (const call of await shell.calls('view_page')) assert.equal(call.args.session, 'sess-1');
    });
  }
});

test('scrolling asks for the pages entering the band, each page once', async () => {
  const { page, shell } = await reading(h, { pageCount: 10 });
  assert.deepEqual(await requested(shell), [1, 2]);
  const g = await geometry(page);
  await scrollList(page, 2 * g.pitch);
  await scrollList(page, 2 * g.pitch + 10);
  await scrollList(page, 0);
  assert.deepEqual(await requested(shell), [1, 2, 3, 4]);
});

test('scroll events are coalesced to one update per animation frame', async () => {
  const { page } = await reading(h, { pageCount: 10 });
  const queued = await page.evaluate(() => {
    const list = document.getElementById('pages');
    const original = window.requestAnimationFrame;
    let count = 0;
    window.requestAnimationFrame = (callback) => {
      count += 1;
      return original.call(window, callback);
    };
    for (let i = 0; i < 5; i += 1) list.dispatchEvent(new Event('scroll'));
    const first = count;
    return new Promise((done) =>
      original.call(window, () =>
        original.call(window, () => {
          list.dispatchEvent(new Event('scroll'));
          done([first, count]);
        }),
      ),
    );
  });
  assert.deepEqual(queued, [1, 2]);
});

test('a window resize updates the band at once', async () => {
  const { page, shell } = await reading(h, { pageCount: 10 });
  assert.deepEqual(await requested(shell), [1, 2]);
  await page.setViewportSize({ width: 880, height: 1400 });
  await frames(page);
  assert.deepEqual(await requested(shell), [1, 2, 3]);
});

test('goToPage: the page lands 24 px below the list top; numbers naming no page do nothing', async () => {
  const { page } = await reading(h, { pageCount: 10, reducedMotion: 'reduce' });
  const g = await geometry(page);
  const go = async (n) => {
    await page.evaluate((n) => goToPage(n), n);
    await frames(page);
    return geometry(page);
  };
  const third = await go(3);
  const top = await page.evaluate(() => document.querySelector('.page[data-n="3"]').getBoundingClientRect().top);
  assert.ok(Math.abs(top - (g.listTop + 24)) <= 1, `page 3 at ${top}`);
  assert.equal((await indicator(page)).text, '3 sur 10');
  assert.equal((await go(0)).scrollTop, third.scrollTop);
  assert.equal((await go(11)).scrollTop, third.scrollTop);
  assert.equal((await go(1)).scrollTop, 0);

  await page.click('#btn-next');
  await frames(page);
  assert.deepEqual(await indicator(page), { text: '2 sur 10', prev: false, next: false });
  await page.click('#btn-prev');
  await frames(page);
  assert.deepEqual(await indicator(page), { text: '1 sur 10', prev: true, next: false });
});

test('a shown page: blob image, its shape, the list takes page 1 shape, a report counts it', async () => {
  const { page, shell } = await reading(h, { pageCount: 3 });
  await showPage(page, shell, 2, webp.landscape);
  await showPage(page, shell, 1, webp[1]);
  const shape = await page.evaluate(() => {
    const style = (el) => el.style.getPropertyValue('--ratio');
    const list = document.getElementById('pages');
    const pages = [...list.querySelectorAll('.page')];
    return {
      list: Number(style(list)),
      pages: pages.map((p) => style(p) && Number(style(p))),
      classes: pages.map((p) => p.className),
      src: pages[0].querySelector('img').getAttribute('src'),
    };
  });
  assert.ok(Math.abs(shape.list - 420 / 594) < 1e-9);
  assert.ok(Math.abs(shape.pages[0] - 420 / 594) < 1e-9);
  assert.equal(shape.pages[1], 1.5);
  assert.equal(shape.pages[2], '');
  assert.deepEqual(shape.classes, ['page ready', 'page ready', 'page busy']);
  assert.match(shape.src, /^blob:/);
  const counts = (await shell.reports()).map((r) => r.pagesShown);
  assert.deepEqual(counts.slice(-2), [1, 2]);
});

test('a purge revokes the images and returns every page to busy', async () => {
  const { page, shell } = await reading(h, { pageCount: 3 });
  await showPage(page, shell, 1, webp[1]);
  const url = await page.getAttribute('.page[data-n="1"] img', 'src');
  await shell.emit('tick');
  await (await shell.next('view_session')).resolve({ status: 410, body: null });
  const after = await page.evaluate(() =>
    [...document.querySelectorAll('.page')].map((p) => [p.className, p.querySelector('img').hasAttribute('src')]),
  );
  assert.deepEqual(after, [
    ['page busy', false],
    ['page busy', false],
    ['page busy', false],
  ]);
  assert.equal(await loadsFrom(page, url), 'revoked');
  assert.equal((await shell.lastReport()).pagesShown, 0);
});

test('a purge while an image decodes leaves the page busy', async () => {
  const { page, shell } = await reading(h, { pageCount: 3 });
  const call = (await shell.unanswered('view_page')).find((c) => c.args.page === 1);
  const state = await page.evaluate(
    async ([id, bytes]) => {
      window.__fakeShell.settle(id, { bytes });
      const image = document.querySelector('.page[data-n="1"] img');
      // Within this one task: the answer is handled, the source set, and the
      // list purged before the image can finish loading.
      for (let i = 0; i < 20 && !image.hasAttribute('src'); i += 1) await Promise.resolve();
      const had = image.hasAttribute('src');
      purgePages();
      await new Promise((done) => setTimeout(done, 300));
      return { had, className: image.parentElement.className, src: image.hasAttribute('src') };
    },
    [call.id, webp[1].toString('base64')],
  );
  assert.deepEqual(state, { had: true, className: 'page busy', src: false });
});

test('bytes that do not decode fail the page: busy, its image released, asked for again by the next check', async () => {
  const { page, shell } = await reading(h, { pageCount: 3 });
  const call = (await shell.unanswered('view_page')).find((c) => c.args.page === 1);
  const image = '.page[data-n="1"] img';
  // The sources the image is given, however soon each is taken away.
  await page.evaluate((sel) => {
    const element = document.querySelector(sel);
    window.__sources = [];
    new MutationObserver(() => {
      if (element.hasAttribute('src')) window.__sources.push(element.getAttribute('src'));
    }).observe(element, { attributes: true, attributeFilter: ['src'] });
  }, image);
  // A JPEG header whose samples are of 7 bits: its size reads, it does not decode.
  const bytes = Buffer.from(await fixtureBytes('formats/baseline.jpg'));
  bytes[bytes.indexOf(Buffer.from([0xff, 0xc0])) + 4] = 7;
  await call.resolveBytes(bytes);
  await page.waitForFunction(
    (sel) => window.__sources.length === 1 && !document.querySelector(sel).hasAttribute('src'),
    image,
  );
  const url = await page.evaluate(() => window.__sources[0]);
  assert.equal(await page.getAttribute('.page[data-n="1"]', 'class'), 'page busy');
  assert.equal(await loadsFrom(page, url), 'revoked');
  await shell.emit('tick');
  await (await shell.next('view_session')).resolve({ status: 200, body: { active: true } });
  assert.deepEqual(await requested(shell), [1, 2, 1]);
  // The next answer decodes: the page shows.
  await showPage(page, shell, 1, webp[1]);
  assert.equal((await shell.lastReport()).pagesShown, 1);
});

test('a rejected page request', async (t) => {
  const rows = [
    { name: 'network (status 0)', reject: NETWORK, phase: 'reading', retried: true },
    { name: 'invalid_link', reject: { status: 0, error: 'invalid_link' }, phase: 'reading', retried: true },
    { name: '500', reject: { status: 500, error: '' }, phase: 'reading', retried: true },
    { name: '403', reject: { status: 403, error: 'forbidden' }, phase: 'reading', retried: true },
    { name: 'without a status', reject: 'bridge failure', phase: 'reading', retried: true },
    { name: '409', reject: { status: 409, error: 'Session taken over' }, phase: 'ended', overlay: 'device-overlay' },
    { name: '404 expired', reject: { status: 404, error: 'This link has expired' }, phase: 'unavailable', title: 'Ce lien a expiré' },
    { name: '410', reject: { status: 410, error: '' }, phase: 'unavailable', title: "Ce document n'est plus disponible" },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      const { page, shell } = await reading(h, { pageCount: 3 });
      const call = (await shell.unanswered('view_page')).find((c) => c.args.page === 1);
      await call.reject(row.reject);
      assert.equal((await shell.lastReport()).phase, row.phase);
      if (row.title) assert.equal(await page.textContent('#destroyed-title'), row.title);
      if (row.retried) {
        assert.equal(await page.getAttribute('.page[data-n="1"]', 'class'), 'page busy');
        // Retried by the next session check that keeps the session, without scrolling.
        await shell.emit('tick');
        await (await shell.next('view_session')).resolve({ status: 200, body: { active: true } });
        assert.deepEqual(await requested(shell), [1, 2, 1]);
      } else {
        await shell.emit('tick');
        assert.equal(await shell.count('view_session'), 0, 'no session left to check');
      }
    });
  }
});

test('a page answered under an earlier link is never shown and keeps the newer call in flight', async () => {
  const { page, shell } = await reading(h, { pageCount: 3 });
  const old = (await shell.unanswered('view_page')).find((c) => c.args.page === 1);
  const oldTwo = (await shell.unanswered('view_page')).find((c) => c.args.page === 2);
  await shell.emit('link-available');
  await (await shell.next('take_link')).resolve(OTHER_LINK);
  await answerUntilReading(shell, { pageCount: 3, session: 'sess-B' });
  const fresh = (await shell.unanswered('view_page')).find((c) => c.args.page === 1 && c.args.session === 'sess-B');
  assert.deepEqual(fresh.args, { ...OTHER_LINK, session: 'sess-B', page: 1 });

  await old.resolveBytes(webp[1]);
  await oldTwo.reject({ status: 409, error: 'Session taken over' });
  assert.equal((await shell.lastReport()).phase, 'reading');
  assert.equal(await page.getAttribute('.page[data-n="1"] img', 'src'), null);

  // Page 1 is still under way for the new link: a session check asks only for page 2.
  const before = (await shell.calls('view_page')).length;
  await shell.emit('tick');
  await (await shell.next('view_session')).resolve({ status: 200, body: { active: true } });
  const again = (await shell.calls('view_page')).slice(before).map((c) => c.args.page);
  assert.deepEqual(again, []);

  await fresh.resolveBytes(webp[2]);
  await page.waitForSelector('.page[data-n="1"].ready');
});

test('screenshots of the reading view', async () => {
  for (const colorScheme of ['light', 'dark']) {
    const { page, shell } = await reading(h, { pageCount: 3, colorScheme });
    await showPage(page, shell, 1, webp[1]);
    await showPage(page, shell, 2, webp[2]);
    await page.waitForTimeout(400);
    await saveScreenshot(page, `reader-reading-${colorScheme}`);
    if (colorScheme === 'light') {
      const g = await geometry(page);
      await scrollList(page, g.pitch - 200);
      await page.waitForTimeout(400);
      await saveScreenshot(page, 'reader-reading-between-pages');
    }
    assert.deepEqual(page.errors, []);
  }
  // A narrow window: page 1 shown, page 2 still on its way (its spinner turns).
  const { page, shell } = await reading(h, { pageCount: 3, viewport: { width: 420, height: 1200 } });
  await showPage(page, shell, 1, webp[1]);
  await page.waitForTimeout(400);
  await saveScreenshot(page, 'reader-reading-narrow');
});
