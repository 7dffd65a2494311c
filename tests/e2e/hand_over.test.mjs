// A second launch of the real reader while one runs: it hands its command
// line over and ends with status 0 before any set-up of its own; the running
// reader opens the handed-over document, or only brings its window forward
// when no document link came with it.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawn } from 'node:child_process';
import { startDisplay, startService, launchReader, waitFor, reading } from './harness.mjs';

const first = { token: 'e2e-HandOver_Doc01', name: 'Note de service' };
const second = { token: 'e2e-HandOver_Doc02', name: 'Procès-verbal' };
let screen;
let service;

before(async () => {
  screen = await startDisplay();
  service = await startService([
    `token=${first.token},name=${first.name},pages=2`,
    `token=${second.token},name=${second.name},pages=2`,
  ]);
});

after(async () => {
  await service?.stop();
  await screen?.stop();
});

// A later launch in the running reader's runtime folder (or the environment
// `env` gives), with a data folder and status file of its own: neither may be
// written, since a launch that hands over runs no set-up.
async function launchAgain(app, args, env = { XDG_RUNTIME_DIR: app.dataHome }, on = screen) {
  const again = launchReader(on, args, { env, cwd: tmpdir() });
  const { code, signal } = await again.exit;
  assert.equal(signal, null, again.stderr());
  assert.equal(code, 0, again.stderr());
  assert.equal(again.stderr(), '');
  assert.deepEqual(readdirSync(again.dataHome), [], 'the second launch wrote no data and no status');
  await again.stop();
}

const x11 = (command, args) => screen.x11(command, args);

const opens = (token) => service.asked(token, 'open');

async function reads(app, doc) {
  await waitFor(async () => (await app.title()) === `${doc.name} — Ombrelite`,
    { what: `the title of ${doc.name}` });
  await app.waitForStatus(reading, `reading ${doc.name}`);
}

async function closesWithStatusZero(app) {
  await app.close();
  const { code, signal } = await app.exit;
  assert.equal(signal, null, app.stderr());
  assert.equal(code, 0, app.stderr());
}

test('a second launch with a link hands it to the running reader, which opens it', async (t) => {
  const app = launchReader(screen, []);
  t.after(() => app.stop());
  await app.waitForStatus((s) => s.phase === 'home', 'home');
  assert.equal(await app.title(), 'Ombrelite');

  // From the home screen: the first link after the program path is taken.
  await launchAgain(app, ['--unrelated', `${service.origin}/v/${first.token}`,
    `${service.origin}/v/${second.token}`]);
  await reads(app, first);
  assert.equal(await opens(second.token), 0);

  // While a document is open: the handed-over one replaces it.
  await launchAgain(app, [`ombrelite://localhost:${service.port}/v/${second.token}`]);
  await reads(app, second);
  assert.equal(await opens(second.token), 1);

  await closesWithStatusZero(app);
});

test('a second launch without a link only brings the minimised window forward', async (t) => {
  const app = launchReader(screen, [`${service.origin}/v/${first.token}`]);
  t.after(() => app.stop());
  await reads(app, first);
  const window = await app.window();
  const hidden = async () => (await x11('xprop', ['-id', window, '_NET_WM_STATE']))
    .includes('_NET_WM_STATE_HIDDEN');
  const active = async () => {
    const match = (await x11('xprop', ['-root', '_NET_ACTIVE_WINDOW'])).match(/# (0x[0-9a-f]+)/);
    return match !== null && Number(match[1]) === Number(window);
  };

  await x11('xdotool', ['windowminimize', window]);
  await waitFor(hidden, { what: 'the window to be minimised' });
  const opened = [await opens(first.token), await opens(second.token)];

  await launchAgain(app, ['--unrelated', 'not a link', `${service.origin}/x/${second.token}`]);
  await waitFor(async () => !(await hidden()) && (await active()),
    { what: 'the window to come back with the focus' });
  assert.equal(app.status().phase, 'reading');
  assert.equal(await app.title(), `${first.name} — Ombrelite`);
  assert.deepEqual([await opens(first.token), await opens(second.token)], opened);

  await closesWithStatusZero(app);
});

// The rendezvous needs neither XDG_RUNTIME_DIR nor a folder short enough for
// a socket address: without one it is in the user's own cache folder, and a
// long one is reached all the same.
test('a second launch reaches the running reader without a runtime folder or with a long one',
  async (t) => {
    const folders = mkdtempSync(join(tmpdir(), 'ombrelite-e2e-rendezvous-'));
    // The web processes may still write their shader cache there as they end.
    t.after(() => rmSync(folders, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }));
    const long = join(folders, 'r'.repeat(120), 'u'.repeat(120));
    mkdirSync(long, { recursive: true, mode: 0o700 });
    const variants = {
      'no runtime folder': { XDG_RUNTIME_DIR: undefined, XDG_CACHE_HOME: join(folders, 'cache') },
      'a runtime folder of 290 characters': { XDG_RUNTIME_DIR: long },
    };
    for (const [name, env] of Object.entries(variants)) {
      const app = launchReader(screen, [], { env });
      t.after(() => app.stop());
      await app.waitForStatus((s) => s.phase === 'home', `home (${name})`);
      await launchAgain(app, [`${service.origin}/v/${first.token}`], env);
      await reads(app, first);
      await closesWithStatusZero(app);
    }
  });

// Twenty later launches at the same instant: each waits its turn and is
// handed over (status 0, nothing said), however many the running reader
// reads at once; it keeps one window and opens one of their documents.
test('twenty launches at once are all handed over to the one reader', async (t) => {
  const docs = Array.from({ length: 20 }, (_, i) => `e2e-Burst_Doc${String(i).padStart(2, '0')}`);
  const burst = await startService(docs.map((token, i) => `token=${token},name=Dossier ${i},pages=1`));
  t.after(() => burst.stop());
  const app = launchReader(screen, []);
  t.after(() => app.stop());
  await app.waitForStatus((s) => s.phase === 'home', 'home');

  await Promise.all(docs.map((token) => launchAgain(app, [`${burst.origin}/v/${token}`])));

  const names = docs.map((_, i) => `Dossier ${i} — Ombrelite`);
  await waitFor(async () => names.includes(await app.title()) && reading(app.status()),
    { what: () => `one of the documents to be read (last: ${app.statusText()})` });
  const windows = (await x11('wmctrl', ['-l'])).trim().split('\n');
  assert.equal(windows.length, 1, windows.join('\n'));
  await closesWithStatusZero(app);
});

// A later launch while the running reader is stopped gives up after its
// wait, saying only what it knows; the reader opens the link once it goes on.
test('a later launch to a stopped reader says it could not confirm, and the link opens after',
  async (t) => {
    const app = launchReader(screen, []);
    t.after(() => app.stop());
    await app.waitForStatus((s) => s.phase === 'home', 'home');
    app.child.kill('SIGSTOP');
    t.after(() => app.child.kill('SIGCONT'));
    const again = launchReader(screen, [`${service.origin}/v/${first.token}`],
      { env: { XDG_RUNTIME_DIR: app.dataHome }, cwd: tmpdir() });
    t.after(() => again.stop());
    const { code } = await again.exit;
    assert.equal(code, 1);
    assert.equal(again.stderr(), 'Ombrelite: already running; this launch was sent to the running '
      + 'instance but could not confirm in time that it was taken; it may still be opened once the '
      + 'running instance responds\n');
    app.child.kill('SIGCONT');
    await reads(app, first);
    await closesWithStatusZero(app);
  });

// Under the desktop's own window manager, a window comes forward over the
// one the user chose last only with the launcher's token (its "_TIME" part
// later than that choice); without one it is only marked as asking for
// attention. The reader has been used, then another window clicked.
test('under mutter, a later launch brings the reader forward only with the launcher\'s token',
  async (t) => {
    const desk = await startDisplay({ windowManager: 'mutter' });
    t.after(() => desk.stop());
    const app = launchReader(desk, [`${service.origin}/v/${first.token}`]);
    t.after(() => app.stop());
    await app.waitForStatus(reading, 'reading');
    const window = Number(await app.window());
    const x = (command, args) => desk.x11(command, args);
    const isActive = async () => (await desk.activeWindow()) === window;
    const state = async () => x('xprop', ['-id', String(window), '_NET_WM_STATE']);
    // Near the top left corner of what the window shows: a window that draws
    // its own frame (GTK 4) has an invisible shadow around it, which a click
    // goes through to the window beneath.
    const click = async (id) => {
      const extents = (await x('xprop', ['-id', String(id), '_GTK_FRAME_EXTENTS']))
        .match(/=\s*(\d+),\s*\d+,\s*(\d+),/);
      const [left, top] = extents ? [Number(extents[1]), Number(extents[2])] : [0, 0];
      await x('xdotool', ['mousemove', '--window', String(id), String(left + 20), String(top + 20)]);
      await x('xdotool', ['click', '1']);
    };
    await waitFor(isActive, { what: 'the reader to be active' });
    await click(window);

    // Another application's window, clicked after the reader: the user's
    // latest choice. A GTK one, which tells the window manager the time of
    // each click on it.
    const dialog = spawn('zenity', ['--info', '--text', 'ailleurs'],
      { stdio: 'ignore', env: { ...process.env, ...desk.env } });
    t.after(() => dialog.kill());
    const other = await waitFor(async () => {
      const active = await desk.activeWindow();
      return active !== 0 && active !== window ? active : null;
    }, { what: 'the other window to take the focus' });
    await click(other);
    await waitFor(async () => (await desk.activeWindow()) === other,
      { what: 'the other window to keep the focus' });

    const again = (env) => launchAgain(app, [`${service.origin}/v/${second.token}`],
      { XDG_RUNTIME_DIR: app.dataHome, DESKTOP_STARTUP_ID: undefined,
        XDG_ACTIVATION_TOKEN: undefined, ...env }, desk);

    // Without a token: the link opens, the window asks for attention only.
    await again({});
    await reads(app, second);
    await waitFor(async () => (await state()).includes('_NET_WM_STATE_DEMANDS_ATTENTION'),
      { what: 'the reader to ask for attention' });
    assert.equal(await desk.activeWindow(), other, 'the other window keeps the focus');

    // With the launcher's token, timed now: the reader comes forward.
    await again({ DESKTOP_STARTUP_ID: `e2e-launcher-1-ombrelite_TIME${desk.serverTime()}` });
    await waitFor(isActive, { what: 'the reader to come forward' });

    // Minimised, then another window chosen: the token un-minimises it too.
    await x('xdotool', ['windowminimize', String(window)]);
    await waitFor(async () => (await state()).includes('_NET_WM_STATE_HIDDEN'),
      { what: 'the reader to be minimised' });
    await click(other);
    await waitFor(async () => (await desk.activeWindow()) === other, { what: 'the other window' });
    await again({ DESKTOP_STARTUP_ID: `e2e-launcher-2-ombrelite_TIME${desk.serverTime()}` });
    await waitFor(async () => (await isActive()) && !(await state()).includes('_NET_WM_STATE_HIDDEN'),
      { what: 'the reader to come back and forward' });
    await closesWithStatusZero(app);
  });
