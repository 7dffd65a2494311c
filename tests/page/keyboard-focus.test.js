// The keyboard in the real page on headless Chromium with a fake native
// bridge: Tab and Shift+Tab cycle through the controls of what is on top and
// never run off the page (which the page would take for the window losing the
// focus), and what lies under a solid screen or the covering takes neither
// the focus nor the keys.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './support/harness.js';
import { openReader } from './support/fake-shell.js';
import { NETWORK, EXPIRED, reading, atOpen, phase, click, endSession } from './support/reader-steps.js';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h.close());

// Records the page's own window focus events from now on.
function watchWindowFocus(page) {
  return page.evaluate(() => {
    window.__windowFocus = [];
    for (const type of ['blur', 'focus']) window.addEventListener(type, () => window.__windowFocus.push(type));
  });
}

// The focused control: its id, or for an id-less one the id of its screen.
function focused(page) {
  return page.evaluate(() => {
    const element = document.activeElement;
    if (element === null || element === document.body) return 'body';
    return element.id || `${element.closest('[id]').id} ${element.dataset.action}`;
  });
}

const UNDERNEATH = ['toolbar', 'pages', 'info-popover'];

function inert(page) {
  return page.evaluate((ids) => ids.filter((id) => document.getElementById(id).inert), UNDERNEATH);
}

async function answerOpen(status, body) {
  const { page, shell, open } = await atOpen(h);
  await open.resolve({ status, body });
  return { page, shell };
}

async function ended() {
  const { page, shell } = await reading(h);
  await endSession(shell);
  return { page, shell };
}

// Each screen, how to reach it, and its controls in the order Tab takes them.
const SCREENS = [
  { name: 'home', reach: () => openReader(h), cycle: ['link-input', 'open-btn'], covered: [] },
  { name: 'reading, first page', reach: () => reading(h), cycle: ['btn-next', 'btn-info'], covered: [] },
  {
    name: 'reading with the info popover open',
    reach: async () => {
      const steps = await reading(h);
      await click(steps.page, '#btn-info');
      return steps;
    },
    // From the list, which takes the focus let go, to the popover after it.
    cycle: ['btn-info-close', 'btn-next', 'btn-info'],
    covered: [],
  },
  {
    name: 'network error',
    reach: async () => {
      const { page, shell, open } = await atOpen(h);
      await open.reject(NETWORK);
      return { page, shell };
    },
    cycle: ['error-retry', 'error-overlay home'],
    covered: UNDERNEATH,
  },
  { name: 'error', reach: () => answerOpen(500, null), cycle: ['error-retry', 'error-overlay home'], covered: UNDERNEATH },
  { name: 'pending', reach: () => answerOpen(403, { error: 'device_pending' }), cycle: ['device-home'], covered: UNDERNEATH },
  { name: 'refused', reach: () => answerOpen(403, { error: 'device_refused' }), cycle: ['device-home'], covered: UNDERNEATH },
  { name: 'ended', reach: ended, cycle: ['device-action'], covered: UNDERNEATH },
  { name: 'app only', reach: () => answerOpen(403, { error: 'app_only' }), cycle: ['app-only-overlay home'], covered: UNDERNEATH },
  { name: 'unavailable', reach: () => answerOpen(410, { error: EXPIRED }), cycle: ['destroyed-overlay home'], covered: UNDERNEATH },
];

test('Tab and Shift+Tab cycle through the controls on top and never leave the page', async (t) => {
  for (const { name, reach, cycle, covered } of SCREENS) {
    await t.test(name, async () => {
      const { page, shell } = await reach();
      assert.deepEqual(await inert(page), covered);
      await page.evaluate(() => document.activeElement.blur());
      await watchWindowFocus(page);
      const rounds = 3 * cycle.length + 1;

      const forward = [];
      for (let i = 0; i < rounds; i++) {
        await page.keyboard.press('Tab');
        forward.push(await focused(page));
      }
      assert.deepEqual(forward, Array.from({ length: rounds }, (_, i) => cycle[i % cycle.length]));

      const backward = [];
      for (let i = 0; i < rounds; i++) {
        await page.keyboard.press('Shift+Tab');
        backward.push(await focused(page));
      }
      const from = cycle.indexOf(forward[rounds - 1]);
      const expected = Array.from({ length: rounds }, (_, i) => cycle[(((from - i - 1) % cycle.length) + cycle.length) % cycle.length]);
      assert.deepEqual(backward, expected);

      assert.deepEqual(await page.evaluate(() => window.__windowFocus), [], 'no window blur');
      assert.equal(await page.evaluate(() => document.hasFocus()), true);
      assert.equal(await page.evaluate(() => document.getElementById('blur-overlay').classList.contains('active')), false);
      assert.deepEqual(await shell.audits(), []);
      assert.deepEqual(page.errors, []);
    });
  }
});

test('Tab from a clicked page goes round to the toolbar; Alt+Tab cycles as Tab does', async () => {
  const { page, shell } = await reading(h);
  await watchWindowFocus(page);
  await page.click('#pages', { position: { x: 400, y: 300 } });
  assert.equal(await focused(page), 'pages');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'btn-next');
  await page.click('#pages', { position: { x: 400, y: 300 } });
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), 'btn-info');
  for (const expected of ['btn-next', 'btn-info', 'btn-next']) {
    await page.keyboard.press('Alt+Tab');
    assert.equal(await focused(page), expected);
  }
  assert.deepEqual(await page.evaluate(() => window.__windowFocus), []);
  assert.deepEqual(await shell.audits(), []);
});

test('a screen over a focused toolbar takes the focus from it: Enter presses the screen\'s button', async () => {
  const { page, shell } = await reading(h);
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'btn-next');

  await endSession(shell);
  assert.equal(await phase(shell), 'ended');
  assert.equal(await focused(page), 'device-action');
  assert.deepEqual(await inert(page), UNDERNEATH);

  // The keys no longer reach the toolbar underneath.
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'device-action');
  await page.keyboard.press('Enter');
  const open = await shell.next('view_open');
  assert.equal(await phase(shell), 'loading');
  assert.equal((await shell.lastReport()).currentPage, 1);
  await open.resolve({ status: 200, body: { session: 'sess-2' } });
  assert.equal(await phase(shell), 'reading');
  assert.deepEqual(await inert(page), [], 'reading again: the toolbar takes the focus');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'btn-next');
});

test('under the covering nothing takes the keys; uncovering gives the focus back where it was', async () => {
  const { page, shell } = await reading(h, { reducedMotion: 'reduce' });
  await watchWindowFocus(page);
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'btn-next');

  await shell.emit('window-focus', false);
  assert.deepEqual(await inert(page), UNDERNEATH);
  assert.equal(await focused(page), 'body');
  const scrolled = () => page.evaluate(() => document.getElementById('pages').scrollTop);
  for (const key of ['Tab', 'Shift+Tab', 'Enter', 'ArrowRight', 'Tab']) {
    await page.keyboard.press(key);
    assert.equal(await focused(page), 'body', key);
  }
  assert.equal(await scrolled(), 0, 'the arrows move no page under the veil');
  assert.equal((await shell.lastReport()).currentPage, 1);
  assert.deepEqual(await page.evaluate(() => window.__windowFocus), [], 'the keys blur nothing');
  assert.deepEqual(await shell.audits(), ['window_blur']);

  await shell.emit('window-focus', true);
  assert.deepEqual(await inert(page), []);
  assert.equal(await focused(page), 'btn-next');
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => document.getElementById('pages').scrollTop > 0);
  assert.deepEqual(await shell.audits(), ['window_blur']);
});

test('a solid screen above the covering keeps its own buttons in reach', async () => {
  const { page, shell, open } = await atOpen(h);
  await shell.emit('window-focus', false);
  await open.reject(NETWORK);
  assert.equal(await phase(shell), 'error');
  assert.deepEqual(await inert(page), UNDERNEATH);
  assert.equal(await focused(page), 'error-retry');
  await page.keyboard.press('Enter');
  await shell.next('view_meta');
  assert.equal(await phase(shell), 'loading');
  assert.deepEqual(await inert(page), UNDERNEATH, 'still covered');
});

test('making what lies underneath inert changes nothing on screen', async (t) => {
  const cases = [
    ['covered', async () => {
      const steps = await reading(h);
      await steps.shell.emit('window-focus', false);
      return steps;
    }],
    ['ended', ended],
  ];
  for (const [name, reach] of cases) {
    await t.test(name, async () => {
      const { page } = await reach();
      assert.deepEqual(await inert(page), UNDERNEATH);
      const shot = () => page.screenshot({ animations: 'disabled' });
      const withInert = await shot();
      await page.evaluate((ids) => {
        for (const id of ids) document.getElementById(id).inert = false;
      }, UNDERNEATH);
      assert.ok(withInert.equals(await shot()));
    });
  }
});

test('moving the focus reports nothing: the status changes with the page\'s state alone', async () => {
  const { page, shell } = await reading(h);
  const before = await shell.count('report_state');
  for (const key of ['Tab', 'Tab', 'Shift+Tab', 'Escape', 'Tab']) await page.keyboard.press(key);
  for (const selector of ['#doc-name', '#btn-info', '#btn-info-close', '#pages']) await page.click(selector);
  await page.keyboard.press('Tab');
  assert.equal(await shell.count('report_state'), before);
  assert.deepEqual(page.errors, []);
});

test('a screen that shows puts the focus on its button', async (t) => {
  for (const { name, reach, cycle } of SCREENS.filter((screen) => screen.covered.length > 0)) {
    await t.test(name, async () => {
      const { page } = await reach();
      assert.equal(await focused(page), cycle[0]);
    });
  }
});

test('a resume that fails shows the error screen with the focus on Réessayer: Enter tries again', async (t) => {
  const ringed = (page) => page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle === 'solid');
  const cases = [
    ['pressed with Enter', (page) => page.keyboard.press('Enter'), true],
    ['clicked', (page) => page.click('#device-action'), false],
  ];
  for (const [name, resume, ring] of cases) {
    await t.test(name, async () => {
      const { page, shell } = await ended();
      assert.equal(await focused(page), 'device-action');
      await resume(page);
      await (await shell.next('view_open')).reject(NETWORK);
      assert.equal(await phase(shell), 'error');
      assert.equal(await focused(page), 'error-retry');
      assert.equal(await ringed(page), ring, 'the ring when the keyboard brought the screen');
      await page.keyboard.press('Enter');
      await shell.next('view_meta');
      assert.equal(await phase(shell), 'loading');
      assert.deepEqual(page.errors, []);
    });
  }
});
