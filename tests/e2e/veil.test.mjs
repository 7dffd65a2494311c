// What the covered window shows, read from captures of the real reader in
// both colour schemes: outside the covering's card nothing of the document is
// left, not even blurred shapes with sharp edges, and the toolbar over the
// pages is one plain colour. Under mutter, which keeps a minimised window
// mapped with its last pixels, the same holds for the minimised window,
// however it was left. A tooltip of the page does not outlive the covering.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay, startService, launchActive, otherWindow, captureWindow, pixelAt, sharpestStep, waitFor }
  from './harness.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The scheme's veil and toolbar colours; the dark one comes from GTK's theme.
const SCHEMES = [
  { name: 'light', env: {}, veil: [242, 242, 247], bar: [249, 249, 249] },
  { name: 'dark', env: { GTK_THEME: 'Adwaita:dark' }, veil: [28, 28, 30], bar: [40, 40, 42] },
];
let screen;
let mutter;
let service;

before(async () => {
  screen = await startDisplay();
  mutter = await startDisplay({ windowManager: 'mutter' });
  const tokens = ['01', 'Min01', 'Tip01'].flatMap((suffix) => SCHEMES.map((s) => `e2e-Veil_${s.name}${suffix}`));
  service = await startService(tokens.map((token) => `token=${token},name=Rapport annuel,pages=3`));
});

after(async () => {
  await service?.stop();
  await mutter?.stop();
  await screen?.stop();
});

// Where the covering's card may lie: a centred box larger than the card.
const cardBox = (image) => ({ x: Math.round(image.width / 2 - 240), y: Math.round(image.height / 2 - 170),
  width: 480, height: 340 });
// The toolbar's empty middle, between the document's name and the page buttons.
const barMiddle = (image) => ({ x: Math.round(image.width * 0.35), y: 2, width: Math.round(image.width * 0.3),
  height: 46 });
const near = (got, want) => got.every((v, i) => Math.abs(v - want[i]) <= 1);

// The document on the reader's window, drawn sharp: the measure sees it when
// it is there.
function documentShown(on, window) {
  return waitFor(async () => {
    const image = await captureWindow(on, window);
    return sharpestStep(image, { outside: cardBox(image) }) > 40 ? image : null;
  }, { what: 'the document drawn sharp' });
}

// The window's pixels show the covering: the veil's colour, and nothing sharp
// outside the card.
async function assertVeiled(on, window, scheme, how) {
  const covered = await waitFor(async () => {
    const image = await captureWindow(on, window);
    return near(pixelAt(image, 4, 4), scheme.veil) ? image : null;
  }, { what: `the veil on screen (${how})` });
  const step = sharpestStep(covered, { outside: cardBox(covered) });
  assert.ok(step <= 2, `${how}: a step of ${step} levels outside the card`);
  for (const [x, y] of [[4, 4], [covered.width - 5, covered.height - 5], [covered.width >> 1, 26]]) {
    assert.ok(near(pixelAt(covered, x, y), scheme.veil), `${how}: veil at ${x},${y}: ${pixelAt(covered, x, y)}`);
  }
}

const minimised = async (on, window) => (await on.x11('xprop', ['-id', String(window), '_NET_WM_STATE']))
  .includes('_NET_WM_STATE_HIDDEN');

for (const scheme of SCHEMES) {
  test(`${scheme.name} scheme: the covered window shows no step outside the card, and the toolbar is plain`,
    async (t) => {
      const { app, window } = await launchActive(t, screen, service, `e2e-Veil_${scheme.name}01`,
        { env: scheme.env });
      // The document on screen, sharp: the measure sees it when it is there.
      const shown = await waitFor(async () => {
        const image = await captureWindow(screen, window);
        return sharpestStep(image, { outside: cardBox(image) }) > 40 ? image : null;
      }, { what: 'the document drawn sharp' });
      const bar = pixelAt(shown, barMiddle(shown).x, 20);
      assert.ok(near(bar, scheme.bar), `toolbar ${bar}`);
      assert.equal(sharpestStep(shown, { within: barMiddle(shown) }), 0, 'a plain toolbar');

      await otherWindow(t, screen, window);
      await app.waitForStatus((s) => s.covered === true && s.focused === false, 'covered');
      await assertVeiled(screen, window, scheme, 'another window activated');
    });
}

// Each way of leaving, from the reading view with the focus; the window is
// then minimised, where a step says so, before its pixels are read. The
// status says covered long before the window manager has done, so the
// capture waits on the window's own minimised state.
const LEAVINGS = [
  { how: 'minimised with the focus', steps: ['minimise'] },
  { how: 'another window activated', steps: ['other'] },
  { how: 'another window activated, then minimised', steps: ['other', 'minimise'] },
];

for (const scheme of SCHEMES) {
  test(`${scheme.name} scheme under mutter: however the window is left, minimised or not, its pixels show the veil`,
    async (t) => {
      const { app, window } = await launchActive(t, mutter, service, `e2e-Veil_${scheme.name}Min01`,
        { env: scheme.env });
      let other = null;
      for (const { how, steps } of LEAVINGS) {
        await documentShown(mutter, window);
        for (const step of steps) {
          if (step === 'minimise') {
            await mutter.x11('xdotool', ['windowminimize', window]);
            await waitFor(() => minimised(mutter, window), { what: `the window minimised (${how})` });
          } else if (other === null) {
            other = await otherWindow(t, mutter, window);
          } else {
            await mutter.x11('xdotool', ['windowactivate', String(other)]);
          }
        }
        await app.waitForStatus((s) => s.covered === true && s.focused === false, `covered (${how})`);
        await assertVeiled(mutter, window, scheme, how);

        // Back with the focus: uncovered, and the document on screen again.
        await mutter.x11('xdotool', ['windowactivate', window]);
        await app.waitForStatus((s) => s.covered === false && s.focused === true, `uncovered (${how})`);
        assert.equal(await minimised(mutter, window), false, how);
      }
      await documentShown(mutter, window);
    });
}

// The override-redirect tooltip windows now shown on a display, with where
// they lie on the screen.
async function tooltips(on) {
  const tree = await on.x11('xwininfo', ['-root', '-children']);
  const shown = [];
  for (const [, id] of tree.matchAll(/^\s+(0x[0-9a-f]+) /gm)) {
    const type = await on.x11('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE']).catch(() => '');
    if (!type.includes('_NET_WM_WINDOW_TYPE_TOOLTIP')) continue;
    const info = await on.x11('xwininfo', ['-id', id]).catch(() => '');
    if (!info.includes('IsViewable')) continue;
    const number = (name) => Number(info.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]);
    shown.push({ x: number('Absolute upper-left X'), y: number('Absolute upper-left Y'),
      width: number('Width'), height: number('Height') });
  }
  return shown;
}

for (const [wm, on] of [['openbox', () => screen], ['mutter', () => mutter]]) {
  test(`under ${wm}, the covering takes away the tooltip of the document's name under the resting pointer`,
    async (t) => {
      const display = on();
      const { app, window } = await launchActive(t, display, service, 'e2e-Veil_lightTip01');
      const info = await display.x11('xwininfo', ['-id', window]);
      const left = Number(info.match(/Absolute upper-left X:\s+(\d+)/)[1]);
      const top = Number(info.match(/Absolute upper-left Y:\s+(\d+)/)[1]);
      // On the document's name in the toolbar, coming from beside it.
      await documentShown(display, window);
      await display.x11('xdotool', ['mousemove', String(left + 110), String(top + 25)]);
      await sleep(50);
      await display.x11('xdotool', ['mousemove', String(left + 120), String(top + 25)]);
      const [tip] = await waitFor(async () => {
        const shown = await tooltips(display);
        return shown.length ? shown : null;
      }, { what: 'the tooltip of the name' });

      await otherWindow(t, display, window);
      await app.waitForStatus((s) => s.covered === true && s.focused === false, 'covered');
      await waitFor(async () => (await tooltips(display)).length === 0, { what: 'the tooltip gone' });
      // Where it lay, the screen shows the veil of the window beneath.
      const rgb = await display.x11('import', ['-window', 'root', '-depth', '8', 'rgb:-'],
        { encoding: 'buffer', maxBuffer: 64 << 20 });
      const screenImage = { width: 1280, height: 1024, rgb };
      const inside = [tip.x + (tip.width >> 1), tip.y + (tip.height >> 1)];
      assert.ok(near(pixelAt(screenImage, ...inside), SCHEMES[0].veil),
        `the tooltip's place shows ${pixelAt(screenImage, ...inside)}`);
    });
}
