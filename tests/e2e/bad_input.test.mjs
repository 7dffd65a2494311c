// Bad conditions: a document service that never answers must not freeze the
// window (every request runs off the main thread, so the window still closes
// at once); a shell that cannot be built is a fatal error.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDisplay, startSilentServer, launchReader, waitFor, reader } from './harness.mjs';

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

test('a shell that cannot be built ends the process with its fatal message', async (t) => {
  // No display to open: the shell cannot be built. Folders of its own, so that
  // it finds no running reader to hand over to.
  const home = mkdtempSync(join(tmpdir(), 'ombrelite-e2e-fatal-'));
  t.after(() => rmSync(home, { recursive: true, force: true }));
  const child = spawn(reader, [], {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: { ...process.env, DISPLAY: '', WAYLAND_DISPLAY: '', XDG_DATA_HOME: home,
      XDG_RUNTIME_DIR: home },
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const [code, signal] = await once(child, 'exit');
  assert.equal(code, null);
  assert.equal(signal, 'SIGABRT');
  assert.match(stderr, /^error while running Ombrelite: /m);
});
