// The reader under a Wayland compositor (mutter, headless, with a virtual
// monitor of its own): its window carries the program's identifier as its
// app id, by which the desktop matches it to the installed entry, and the
// status file reports the display affinity as on X11: none in force.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { exited, launchReader, waitFor } from './harness.mjs';

const identifier = 'app.ombrelite.desktop';
const display = 'wayland-e2e';
let compositor;
let runtime;

before(async () => {
  // The compositor's socket is in the runtime folder that it shares with the
  // one reader of this file, as in a session: the web content process finds
  // it there from inside its sandbox.
  runtime = mkdtempSync(join(tmpdir(), 'ombrelite-e2e-wayland-'));
  const socket = join(runtime, display);
  compositor = spawn('dbus-run-session', ['--', 'mutter', '--headless', '--virtual-monitor', '1280x1024',
    '--wayland', '--no-x11', `--wayland-display=${display}`, '--sm-disable'],
  { stdio: 'ignore', detached: true, env: { ...process.env, XDG_RUNTIME_DIR: runtime, DISPLAY: undefined } });
  await waitFor(() => existsSync(socket), { timeout: 30000, what: 'the compositor\'s socket' });
});

after(async () => {
  if (compositor && compositor.exitCode === null && compositor.signalCode === null) {
    // The session's bus and the compositor are in its process group.
    process.kill(-compositor.pid, 'SIGTERM');
    await exited(compositor);
  }
  if (runtime) rmSync(runtime, { recursive: true, force: true });
});

test('on Wayland the window\'s app id is the identifier and the display affinity reads as none', async (t) => {
  const screen = { env: { WAYLAND_DISPLAY: display, GDK_BACKEND: 'wayland', DISPLAY: undefined } };
  // The client side of the protocol, on the reader's standard error stream.
  const app = launchReader(screen, [], { env: { XDG_RUNTIME_DIR: runtime, WAYLAND_DEBUG: 'client' } });
  t.after(() => app.stop());
  const status = await app.waitForStatus((s) => s.phase === 'home', 'the home screen');
  assert.equal(status.displayAffinity, 0);
  assert.equal(status.contentProtected, true);
  const appIds = [...app.stderr().matchAll(/xdg_toplevel[@#]\d+\.set_app_id\("([^"]*)"\)/g)].map((m) => m[1]);
  assert.deepEqual(appIds, [identifier]);
});
