// Page images in the real page on headless Chromium with a fake bridge: the
// size an image declares is read from its header before the image element
// is given anything, for every format admitted, and the images held at once
// stay within a budget, the pages nearest the reader first.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './support/harness.js';
import { fixtureBytes } from './support/fake-shell.js';
import { reading, frames, scrollList } from './support/reader-steps.js';
import { png } from './support/png.js';

const FORMATS = [
  'page.png',
  'baseline.jpg',
  'progressive.jpg',
  'page.gif',
  'page.bmp',
  'page.ico',
  'lossy.webp',
  'lossless.webp',
  'extended.webp',
  'page.avif',
  'animated.gif',
  'animated.webp',
];

let h;
const fixture = {};
before(async () => {
  h = await startHarness();
  for (const name of FORMATS) fixture[name] = await fixtureBytes(`formats/${name}`);
});
after(() => h.close());

// A copy of `bytes` changed by `edit`.
const edited = (bytes, edit) => {
  const copy = Buffer.from(bytes);
  edit(copy);
  return copy;
};

// Where a JPEG's frame header starts.
const jpegFrame = (b) => {
  for (let at = 2; ; at += 2 + b.readUInt16BE(at + 2)) if (b[at + 1] >= 0xc0 && b[at + 1] <= 0xc2) return at;
};
const jpegSize = (width, height) => (b) => {
  b.writeUInt16BE(height, jpegFrame(b) + 5);
  b.writeUInt16BE(width, jpegFrame(b) + 7);
};
// Every component sampled at full size: the coefficients of a progressive
// image take two bytes a pixel each.
const fullSampling = (b) => {
  const at = jpegFrame(b);
  for (let i = 0; i < b[at + 9]; i++) b[at + 11 + 3 * i] = 0x11;
};
// Where a GIF's first image descriptor starts.
const gifImage = (b) => {
  let at = 13 + (b[10] & 0x80 ? 3 << ((b[10] & 7) + 1) : 0);
  while (b[at] === 0x21) {
    at += 2;
    while (b[at] !== 0) at += b[at] + 1;
    at += 1;
  }
  return at;
};
// The information header of an icon's image.
const icoImage = (b) => b.readUInt32LE(18);

// name, bytes, and what becomes of the page: 'shows' (its image decoded and
// shown), 'given' (its image element is given the bytes, decode as they
// may), or 'refused' (never given them: the page stays busy and is asked for
// again by the next session check).
const rows = () => [
  ...FORMATS.filter((name) => !/avif|animated/.test(name)).map((name) => [name, fixture[name], 'shows']),
  ['AVIF, whose container does not bind what its stream decodes to', fixture['page.avif'], 'refused'],
  // The web view keeps an animation's frames decoded side by side.
  ['animated PNG', png(60, 85, [200, 0, 0], { frames: 2 }), 'refused'],
  ...['animated.gif', 'animated.webp'].map((name) => [name, fixture[name], 'refused']),
  ['SVG, which the web view decodes only when labelled so', Buffer.from(
    '<svg xmlns="http://www.w3.org/2000/svg" width="100000" height="100000"/>'), 'refused'],
  ['text', Buffer.from('this is not an image'), 'refused'],
  ['no bytes', Buffer.alloc(0), 'refused'],

  // Declared sizes far over the bound, in each place a format declares one.
  ['PNG of 16000 × 16000', png(16000, 16000), 'refused'],
  ['PNG whose header says 16000 × 16000', edited(fixture['page.png'], (b) => {
    b.writeUInt32BE(16000, 16);
    b.writeUInt32BE(16000, 20);
  }), 'refused'],
  ['baseline JPEG of 65535 × 65535', edited(fixture['baseline.jpg'], jpegSize(65535, 65535)), 'refused'],
  ['progressive JPEG of 65535 × 65535', edited(fixture['progressive.jpg'], jpegSize(65535, 65535)), 'refused'],
  ['GIF whose screen is 65535 × 65535', edited(fixture['page.gif'], (b) => {
    b.writeUInt16LE(65535, 6);
    b.writeUInt16LE(65535, 8);
  }), 'refused'],
  ['GIF whose first image is 65535 × 65535, larger than its screen', edited(fixture['page.gif'], (b) => {
    b.writeUInt16LE(65535, gifImage(b) + 5);
    b.writeUInt16LE(65535, gifImage(b) + 7);
  }), 'refused'],
  ['BMP of 100000 × 100000 stored top down', edited(fixture['page.bmp'], (b) => {
    b.writeInt32LE(100000, 18);
    b.writeInt32LE(-100000, 22);
  }), 'refused'],
  ['icon whose image says 100000 × 200000', edited(fixture['page.ico'], (b) => {
    b.writeInt32LE(100000, icoImage(b) + 4);
    b.writeInt32LE(200000, icoImage(b) + 8);
  }), 'refused'],
  ['lossy WebP of 16383 × 16383', edited(fixture['lossy.webp'], (b) => {
    b.writeUInt16LE(16383, 26);
    b.writeUInt16LE(16383, 28);
  }), 'refused'],
  ['lossless WebP of 16384 × 16384', edited(fixture['lossless.webp'], (b) => {
    b.writeUInt32LE(((b.readUInt32LE(21) & 0xf0000000) | 0x3fff | (0x3fff << 14)) >>> 0, 21);
  }), 'refused'],
  ['extended WebP whose canvas is 16777216 × 16777216', edited(fixture['extended.webp'], (b) => {
    b.writeUIntLE(0xffffff, 24, 3);
    b.writeUIntLE(0xffffff, 27, 3);
  }), 'refused'],

  // The bound itself: 40 million pixels a page.
  ['PNG of 8000 × 5000, at the bound', png(8000, 5000), 'shows'],
  ['PNG of 8000 × 5001, a row over it', png(8000, 5001), 'refused'],
  // What decoding costs besides the pixels counts against the budget.
  ['interlaced PNG of 8000 × 5000', png(8000, 5000, [0, 0, 0], { interlaced: true }), 'shows'],
  ['baseline JPEG declaring 8000 × 5000 at full sampling', edited(fixture['baseline.jpg'], (b) => {
    jpegSize(8000, 5000)(b);
    fullSampling(b);
  }), 'given'],
  ['progressive JPEG declaring 8000 × 5000, its colour sampled at a quarter', edited(fixture['progressive.jpg'],
    jpegSize(8000, 5000)), 'given'],
  ['progressive JPEG declaring 8000 × 5000 at full sampling, over the budget', edited(fixture['progressive.jpg'],
    (b) => {
      jpegSize(8000, 5000)(b);
      fullSampling(b);
    }), 'refused'],
  ['JPEG declaring no rows', edited(fixture['baseline.jpg'], jpegSize(60, 0)), 'refused'],

  // Headers cut short, before or within the size.
  ['PNG cut within its header', fixture['page.png'].subarray(0, 22), 'refused'],
  ['JPEG cut within its frame header', fixture['baseline.jpg'].subarray(0, jpegFrame(fixture['baseline.jpg']) + 6),
    'refused'],
  ['JPEG cut before its frame header', fixture['baseline.jpg'].subarray(0, 20), 'refused'],
  ['GIF cut within its screen', fixture['page.gif'].subarray(0, 8), 'refused'],
  ['GIF cut before its first image', fixture['page.gif'].subarray(0, gifImage(fixture['page.gif'])), 'refused'],
  ['BMP cut within its information header', fixture['page.bmp'].subarray(0, 20), 'refused'],
  ['icon cut within its directory', fixture['page.ico'].subarray(0, 10), 'refused'],
  ['icon cut before its image', fixture['page.ico'].subarray(0, icoImage(fixture['page.ico']) + 2), 'refused'],
  ['lossy WebP cut within its frame header', fixture['lossy.webp'].subarray(0, 27), 'refused'],
  ['extended WebP cut within its canvas', fixture['extended.webp'].subarray(0, 26), 'refused'],
];

// Every source page n's image is given, however soon it is taken away.
function watchSources(page, n) {
  return page.evaluate((n) => {
    const image = document.querySelector(`.page[data-n="${n}"] img`);
    window.__sources = [];
    new MutationObserver(() => {
      if (image.hasAttribute('src')) window.__sources.push(image.getAttribute('src'));
    }).observe(image, { attributes: true, attributeFilter: ['src'] });
  }, n);
}

const requested = async (shell) => (await shell.calls('view_page')).map((call) => call.args.page);

test('the size an image declares decides whether the web view is given it', async (t) => {
  for (const [name, bytes, outcome] of rows()) {
    await t.test(name, async () => {
      const { page, shell } = await reading(h, { pageCount: 1 });
      await watchSources(page, 1);
      await (await shell.next('view_page')).resolveBytes(bytes);
      if (outcome === 'shows') {
        await page.waitForSelector('.page[data-n="1"].ready');
      } else if (outcome === 'given') {
        await page.waitForFunction(() => window.__sources.length === 1);
      } else {
        assert.deepEqual(await page.evaluate(() => window.__sources), []);
        assert.equal(await page.getAttribute('.page[data-n="1"]', 'class'), 'page busy');
        await shell.emit('tick');
        await (await shell.next('view_session')).resolve({ status: 200, body: { active: true } });
        assert.deepEqual(await requested(shell), [1, 1]);
      }
      await page.close();
    });
  }
});

// The state of pages 1 to `count`: 'ready', 'given' (its image decoding),
// 'busy' (no image).
function states(page, count) {
  return page.evaluate((count) => {
    const state = (element) => {
      if (element.classList.contains('ready')) return 'ready';
      return element.querySelector('img').hasAttribute('src') ? 'given' : 'busy';
    };
    return [...document.querySelectorAll('.page')].slice(0, count).map(state);
  }, count);
}

function pitch(page) {
  return page.evaluate(() => {
    const [first, second] = document.querySelectorAll('.page');
    return second.getBoundingClientRect().top - first.getBoundingClientRect().top;
  });
}

test('past the budget, the nearest page has its image; the others wait, with their bytes while in the band', async () => {
  // Each page costs 320 MB to decode (its pixels, and its interlacing):
  // one at a time fits the budget.
  const costly = png(8000, 5000, [0, 0, 0], { interlaced: true });
  const { page, shell } = await reading(h, { pageCount: 8 });
  const answer = async (n) => {
    const call = (await shell.unanswered('view_page')).find((c) => c.args.page === n);
    assert.ok(call, `page ${n} asked for`);
    await call.resolveBytes(costly);
  };
  await answer(1);
  await page.waitForSelector('.page[data-n="1"].ready');
  await answer(2);
  assert.deepEqual(await states(page, 2), ['ready', 'busy']);
  assert.equal((await shell.lastReport()).pagesShown, 1);

  // Page 2 at the top: it goes first; page 1, still in the band, gives its
  // image back and keeps its bytes.
  const step = await pitch(page);
  await scrollList(page, step);
  await page.waitForSelector('.page[data-n="2"].ready');
  assert.deepEqual(await states(page, 2), ['busy', 'ready']);
  assert.equal((await shell.lastReport()).pagesShown, 1);
  // Back at the top, page 1 shows again from the bytes it kept.
  await scrollList(page, 0);
  await page.waitForSelector('.page[data-n="1"].ready');
  assert.deepEqual(await states(page, 2), ['ready', 'busy']);
  assert.equal((await requested(shell)).filter((n) => n === 1).length, 1);

  // Far down, pages 1 and 2 have left the band: page 1 keeps its image until
  // a nearer page needs the room, page 2 drops its bytes.
  await scrollList(page, 6 * step);
  assert.deepEqual(await states(page, 2), ['ready', 'busy']);
  await answer(7);
  await page.waitForSelector('.page[data-n="7"].ready');
  assert.deepEqual(await states(page, 2), ['busy', 'busy']);
  // On the way back, both are asked for again.
  await scrollList(page, 0);
  const asked = await requested(shell);
  assert.deepEqual([1, 2].map((n) => asked.filter((m) => m === n).length), [2, 2]);
});
