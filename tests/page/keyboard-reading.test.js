// Reading by keyboard in the real page on headless Chromium with a fake native
// bridge: the page keys act on the reading view without a click, whatever
// screen or covering came before; every arrow press moves one page however
// fast they come; a focus moved by the keyboard always shows its ring; and a
// retry that fails again leaves the focus on the button pressed.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './support/harness.js';
import { NETWORK, EXPIRED, reading, atOpen, phase, endSession, frames, untilPageInfo } from './support/reader-steps.js';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h.close());

const scrollTop = (page) => page.evaluate(() => document.getElementById('pages').scrollTop);
const maxScroll = (page) => page.evaluate(() => {
  const list = document.getElementById('pages');
  return list.scrollHeight - list.clientHeight;
});

// Until the list has come to rest (alike in two frames running) where
// `where` names: at the top, below it (by more than half a screen for
// "screen down"), at the end, or above it (by more than half a screen for
// "screen up").
function untilScroll(page, where) {
  return page.waitForFunction((where) => {
    const list = document.getElementById('pages');
    const top = list.scrollTop;
    const max = list.scrollHeight - list.clientHeight;
    const half = list.clientHeight / 2;
    const resting = window.__lastTop === top;
    window.__lastTop = top;
    return resting && {
      top: top === 0,
      down: top > 0,
      'screen down': top > half,
      end: top >= max - 1,
      up: top < max - 1,
      'screen up': top < max - half,
    }[where];
  }, where);
}

// Until page n has come to rest where a step to it puts it, 24 px below the
// list's top, and the indicator names it: not merely passed on the way.
function untilRestingAt(page, n) {
  return page.waitForFunction((n) => {
    const list = document.getElementById('pages');
    const top = document.querySelector(`.page[data-n="${n}"]`).getBoundingClientRect().top;
    const info = document.getElementById('page-info').textContent;
    return Math.abs(top - list.getBoundingClientRect().top - 24) < 1 && info.startsWith(`${n} sur`);
  }, n);
}

// The focused control and whether it draws the keyboard ring: 3 px of the
// accent at 60 %, 2 px outside.
function focusRing(page) {
  return page.evaluate(() => {
    const element = document.activeElement;
    const style = getComputedStyle(element);
    const accent = getComputedStyle(document.documentElement).getPropertyValue('--accent').trim();
    const probe = document.createElement('div');
    probe.style.color = `color-mix(in srgb, ${accent} 60%, transparent)`;
    document.body.append(probe);
    const ringColour = getComputedStyle(probe).color;
    probe.remove();
    return {
      control: element.id || element.textContent.trim() || element.nodeName,
      ring: style.outlineStyle === 'solid' && style.outlineWidth === '3px' && style.outlineOffset === '2px'
        && style.outlineColor === ringColour,
    };
  });
}

// The ways back to the reading view, each leaving the keys to the list.
const RETURNS = [
  ['right after the first page shows', (steps) => steps],
  ['after the covering goes', async (steps) => {
    await steps.shell.emit('window-focus', false);
    await steps.shell.emit('window-focus', true);
    return steps;
  }],
  ['after the ended screen, resumed', async (steps) => {
    await endSession(steps.shell);
    await steps.page.click('#device-action');
    await (await steps.shell.next('view_open')).resolve({ status: 200, body: { session: 'sess-2' } });
    assert.equal(await phase(steps.shell), 'reading');
    return steps;
  }],
  ['after a click on the toolbar, off its buttons', async (steps) => {
    await steps.page.click('#doc-name');
    return steps;
  }],
  ['after the popover is closed with Escape', async (steps) => {
    await steps.page.click('#btn-info');
    await steps.page.keyboard.press('Escape');
    return steps;
  }],
  ['after the popover is closed with a click', async (steps) => {
    await steps.page.click('#btn-info');
    await steps.page.click('#btn-info-close');
    return steps;
  }],
  ['after a click on a page button', async (steps) => {
    await steps.page.click('#btn-next');
    return steps;
  }],
  ['after a Tab to a page button, then Escape', async (steps) => {
    await steps.page.keyboard.press('Tab');
    await steps.page.keyboard.press('Escape');
    return steps;
  }],
];

// Each key from a scroll position, and where it takes the list.
const KEYS = [
  ['ArrowDown', 'top', 'down'],
  ['PageDown', 'top', 'screen down'],
  ['Space', 'top', 'screen down'],
  ['End', 'top', 'end'],
  ['Home', 'end', 'top'],
  ['PageUp', 'end', 'screen up'],
  ['ArrowUp', 'end', 'up'],
];

test('the page keys act on the reading view at once, after any screen or covering', async (t) => {
  for (const [name, reach] of RETURNS) {
    await t.test(name, async () => {
      const { page } = await reach(await reading(h, { pageCount: 12, reducedMotion: 'reduce' }));
      assert.equal(await page.evaluate(() => document.activeElement.id), 'pages');
      for (const [key, from, to] of KEYS) {
        const start = from === 'top' ? 0 : 1e9;
        await page.evaluate((start) => document.getElementById('pages').scrollTo({ top: start }), start);
        await untilScroll(page, from);
        await page.keyboard.press(key);
        await untilScroll(page, to);
      }
      assert.deepEqual(page.errors, []);
    });
  }
});

test('a toolbar button reached with Tab leaves every page key but Space and Enter to the view', async (t) => {
  for (const [key, from, to] of KEYS.filter(([key]) => key !== 'Space')) {
    await t.test(`${key} from the ${from}`, async () => {
      const { page } = await reading(h, { pageCount: 12, reducedMotion: 'reduce' });
      await page.evaluate((top) => document.getElementById('pages').scrollTo({ top }), from === 'top' ? 0 : 1e9);
      await untilScroll(page, from);
      await page.keyboard.press('Tab');
      const button = from === 'top' ? 'btn-next' : 'btn-prev';
      assert.deepEqual(await focusRing(page), { control: button, ring: true });
      await page.keyboard.press(key);
      await untilScroll(page, to);
      assert.deepEqual(await focusRing(page), { control: 'pages', ring: false });
    });
  }
});

test('Space and Enter press the toolbar button reached with Tab; Escape gives the keys back to the list', async () => {
  const { page } = await reading(h, { pageCount: 12, reducedMotion: 'reduce' });
  await page.keyboard.press('Tab');
  await page.keyboard.press('Space');
  await untilRestingAt(page, 2);
  await page.keyboard.press('Enter');
  await untilRestingAt(page, 3);
  assert.deepEqual(await focusRing(page), { control: 'btn-next', ring: true });
  await page.keyboard.press('Escape');
  assert.deepEqual(await focusRing(page), { control: 'pages', ring: false });
  const before = await scrollTop(page);
  await page.keyboard.press('Space');
  await page.waitForFunction((before) => {
    const list = document.getElementById('pages');
    return list.scrollTop > before + list.clientHeight / 2;
  }, before);
  assert.deepEqual(page.errors, []);
});

test('with the focus in the open popover, the page keys are the popover\'s', async () => {
  const { page, shell } = await reading(h, { pageCount: 12, reducedMotion: 'reduce' });
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-info');
  // Space presses the focused button; it scrolls nothing.
  await page.keyboard.press('Space');
  assert.equal(await page.evaluate(() => document.getElementById('info-popover').hidden), false);
  for (const key of ['PageDown', 'End', 'ArrowDown']) await page.keyboard.press(key);
  await frames(page);
  assert.equal(await scrollTop(page), 0);
  assert.equal((await shell.lastReport()).currentPage, 1);
});

// A held Right: a first press and then repeats, each having waited `waits`
// ms before it reached the page. Made in the page with these stamps, the
// keys reach its listeners in one go, so the waits are exactly these.
function holdRight(page, waits) {
  return page.evaluate((waits) => {
    const list = document.getElementById('pages');
    for (const [i, wait] of waits.entries()) {
      const event = new KeyboardEvent('keydown',
        { key: 'ArrowRight', code: 'ArrowRight', repeat: i > 0, bubbles: true, cancelable: true });
      Object.defineProperty(event, 'timeStamp', { value: performance.now() - wait });
      list.dispatchEvent(event);
    }
  }, waits);
}

test('every arrow press moves one page, however fast; a held key moves steadily', async () => {
  // Smooth scrolling, as the reader runs: presses come faster than it.
  const { page, shell } = await reading(h, { pageCount: 60 });
  for (let i = 0; i < 20; i++) await page.keyboard.press('ArrowRight');
  await untilRestingAt(page, 21);
  // A held key: one first press and then nine repeats, none of them late.
  // The view keeps up with them: where they left it is where it stays.
  await holdRight(page, Array(10).fill(0));
  await frames(page);
  assert.equal(await page.evaluate(() => document.getElementById('page-info').textContent), '31 sur 60');
  await untilRestingAt(page, 31);
  for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowLeft');
  await untilRestingAt(page, 26);
  // The buttons step the same way.
  for (let i = 0; i < 3; i++) await page.click('#btn-next');
  await untilRestingAt(page, 29);
  assert.equal((await shell.lastReport()).currentPage, 29);
  assert.deepEqual(page.errors, []);
});

// Repeats of a held Right as a busy machine hands them over: how long each
// waited before it reached the page (ms), and the page where the view rests.
// Only the repeats that waited about as little as the quickest press of the
// hold step: the others queued up while the page was busy, and stepping on
// them would run on after the key is let go.
const REPEATS = [
  ['each as soon as made', [0, 0, 0, 0], 5],
  ['a queue drained at once', [0, 400, 360, 320, 280, 40], 3],
  ['all late alike: the clock of the stamps runs apart', [900, 900, 900], 4],
  ['the first press late, the repeats not', [300, 0, 0], 4],
];

test('a held arrow steps on the repeats that did not queue up', async (t) => {
  for (const [name, waits, rest] of REPEATS) {
    await t.test(name, async () => {
      const { page } = await reading(h, { pageCount: 60, reducedMotion: 'reduce' });
      await holdRight(page, waits);
      await untilRestingAt(page, rest);
    });
  }
});

test('Home and End put the list at its top or end at once, even while a page step runs', async () => {
  const { page } = await reading(h, { pageCount: 60 });
  for (const [step, key, where] of [['ArrowRight', 'End', 'end'], ['ArrowLeft', 'Home', 'top']]) {
    await page.keyboard.press(step);
    await page.keyboard.press(key);
    await frames(page);
    const top = await scrollTop(page);
    assert.equal(top, where === 'top' ? 0 : await maxScroll(page), `${key} after ${step}`);
    await untilScroll(page, where);
  }
  assert.equal(await page.evaluate(() => document.getElementById('page-info').textContent), '1 sur 60');
});

test('the arrows step from where the other page keys left the list', async (t) => {
  // Each moves the list while three Right presses still take it to page 4.
  const cases = [
    ['End', (page) => page.keyboard.press('End')],
    ['Page Down', async (page) => {
      for (let i = 0; i < 12; i++) await page.keyboard.press('PageDown');
    }],
  ];
  for (const [name, move] of cases) {
    await t.test(name, async () => {
      const { page } = await reading(h, { pageCount: 60 });
      for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
      await move(page);
      await untilScroll(page, 'down');
      const n = Number((await page.evaluate(() => document.getElementById('page-info').textContent)).split(' ')[0]);
      assert.ok(n > 5, `at page ${n}`);
      await page.keyboard.press('ArrowLeft');
      await untilRestingAt(page, n - 1);
    });
  }
});

test('at the end, where several pages share the last scroll position, each Left still goes back', async () => {
  // Pages far wider than high: the last ones all fit in the list at once.
  const { page } = await reading(h, { pageCount: 30, reducedMotion: 'reduce' });
  await page.evaluate(() => document.getElementById('pages').style.setProperty('--ratio', '6'));
  await page.keyboard.press('End');
  await untilPageInfo(page, '30 sur 30');
  const positions = [];
  for (let i = 0; i < 8; i++) {
    await page.keyboard.press('ArrowLeft');
    await frames(page);
    positions.push(await scrollTop(page));
  }
  const max = await maxScroll(page);
  assert.ok(positions[positions.length - 1] < max, `still at the end after 8 presses: ${positions}`);
  for (let i = 1; i < positions.length; i++) assert.ok(positions[i] <= positions[i - 1], `${positions}`);
});

// Each place a pointer was used, and the Tab that follows.
const RINGS = [
  ['a click on a page, then Tab', async ({ page }) => {
    await page.click('#pages', { position: { x: 400, y: 300 } });
  }, 'btn-next'],
  ['clicks on a toolbar button, then Tab', async ({ page }) => {
    await page.click('#btn-info');
    await page.click('#btn-info');
  }, 'btn-next'],
  ['a click in the popover, then Tab', async ({ page }) => {
    await page.click('#btn-info');
    await page.click('#info-title');
  }, 'btn-info-close'],
  ['the first Tab of "Ce lien a expiré"', async ({ page, shell }) => {
    await page.click('#pages', { position: { x: 400, y: 300 } });
    await shell.emit('tick');
    await (await shell.next('view_session')).resolve({ status: 410, body: { error: EXPIRED } });
    assert.equal(await phase(shell), 'unavailable');
  }, 'Ouvrir un autre lien'],
];

test('a focus moved by the keyboard shows its ring, whatever the pointer did before', async (t) => {
  for (const [name, before, control] of RINGS) {
    await t.test(name, async () => {
      const steps = await reading(h);
      await before(steps);
      await steps.page.keyboard.press('Tab');
      assert.deepEqual(await focusRing(steps.page), { control, ring: true });
    });
  }
});

test('the ring stays with the keyboard: gone at a pointer press, back with the focus after the covering', async () => {
  const { page, shell } = await reading(h);
  await page.keyboard.press('Tab');
  assert.deepEqual(await focusRing(page), { control: 'btn-next', ring: true });
  await shell.emit('window-focus', false);
  await shell.emit('window-focus', true);
  assert.deepEqual(await focusRing(page), { control: 'btn-next', ring: true });

  await page.click('#btn-info');
  await page.click('#btn-info');
  assert.deepEqual(await focusRing(page), { control: 'pages', ring: false });
  await page.keyboard.press('Shift+Tab');
  assert.deepEqual(await focusRing(page), { control: 'btn-info', ring: true });
  // Opened by the keyboard, the popover's close button takes the focus with
  // its ring; closed by the keyboard, the info button gets it back.
  await page.keyboard.press('Enter');
  assert.deepEqual(await focusRing(page), { control: 'btn-info-close', ring: true });
  await page.keyboard.press('Enter');
  assert.deepEqual(await focusRing(page), { control: 'btn-info', ring: true });
  // The list never shows it.
  await page.click('#pages', { position: { x: 400, y: 300 } });
  assert.deepEqual(await focusRing(page), { control: 'pages', ring: false });
});

test('Réessayer failing again keeps the focus: a second Enter retries', async (t) => {
  const cases = [
    ['pressed with Enter', (page) => page.keyboard.press('Enter'), true],
    ['clicked', (page) => page.click('#error-retry'), false],
  ];
  for (const [name, press, ring] of cases) {
    await t.test(name, async () => {
      const { page, shell, open } = await atOpen(h);
      await open.reject(NETWORK);
      assert.equal(await phase(shell), 'error');
      await press(page);
      await (await shell.next('view_meta')).reject(NETWORK);
      assert.equal(await phase(shell), 'error');
      assert.deepEqual(await focusRing(page), { control: 'error-retry', ring });

      // Pressed with Enter this time: the ring may show now in any case.
      await page.keyboard.press('Enter');
      await (await shell.next('view_meta')).resolve({ status: 500, body: null });
      assert.equal(await phase(shell), 'error');
      assert.equal((await focusRing(page)).control, 'error-retry');
      await page.keyboard.press('Enter');
      await (await shell.next('view_meta')).resolve({ status: 200, body: { documentName: 'Contrat.pdf', pageCount: 3 } });
      await (await shell.next('view_open')).resolve({ status: 200, body: { session: 'sess-1' } });
      assert.equal(await phase(shell), 'reading');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'pages');
      assert.deepEqual(page.errors, []);
    });
  }
});

test('another screen after the retry puts the focus on its own button', async () => {
  const { page, shell, open } = await atOpen(h);
  await open.reject(NETWORK);
  await page.keyboard.press('Enter');
  await (await shell.next('view_meta')).resolve({ status: 410, body: { error: EXPIRED } });
  assert.equal(await phase(shell), 'unavailable');
  assert.deepEqual(await focusRing(page), { control: 'Ouvrir un autre lien', ring: true });
  await page.keyboard.press('Enter');
  assert.equal(await phase(shell), 'home');
  assert.equal(await shell.count('view_meta'), 2);
});
