// Keys held down or pressed in quick runs in the real reader, with real key
// events through XTEST: a held arrow turns the pages while it is held and the
// view stops where it was when the key was let go, and Home and End land on
// the first and last pages right after a run of line scrolls. Read back
// through the status file, the window's captures and the service's records.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay, startService, launchActive, settleAudits } from './harness.mjs';

const token = 'e2e-HeldKeys_Long01';
const pages = 300;
let screen;
let service;

before(async () => {
  screen = await startDisplay();
  service = await startService([`token=${token},name=Trois cents pages,pages=${pages}`]);
});

after(async () => {
  await service?.stop();
  await screen?.stop();
});

const x11 = (command, args) => screen.x11(command, args);

// Once the page has had every key sent so far: a marker key's audit has
// arrived.
const keysArrived = () => settleAudits(screen, service, token, { timeout: 120000 });

// The current page once the window is at rest (two captures alike).
async function pageAtRest(app, name) {
  await app.screenshot(name);
  return app.status().currentPage;
}

// Each arrow held until the current page passes a mark: where the view was
// when the key went up, and where it rests.
const HOLDS = [
  ['Right', (n) => n >= 20],
  ['Left', (n) => n <= 10],
];

test('a held arrow turns the pages while held and the view stops where the key was let go', async (t) => {
  const { app } = await launchActive(t, screen, service, token);
  for (const [key, passed] of HOLDS) {
    await x11('xdotool', ['keydown', key]);
    try {
      await app.waitForStatus((s) => passed(s.currentPage), `the pages turning with ${key} held`);
    } finally {
      await x11('xdotool', ['keyup', key]);
    }
    const released = app.status().currentPage;
    await keysArrived();
    const rest = await pageAtRest(app, `held-${key}.png`);
    assert.ok(Math.abs(rest - released) <= 1, `${key}: let go on page ${released}, at rest on page ${rest}`);
  }
});

// From the page where the key lands, a run of line scrolls away from it, as
// fast as a held key repeats, then the key.
const JUMPS = [
  ['Home', 'Down', 1],
  ['End', 'Up', pages],
];

test('Home and End land on the first and last pages right after a run of line scrolls', async (t) => {
  const { app } = await launchActive(t, screen, service, token);
  for (let round = 1; round <= 3; round++) {
    for (const [key, away, lands] of JUMPS) {
      if (app.status().currentPage !== lands) {
        await x11('xdotool', ['key', key]);
        await app.waitForStatus((s) => s.currentPage === lands, `page ${lands} to start from`);
        await pageAtRest(app, `jump-${key}-start.png`);
      }
      await x11('xdotool', ['key', '--delay', '30', ...Array.from({ length: 60 }, () => away), key]);
      await keysArrived();
      assert.equal(await pageAtRest(app, `jump-${key}.png`), lands, `60 × ${away} then ${key}, round ${round}`);
    }
  }
});
