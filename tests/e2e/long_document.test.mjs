// Long documents in the real reader under Xvfb: one of thousands of pages
// read from the first page to the last and back by keyboard, as a user does,
// and the reading place kept while the window changes size, with the current
// page reported right all along.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay, startService, launchReader, waitFor, reading, captureWindow } from './harness.mjs';

const token = 'e2e-Long_Doc01';
const pages = 5000;
const resized = 'e2e-Long_Resize01';
let screen;
let service;

before(async () => {
  screen = await startDisplay();
  service = await startService([`token=${token},name=Archives,pages=${pages}`,
    `token=${resized},name=Rapport,pages=300`]);
});

after(async () => {
  await service?.stop();
  await screen?.stop();
});

const x11 = (command, args) => screen.x11(command, args);

// The pointer on the document gives the page list the keyboard, and End
// takes it to the last page. A click that lands while the window manager is
// still placing the window is made again, as a user would.
async function toTheEnd(app, last) {
  const window = await app.window();
  await waitFor(async () => {
    await x11('xdotool', ['mousemove', '--window', window, '440', '400']);
    await x11('xdotool', ['click', '1']);
    await x11('xdotool', ['key', 'End']);
    try {
      await app.waitForStatus((s) => s.currentPage === last, `at page ${last}`, 20000);
      return true;
    } catch {
      return false;
    }
  }, { what: `page ${last} after End` });
}

// The list at rest, as the user sees it: two captures of the window in a row
// alike (smooth scrolling moves the pages on screen until it ends).
async function atRest(app) {
  const window = await app.window();
  let previous = null;
  await waitFor(async () => {
    const { rgb: capture } = await captureWindow(screen, window);
    const alike = previous !== null && previous.equals(capture);
    previous = capture;
    return alike;
  }, { interval: 250, what: 'the list to come to rest' });
}

async function pagesAsked() {
  const prefix = `/api/view/${token}/page/`;
  return (await service.requests()).filter((r) => r.path.startsWith(prefix))
    .map((r) => Number(r.path.slice(prefix.length)));
}

test('a document of thousands of pages is read to its last page and back by keyboard', async (t) => {
  const app = launchReader(screen, [`${service.origin}/v/${token}`]);
  t.after(() => app.stop());

  const first = await app.waitForStatus(reading, 'reading');
  assert.equal(first.totalPages, pages);
  assert.equal(first.currentPage, 1);

  await toTheEnd(app, pages);
  const end = await app.waitForStatus((s) => s.currentPage === pages && s.pagesShown >= 2,
    'at the last page with it shown');
  assert.equal(end.totalPages, pages);
  assert.ok((await pagesAsked()).includes(pages), 'the last page was fetched');
  await app.screenshot('long-document-end.png');

  // The arrow keys move one page from there.
  await x11('xdotool', ['key', 'Left']);
  await app.waitForStatus((s) => s.currentPage === pages - 1, `at page ${pages - 1}`);

  await x11('xdotool', ['key', 'Home']);
  await app.waitForStatus((s) => s.currentPage === 1, 'back at the first page');

  // Page Down scrolls by a screen: a few presses, each once the list has
  // come to rest, reach the next pages.
  for (let i = 0; i < 4; i++) {
    await atRest(app);
    await x11('xdotool', ['key', 'Next']);
  }
  await app.waitForStatus((s) => s.currentPage >= 2, 'past the first page');
  await atRest(app);
  const down = app.status();
  assert.ok(down.currentPage <= 4, `page ${down.currentPage} after four screens`);
  await x11('xdotool', ['key', 'Right']);
  await app.waitForStatus((s) => s.currentPage === down.currentPage + 1, `at page ${down.currentPage + 1}`);
  await app.screenshot('long-document-start.png');

  // Only the pages that came near the view were fetched.
  const asked = new Set(await pagesAsked());
  assert.ok(asked.size < 40, `${asked.size} pages fetched`);
  await waitFor(() => app.status()?.phase === 'reading', { what: 'still reading' });
});

test('resizing, maximising and restoring the window keeps the current page', async (t) => {
  const app = launchReader(screen, [`${service.origin}/v/${resized}`]);
  t.after(() => app.stop());
  await app.waitForStatus(reading, 'reading');
  const window = await app.window();
  await toTheEnd(app, 300);
  // Away from the end, a page at a time, each press once the last one shows.
  const currentPage = 261;
  for (let page = 299; page >= currentPage; page--) {
    await x11('xdotool', ['key', 'Left']);
    await app.waitForStatus((s) => s.currentPage === page, `at page ${page}`);
  }
  await atRest(app);
  assert.equal(app.status().currentPage, currentPage);

  const steps = [
    ['the smallest window', ['xdotool', ['windowsize', window, '420', '360']], { width: 420, height: 360 }],
    ['maximised', ['wmctrl', ['-i', '-r', window, '-b', 'add,maximized_vert,maximized_horz']], null],
    ['restored', ['wmctrl', ['-i', '-r', window, '-b', 'remove,maximized_vert,maximized_horz']],
      { width: 420, height: 360 }],
    ['the first size', ['xdotool', ['windowsize', window, '880', '700']], { width: 880, height: 700 }],
  ];
  for (const [what, [command, args], size] of steps) {
    const before = await app.clientSize();
    await x11(command, args);
    await waitFor(async () => {
      const now = await app.clientSize();
      return size ? now.width === size.width && now.height === size.height : now.width > before.width;
    }, { what: `the window ${what}` });
    // Whatever the page did with the new size is on screen and reported then.
    await atRest(app);
    assert.equal(app.status().currentPage, currentPage, what);
  }
  await app.screenshot('long-document-resized.png');
});
