// The page's blocking rules and the audit events they send, in the real page on
// headless Chromium with a fake native bridge: shortcuts, the context menu,
// clipboard, selection, dragging, Print Screen and printing, inside and
// outside the link field, with and without an open link.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './support/harness.js';
import { LINK, OTHER_LINK, FakeShell, installFakeShell, fakeShellArg, openReader } from './support/fake-shell.js';
import { NETWORK, reading, phase, frames, endSession, untilPageInfo } from './support/reader-steps.js';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h.close());

const FIELD = '#link-input';
const PAGES = '#pages';

// Dispatches an event built in the page at an element ('window' for the
// window) and tells whether a listener cancelled it. `kind` names the event
// interface; every event bubbles and can be cancelled, as the real ones do.
function dispatch(page, target, kind, type, init = {}) {
  return page.evaluate(
    ([target, kind, type, init]) => {
      const Kind = { key: KeyboardEvent, mouse: MouseEvent, clipboard: ClipboardEvent, drag: DragEvent, plain: Event }[kind];
      const event = new Kind(type, { bubbles: true, cancelable: true, composed: true, ...init });
      const at = target === 'window' ? window : document.querySelector(target);
      return !at.dispatchEvent(event);
    },
    [target, kind, type, init],
  );
}

const key = (page, target, init) => dispatch(page, target, 'key', 'keydown', init);

// Audit types sent since `before` (a count of view_audit calls).
async function auditsSince(shell, before) {
  return (await shell.audits()).slice(before);
}

// Shortcuts: [keydown init, on the link field, outside it]; each side is
// [cancelled, audit type or null].
const PASS = [false, null];
const SILENT = [true, null];
const audited = (type) => [true, type];
const ctrl = (k, more = {}) => ({ key: k, ctrlKey: true, ...more });
const meta = (k, more = {}) => ({ key: k, metaKey: true, ...more });

const SHORTCUTS = [
  // Copy, print, save and select all: blocked and reported; the field keeps
  // copy and select all.
  [ctrl('c'), PASS, audited('keyboard_blocked_c')],
  [ctrl('p'), audited('keyboard_blocked_p'), audited('keyboard_blocked_p')],
  [ctrl('s'), audited('keyboard_blocked_s'), audited('keyboard_blocked_s')],
  [ctrl('a'), PASS, audited('keyboard_blocked_a')],
  [ctrl('C', { shiftKey: true }), PASS, audited('keyboard_blocked_c')],
  [ctrl('P', { shiftKey: true }), audited('keyboard_blocked_p'), audited('keyboard_blocked_p')],
  [ctrl('S', { shiftKey: true }), audited('keyboard_blocked_s'), audited('keyboard_blocked_s')],
  [ctrl('A', { shiftKey: true }), PASS, audited('keyboard_blocked_a')],
  [ctrl('p', { altKey: true }), audited('keyboard_blocked_p'), audited('keyboard_blocked_p')],
  [meta('c'), PASS, audited('keyboard_blocked_c')],
  [meta('p'), audited('keyboard_blocked_p'), audited('keyboard_blocked_p')],
  [meta('s'), audited('keyboard_blocked_s'), audited('keyboard_blocked_s')],
  [meta('a'), PASS, audited('keyboard_blocked_a')],
  [meta('P', { shiftKey: true }), audited('keyboard_blocked_p'), audited('keyboard_blocked_p')],
  // The field's own editing keys, Shift held or not; outside the field paste,
  // cut and undo are left alone.
  [ctrl('v'), PASS, PASS],
  [ctrl('x'), PASS, PASS],
  [ctrl('z'), PASS, PASS],
  [ctrl('V', { shiftKey: true }), PASS, SILENT],
  [ctrl('X', { shiftKey: true }), PASS, SILENT],
  [ctrl('Z', { shiftKey: true }), PASS, SILENT],
  [meta('v'), PASS, PASS],
  // Find, reload, zoom, new window, view source and the like: blocked silently.
  ...['f', 'g', 'r', 'n', 'u', 'j', 'h', 'o', '+', '-', '=', '0'].map((k) => [ctrl(k), SILENT, SILENT]),
  [meta('r'), SILENT, SILENT],
  [meta('F'), SILENT, SILENT],
  ...['F3', 'F5', 'F7', 'F12'].map((k) => [{ key: k }, SILENT, SILENT]),
  [{ key: 'F5', shiftKey: true }, SILENT, SILENT],
  // Ctrl+Shift with any other key; Meta with Shift does not count.
  ...['I', 'J', 'K', 'Delete', 'Tab', 'ArrowLeft'].map((k) => [ctrl(k, { shiftKey: true }), SILENT, SILENT]),
  [meta('I', { shiftKey: true }), PASS, PASS],
  [meta('K', { shiftKey: true }), PASS, PASS],
  // Everything else passes untouched.
  [ctrl('y'), PASS, PASS],
  [ctrl('w'), PASS, PASS],
  [ctrl('1'), PASS, PASS],
  [ctrl('F5'), SILENT, SILENT],
  [{ key: 'c' }, PASS, PASS],
  [{ key: 'C', shiftKey: true }, PASS, PASS],
  [{ key: 'p', altKey: true }, PASS, PASS],
  [{ key: 'F4' }, PASS, PASS],
  [{ key: 'F11' }, PASS, PASS],
  [{ key: 'Escape' }, PASS, PASS],
  [{ key: 'Enter' }, PASS, PASS],
  [{ key: 'PrintScreen' }, [false, 'printscreen_attempt'], [false, 'printscreen_attempt']],
  [ctrl('PrintScreen'), [false, 'printscreen_attempt'], [false, 'printscreen_attempt']],
  // A silent cancel does not end the key's handling: Print Screen is still reported.
  [ctrl('PrintScreen', { shiftKey: true }), [true, 'printscreen_attempt'], [true, 'printscreen_attempt']],
];

function describeKey(init) {
  const mods = ['ctrlKey', 'metaKey', 'altKey', 'shiftKey'].filter((m) => init[m]).map((m) => m.replace('Key', ''));
  return [...mods, init.key].join('+');
}

test('shortcuts: blocked and reported, blocked silently, or left to the link field', async () => {
  const { page, shell } = await reading(h);
  for (const [init, inField, outside] of SHORTCUTS) {
    for (const [where, target, [cancelled, type]] of [
      ['in the field', FIELD, inField],
      ['outside', PAGES, outside],
    ]) {
      const count = await shell.count('view_audit');
      assert.equal(await key(page, target, init), cancelled, `${describeKey(init)} ${where}: cancelled`);
      assert.deepEqual(await auditsSince(shell, count), type === null ? [] : [type], `${describeKey(init)} ${where}: audit`);
    }
  }
  // The document body (nothing focused) counts as outside the field.
  const count = await shell.count('view_audit');
  assert.equal(await key(page, 'body', ctrl('c')), true);
  assert.deepEqual(await auditsSince(shell, count), ['keyboard_blocked_c']);
  assert.deepEqual(page.errors, []);
});

test('an audit names the open link, the event type and the current page', async () => {
  const { page, shell } = await reading(h, { reducedMotion: 'reduce' });
  await key(page, PAGES, ctrl('p'));
  const [first] = await shell.calls('view_audit');
  assert.deepEqual(first.args, { base: LINK.base, token: LINK.token, eventType: 'keyboard_blocked_p', pageNumber: 1 });
  assert.deepEqual(Object.keys(first.args), ['base', 'token', 'eventType', 'pageNumber']);

  // ArrowRight moves to page 2: the next audit carries it.
  await page.keyboard.press('ArrowRight');
  await untilPageInfo(page, '2 sur 3');
  await key(page, PAGES, ctrl('s'));
  const second = (await shell.calls('view_audit'))[1];
  assert.deepEqual(second.args, { ...LINK, eventType: 'keyboard_blocked_s', pageNumber: 2 });

  // Another link: its own base and token, from page 1 again.
  await shell.emit('link-available');
  await (await shell.next('take_link')).resolve(OTHER_LINK);
  await key(page, PAGES, ctrl('a'));
  const third = (await shell.calls('view_audit'))[2];
  assert.deepEqual(third.args, { ...OTHER_LINK, eventType: 'keyboard_blocked_a', pageNumber: 1 });
});

test('a rejected or failing view_audit is ignored', async () => {
  for (const rule of [{ reject: NETWORK }, { reject: 'Command view_audit not allowed by ACL' }]) {
    const { page, shell } = await reading(h, { auto: { view_audit: rule } });
    assert.equal(await key(page, PAGES, ctrl('p')), true);
    await shell.emit('window-focus', false);
    assert.deepEqual(await shell.audits(), ['keyboard_blocked_p', 'window_blur']);
    assert.equal((await shell.lastReport()).covered, true);
    assert.deepEqual(page.errors, []);
  }
  // A bridge that throws instead of rejecting.
  const { page, shell } = await reading(h);
  await page.evaluate(() => {
    const invoke = window.shell.invoke;
    window.shell.invoke = (command, args) => {
      if (command === 'view_audit') throw new Error('bridge gone');
      return invoke(command, args);
    };
  });
  assert.equal(await key(page, PAGES, ctrl('s')), true);
  await shell.emit('window-focus', false);
  assert.equal((await shell.lastReport()).covered, true);
  assert.deepEqual(page.errors, []);
});

// [target, event kind, type, cancelled, audit type or null]
const BLOCKING = [
  [PAGES, 'mouse', 'contextmenu', true, 'right_click_attempt'],
  ['#doc-name', 'mouse', 'contextmenu', true, 'right_click_attempt'],
  ['#blur-overlay', 'mouse', 'contextmenu', true, 'right_click_attempt'],
  [FIELD, 'mouse', 'contextmenu', false, null],
  [PAGES, 'clipboard', 'copy', true, 'copy_attempt'],
  ['body', 'clipboard', 'copy', true, 'copy_attempt'],
  [FIELD, 'clipboard', 'copy', false, null],
  [PAGES, 'clipboard', 'cut', true, null],
  [FIELD, 'clipboard', 'cut', false, null],
  [FIELD, 'clipboard', 'paste', false, null],
  [PAGES, 'clipboard', 'paste', false, null],
  [PAGES, 'plain', 'selectstart', true, null],
  ['#error-title', 'plain', 'selectstart', true, null],
  [FIELD, 'plain', 'selectstart', false, null],
  ...['dragstart', 'drop', 'dragover'].flatMap((type) => [
    [PAGES, 'drag', type, true, null],
    [FIELD, 'drag', type, true, null],
  ]),
  ['window', 'plain', 'beforeprint', false, 'print_attempt'],
  ['window', 'plain', 'afterprint', false, null],
];

test('context menu, clipboard, selection, dragging and printing: blocked and reported as they should', async () => {
  const { page, shell } = await reading(h);
  for (const [target, kind, type, cancelled, audit] of BLOCKING) {
    const count = await shell.count('view_audit');
    assert.equal(await dispatch(page, target, kind, type), cancelled, `${type} at ${target}: cancelled`);
    assert.deepEqual(await auditsSince(shell, count), audit === null ? [] : [audit], `${type} at ${target}: audit`);
  }
  // A selection starting in text (the event's target is a text node).
  const textCancelled = await page.evaluate(() => {
    const event = new Event('selectstart', { bubbles: true, cancelable: true });
    return !document.getElementById('doc-name').firstChild.dispatchEvent(event);
  });
  assert.equal(textCancelled, true, 'selectstart on a text node');
  // Text dropped onto the field stays out of it.
  const dropped = await page.evaluate(() => {
    const data = new DataTransfer();
    data.setData('text/plain', 'https://docs.example.test/v/x');
    const field = document.getElementById('link-input');
    const event = new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data });
    return { cancelled: !field.dispatchEvent(event), value: field.value };
  });
  assert.deepEqual(dropped, { cancelled: true, value: '' });
});

// Real input through Chromium: what reaches the page and what the default
// actions do.
async function watchDefaults(page) {
  await page.evaluate(() => {
    window.__defaults = [];
    for (const type of ['keydown', 'keyup', 'contextmenu', 'copy', 'selectstart']) {
      window.addEventListener(type, (event) =>
        window.__defaults.push([type, event.key ?? null, event.target.id || event.target.nodeName, event.defaultPrevented]),
      );
    }
  });
}

const defaults = (page) => page.evaluate(() => window.__defaults.splice(0));

test('real input on the reading view: Print Screen down and up, right-click, copy shortcut, select all', async () => {
  const { page, shell } = await reading(h);
  await watchDefaults(page);

  await page.keyboard.press('PrintScreen');
  assert.deepEqual(await shell.audits(), ['printscreen_attempt', 'printscreen_attempt'], 'one for key down, one for key up');
  // The page list has the keys from the start.
  assert.deepEqual(await defaults(page), [
    ['keydown', 'PrintScreen', 'pages', false],
    ['keyup', 'PrintScreen', 'pages', false],
  ]);

  const list = await page.locator(PAGES).boundingBox();
  await page.mouse.click(list.x + list.width / 2, list.y + 200, { button: 'right' });
  assert.deepEqual((await defaults(page)).filter(([type]) => type === 'contextmenu').map((e) => e[3]), [true]);
  assert.deepEqual((await shell.audits()).slice(2), ['right_click_attempt']);

  await page.keyboard.press('Control+KeyA');
  await page.keyboard.press('Control+KeyC');
  assert.equal(await page.evaluate(() => window.getSelection().toString()), '', 'nothing selected');
  const events = await defaults(page);
  assert.ok(!events.some(([type]) => type === 'copy'), 'no copy took place');
  assert.deepEqual((await shell.audits()).slice(3), ['keyboard_blocked_a', 'keyboard_blocked_c']);

  // Only the key up reaches the page on some systems: it alone is reported once.
  await dispatch(page, PAGES, 'key', 'keyup', { key: 'PrintScreen' });
  await dispatch(page, PAGES, 'key', 'keyup', { key: 'p', ctrlKey: true });
  assert.deepEqual((await shell.audits()).slice(5), ['printscreen_attempt']);
  assert.deepEqual(page.errors, []);
});

test('the link field keeps its own copy, select all and menu; nothing is ever reported on the home screen', async () => {
  const { page, shell } = await openReader(h);
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await watchDefaults(page);
  const field = page.locator(FIELD);
  await field.fill('https://docs.example.test/v/abc');
  await field.focus();

  await page.keyboard.press('Control+KeyA');
  assert.deepEqual(
    await field.evaluate((input) => [input.selectionStart, input.selectionEnd]),
    [0, 'https://docs.example.test/v/abc'.length],
    'Ctrl+A selects the field',
  );
  await page.keyboard.press('Control+KeyC');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'https://docs.example.test/v/abc');
  await field.click({ button: 'right' });
  const events = await defaults(page);
  assert.deepEqual(
    events.filter(([type]) => type === 'copy' || type === 'contextmenu').map(([type, , , prevented]) => [type, prevented]),
    [
      ['copy', false],
      ['contextmenu', false],
    ],
  );

  // Every blocking rule applies at home, and still nothing goes to the service.
  await page.keyboard.press('Control+KeyP');
  await page.keyboard.press('Control+KeyS');
  await page.keyboard.press('PrintScreen');
  await page.evaluate(() => document.activeElement.blur());
  await page.mouse.click(5, 5, { button: 'right' });
  const blocked = await defaults(page);
  assert.deepEqual(
    blocked.filter(([type, key]) => type === 'keydown' && (key === 'p' || key === 's')).map((e) => e[3]),
    [true, true],
  );
  assert.deepEqual(blocked.filter(([type]) => type === 'contextmenu').map((e) => e[3]), [true]);
  for (const [target, kind, type] of BLOCKING) await dispatch(page, target, kind, type);
  for (const [init] of SHORTCUTS) await key(page, PAGES, init);
  assert.equal(await phase(shell), 'home');
  assert.equal(await shell.count('view_audit'), 0);
  assert.deepEqual(page.errors, []);
});

test('before the start step has a link, nothing is reported either', async () => {
  const page = await h.newPage({ init: installFakeShell, initArg: fakeShellArg() });
  const shell = new FakeShell(page);
  // take_link still unanswered: no link is open yet.
  await shell.next('take_link');
  assert.equal(await key(page, PAGES, ctrl('p')), true);
  await page.keyboard.press('PrintScreen');
  await dispatch(page, 'window', 'plain', 'beforeprint');
  assert.equal(await shell.count('view_audit'), 0);
});

test('while a link is open every phase reports: loading, error and unavailable screens', async () => {
  // Loading: the metadata has not arrived.
  {
    const { page, shell } = await openReader(h, { link: LINK });
    await shell.next('view_meta');
    await page.keyboard.press('PrintScreen');
    await dispatch(page, 'window', 'plain', 'beforeprint');
    assert.equal(await phase(shell), 'loading');
    assert.deepEqual(await shell.audits(), ['printscreen_attempt', 'printscreen_attempt', 'print_attempt']);
    assert.deepEqual((await shell.calls('view_audit'))[0].args, { ...LINK, eventType: 'printscreen_attempt', pageNumber: 1 });
  }
  for (const [label, answer, expectedPhase] of [
    ['error', (meta) => meta.reject(NETWORK), 'error'],
    ['unavailable', (meta) => meta.resolve({ status: 410, body: { error: 'This link has expired' } }), 'unavailable'],
    ['app-only', (meta) => meta.resolve({ status: 200, body: { documentName: 'A', pageCount: 1, appOnly: true } }), 'app-only'],
  ]) {
    const { page, shell } = await openReader(h, { link: LINK });
    await answer(await shell.next('view_meta'));
    assert.equal(await phase(shell), expectedPhase, label);
    await page.keyboard.press('PrintScreen');
    await key(page, PAGES, ctrl('c'));
    await dispatch(page, PAGES, 'mouse', 'contextmenu');
    assert.deepEqual(
      await shell.audits(),
      ['printscreen_attempt', 'printscreen_attempt', 'keyboard_blocked_c', 'right_click_attempt'],
      label,
    );
  }
});

test('arrows move between pages only while reading and outside the field', async () => {
  const { page, shell } = await reading(h, { reducedMotion: 'reduce' });
  const info = () => page.evaluate(() => document.getElementById('page-info').textContent);

  assert.equal(await key(page, PAGES, { key: 'ArrowLeft' }), true, 'cancelled on page 1 too');
  await frames(page);
  assert.equal(await info(), '1 sur 3', 'ArrowLeft on page 1 stays');
  for (const expected of ['2 sur 3', '3 sur 3']) {
    assert.equal(await key(page, PAGES, { key: 'ArrowRight' }), true);
    await untilPageInfo(page, expected);
  }
  assert.equal(await key(page, PAGES, { key: 'ArrowRight' }), true);
  await frames(page);
  assert.equal(await info(), '3 sur 3', 'ArrowRight on the last page stays');
  assert.equal(await key(page, PAGES, { key: 'ArrowLeft' }), true);
  await untilPageInfo(page, '2 sur 3');

  // In the field, and the arrows up and down: left to the web view.
  for (const init of [{ key: 'ArrowLeft' }, { key: 'ArrowRight' }]) assert.equal(await key(page, FIELD, init), false);
  for (const init of [{ key: 'ArrowUp' }, { key: 'ArrowDown' }]) assert.equal(await key(page, PAGES, init), false);
  await frames(page);
  assert.equal(await info(), '2 sur 3');
  assert.equal(await shell.count('view_audit'), 0, 'arrows send nothing');

  // Another phase: the session ends, the arrows do nothing.
  await endSession(shell);
  assert.equal(await phase(shell), 'ended');
  assert.equal(await key(page, PAGES, { key: 'ArrowRight' }), false);
  assert.equal(await key(page, PAGES, { key: 'ArrowLeft' }), false);
});
