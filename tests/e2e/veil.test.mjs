// What the covered window shows, read from captures of the real reader in
// both colour schemes: outside the covering's card nothing of the document is
// left, not even blurred shapes with sharp edges, and the toolbar over the
// pages is one plain colour.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay, startService, launchActive, otherWindow, captureWindow, pixelAt, sharpestStep, waitFor }
  from './harness.mjs';

// The scheme's veil and toolbar colours; the dark one comes from GTK's theme.
const SCHEMES = [
  { name: 'light', env: {}, veil: [242, 242, 247], bar: [249, 249, 249] },
  { name: 'dark', env: { GTK_THEME: 'Adwaita:dark' }, veil: [28, 28, 30], bar: [40, 40, 42] },
];
let screen;
let service;

before(async () => {
  screen = await startDisplay();
  service = await startService(SCHEMES.map((s) => `token=e2e-Veil_${s.name}01,name=Rapport annuel,pages=3`));
});

after(async () => {
  await service?.stop();
  await screen?.stop();
});

// Where the covering's card may lie: a centred box larger than the card.
const cardBox = (image) => ({ x: Math.round(image.width / 2 - 240), y: Math.round(image.height / 2 - 170),
  width: 480, height: 340 });
// The toolbar's empty middle, between the document's name and the page buttons.
const barMiddle = (image) => ({ x: Math.round(image.width * 0.35), y: 2, width: Math.round(image.width * 0.3),
  height: 46 });
const near = (got, want) => got.every((v, i) => Math.abs(v - want[i]) <= 1);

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
      const covered = await waitFor(async () => {
        const image = await captureWindow(screen, window);
        return near(pixelAt(image, 4, 4), scheme.veil) ? image : null;
      }, { what: 'the veil on screen' });
      const step = sharpestStep(covered, { outside: cardBox(covered) });
      assert.ok(step <= 2, `a step of ${step} levels outside the card`);
      for (const [x, y] of [[4, 4], [covered.width - 5, covered.height - 5], [covered.width >> 1, 26]]) {
        assert.ok(near(pixelAt(covered, x, y), scheme.veil), `veil at ${x},${y}: ${pixelAt(covered, x, y)}`);
      }
    });
}
