// A document service that never answers must not freeze the window: every
// request runs off the main thread, so the window still closes at once.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay, startSilentServer, launchReader, waitFor } from './harness.mjs';

let screen;
let silent;

before(async () => {
  screen = await startDisplay();
  silent = await startSilentServer();
});

after(async () => {
  await silent?.stop();
  await screen?.stop();
});

test('a service that never answers leaves the window responsive', async (t) => {
  const app = launchReader(screen, [`http://127.0.0.1:${silent.port}/v/e2e-Silent_Doc01`]);
  t.after(() => app.stop());

  // The reader's request is in flight and will not be answered for the whole
  // 60 s overall time-out.
  await waitFor(() => silent.connections() > 0, { what: 'the reader to connect to the service' });
  const status = await app.waitForStatus((s) => s.phase !== 'home', 'leaving the home screen');
  assert.notEqual(status.phase, 'reading');

  // The main thread still handles the window manager's close request.
  await app.close();
  const { code, signal } = await app.exit;
  assert.equal(signal, null, app.stderr());
  assert.equal(code, 0, app.stderr());
});
