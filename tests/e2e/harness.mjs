// Test equipment for the end-to-end tests: a private X display with a window
// manager, the fixture document service on loopback, and the real reader,
// observed through its status file, the window system and the service.

import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, existsSync, mkdirSync, rmSync, renameSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import net from 'node:net';
import assert from 'node:assert/strict';

export const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const buildDir = process.env.OMBRELITE_BUILD_DIR || join(root, 'build');
export const reader = join(buildDir, 'ombrelite');
export const docService = join(buildDir, 'doc-service');
export const screenshots = join(buildDir, 'e2e-screenshots');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The default bound of a wait: on a machine with ten times more work than
// cores, the reader takes most of a minute to show its first page.
const bound = 120000;

// Polls `probe` until it gives a truthy value; fails with `what` after
// `timeout` ms. A function for `what` is called then, so that the message
// tells the state at the time-out. The waits are generous bounds, never the
// thing tested.
export async function waitFor(probe, { timeout = bound, interval = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      const described = typeof what === 'function' ? what() : what;
      throw new Error(`timed out waiting for ${described}` + (last ? `: ${last.message}` : ''));
    }
    await sleep(interval);
  }
}

// `options` go to execFile ({ encoding: 'buffer', maxBuffer } for images).
function run(command, args, env = {}, options = {}) {
  return new Promise((resolve, reject) => {
    execFile(command, args, { env: { ...process.env, ...env }, encoding: 'utf8', ...options },
      (error, stdout, stderr) => (error ? reject(new Error(`${command}: ${String(stderr) || error.message}`))
        : resolve(stdout)));
  });
}

// How many pixels two images of one size differ in.
function differingPixels(a, b) {
  return new Promise((resolve) => {
    execFile('compare', ['-metric', 'AE', a, b, 'null:'], { encoding: 'utf8' }, (error, stdout, stderr) => {
      const count = Number.parseFloat(stderr);
      resolve(Number.isFinite(count) ? count : Infinity);
    });
  });
}

// pid → { ppid, comm, ticks } for every process now alive.
export function processTable() {
  const table = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let text;
    try {
      text = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;
    }
    // The command name is in parentheses and may hold either.
    const close = text.lastIndexOf(')');
    const fields = text.slice(close + 2).split(' ');
    table.set(Number(name), {
      ppid: Number(fields[1]),
      comm: text.slice(text.indexOf('(') + 1, close),
      ticks: Number(fields[11]) + Number(fields[12]),
    });
  }
  return table;
}

// The process and all its descendants (WebKit's web and network processes,
// the sandbox's helpers), with their command names and CPU ticks.
export function processTree(pid) {
  const table = processTable();
  const tree = new Map();
  const pending = [pid];
  while (pending.length) {
    const next = pending.pop();
    const entry = table.get(next);
    if (!entry) continue;
    tree.set(next, entry);
    for (const [child, info] of table) if (info.ppid === next) pending.push(child);
  }
  return tree;
}

export function exited(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) {
      resolve({ code: child.exitCode, signal: child.signalCode });
    } else {
      child.once('exit', (code, signal) => resolve({ code, signal }));
    }
  });
}

async function stop(child) {
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  await exited(child);
}

// The window managers a display may run: openbox with our bindings-free
// configuration, or the desktop's own, mutter, whose focus-stealing
// prevention lets a window come forward only with the launcher's token.
const windowManagers = {
  openbox: {
    name: 'Openbox',
    start: (env) => spawn('openbox', ['--config-file', join(root, 'tests', 'e2e', 'openbox-rc.xml'),
      '--sm-disable'], { stdio: 'ignore', env: { ...process.env, ...env } }),
  },
  mutter: {
    name: 'Mutter',
    start: (env) => spawn('mutter', ['--x11', '--replace', '--sm-disable'],
      { stdio: 'ignore', env: { ...process.env, ...env } }),
  },
};

// Xvfb on a display it picks itself, and a window manager (openbox unless
// told). On a busy machine the window manager now and then never comes up:
// the display is then ended and started again.
export async function startDisplay({ windowManager = 'openbox' } = {}) {
  const manager = windowManagers[windowManager];
  for (let attempt = 1; ; attempt++) {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    let wm = null;
    let runtime = null;
    const stopAll = async () => {
      if (wm) await stop(wm);
      await stop(xvfb);
      if (runtime) rmSync(runtime, { recursive: true, force: true });
    };
    try {
      const number = await new Promise((resolve, reject) => {
        let text = '';
        xvfb.stdio[3].on('data', (chunk) => {
          text += chunk;
          if (text.includes('\n')) resolve(text.trim());
        });
        xvfb.once('exit', () => reject(new Error('Xvfb ended before giving its display')));
      });
      const display = `:${number}`;
      const env = { DISPLAY: display };
      // Mutter keeps its own files in the runtime folder: one of the display's own.
      runtime = mkdtempSync(join(tmpdir(), 'ombrelite-e2e-wm-'));
      wm = manager.start({ DISPLAY: display, XDG_RUNTIME_DIR: runtime });
      await waitFor(async () => (await run('wmctrl', ['-m'], env)).includes(manager.name),
        { timeout: 15000, what: `${windowManager} to manage the display` });
      const x11 = (command, args, options) => run(command, args, env, options);
      return {
        display,
        env,
        // Runs an X client (xdotool, xprop, ...) on this display; gives its
        // output, as text unless `options` ask for a buffer.
        x11,
        // The X id of the window with the focus, as a number; 0 for none.
        async activeWindow() {
          const match = (await x11('xprop', ['-root', '_NET_ACTIVE_WINDOW'])).match(/# (0x[0-9a-f]+)/);
          return match ? Number(match[1]) : 0;
        },
        // The X server's time now, in ms: Xvfb counts it on the system's
        // monotonic clock, as process.hrtime does.
        serverTime: () => Number((process.hrtime.bigint() / 1000000n) & 0xffffffffn),
        stop: stopAll,
      };
    } catch (error) {
      await stopAll();
      if (attempt === 3) throw error;
    }
  }
}

async function getJson(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status}`);
  return response.json();
}

// build/doc-service (or `program`) on a free loopback port with the given
// documents ("token=T,name=N,pages=P[,flags]").
export async function startService(docs, { program = docService } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'ombrelite-e2e-service-'));
  const portFile = join(dir, 'port');
  const args = ['--port', '0', '--port-file', portFile];
  for (const doc of docs) args.push('--doc', doc);
  const child = spawn(program, args, { stdio: ['ignore', 'ignore', 'inherit'] });
  const port = await waitFor(() => {
    if (!existsSync(portFile)) return null;
    const text = readFileSync(portFile, 'utf8').trim();
    return /^\d+$/.test(text) ? Number(text) : null;
  }, { what: 'the document service to give its port' });
  const origin = `http://127.0.0.1:${port}`;
  const requests = () => getJson(`${origin}/_admin/requests`);
  return {
    port,
    origin,
    requests,
    audit: (token) => getJson(`${origin}/_admin/${token}/audit`),
    // The types audited for a document, in the order the service received them.
    audited: async (token) => (await getJson(`${origin}/_admin/${token}/audit`)).map((event) => event.eventType),
    // How many times a document's action (open, session, ...) was asked for.
    asked: async (token, action) => (await requests())
      .filter((r) => r.path === `/api/view/${token}/${action}`).length,
    // Changes the service's state for a document (takeover, admit, expire, ...).
    async admin(token, action) {
      const response = await fetch(`${origin}/_admin/${token}/${action}`, { method: 'POST' });
      assert.equal(response.status, 200, `${action} ${token}`);
    },
    // Holds the service still: connections wait unanswered until it resumes.
    pause: () => child.kill('SIGSTOP'),
    resume: () => child.kill('SIGCONT'),
    async stop() {
      child.kill('SIGCONT');
      await stop(child);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// A loopback server that accepts connections and never answers.
export async function startSilentServer() {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    connections: () => sockets.size,
    async stop() {
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// The real reader with its own application-data folder and status file. The
// same folder serves as its runtime folder, where the single-instance guard
// lives, so that readers of tests run side by side do not hand over to each
// other. `env` adds to or overrides the environment (undefined unsets);
// `program` runs in place of build/ombrelite, in `cwd` if given. `started`
// is the time of the exec, from performance.now().
export function launchReader(screen, args = [], { env = {}, program = reader, cwd } = {}) {
  const dataHome = mkdtempSync(join(tmpdir(), 'ombrelite-e2e-data-'));
  const statusFile = join(dataHome, 'status.json');
  const started = performance.now();
  const child = spawn(program, args, {
    cwd,
    stdio: ['ignore', 'ignore', 'pipe'],
    env: { ...process.env, ...screen.env, XDG_DATA_HOME: dataHome,
      XDG_RUNTIME_DIR: dataHome, OMBRELITE_STATUS_FILE: statusFile, ...env },
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exit = exited(child);
  const wm = (...a) => run('wmctrl', a, screen.env);
  const app = {
    child,
    started,
    dataHome,
    statusFile,
    exit,
    stderr: () => stderr,
    statusText: () => (existsSync(statusFile) ? readFileSync(statusFile, 'utf8') : null),
    status() {
      const text = app.statusText();
      return text ? JSON.parse(text) : null;
    },
    waitForStatus(predicate, what, timeout = bound) {
      return waitFor(() => {
        const status = app.status();
        return status && predicate(status) ? status : null;
      }, { timeout, what: () => `status ${what} (last: ${app.statusText()})` });
    },
    deviceId: () => readFileSync(join(dataHome, 'app.ombrelite.desktop', 'device-id'), 'utf8'),
    // The X id of the reader's top-level window, from the window manager's list.
    window() {
      return waitFor(async () => {
        for (const line of (await wm('-lp')).split('\n')) {
          const [id, , pid] = line.split(/\s+/);
          if (Number(pid) === child.pid) return id;
        }
        return null;
      }, { what: 'the reader window' });
    },
    // The title from its UTF-8 bytes, printed as numbers: xprop's text form
    // depends on the caller's locale (escapes without a UTF-8 one).
    async title() {
      const out = await run('xprop', ['-id', await app.window(), '-notype',
        '-f', '_NET_WM_NAME', '8c', ' $0+', '_NET_WM_NAME'], screen.env);
      const match = out.match(/^_NET_WM_NAME ([\d, ]*)$/m);
      if (!match) return null;
      const bytes = match[1].split(',').filter((b) => b.trim()).map(Number);
      return Buffer.from(bytes).toString('utf8');
    },
    async clientSize() {
      const out = await run('xwininfo', ['-id', await app.window()], screen.env);
      return { width: Number(out.match(/Width: (\d+)/)[1]), height: Number(out.match(/Height: (\d+)/)[1]) };
    },
    async minimumSize() {
      const out = await run('xprop', ['-id', await app.window(), 'WM_NORMAL_HINTS'], screen.env);
      const match = out.match(/minimum size: (\d+) by (\d+)/);
      return match ? { width: Number(match[1]), height: Number(match[2]) } : null;
    },
    // Closes the window the way a user does: through the window manager.
    async close() {
      await wm('-i', '-c', await app.window());
    },
    // Saves the screen once the page has painted the window's client area
    // (not a blank view of a single colour: a page that never paints fails)
    // and, as far as it comes to rest within a few seconds, settled: two
    // captures alike but for a few pixels (a blinking caret). The picture is
    // for people to look at; one that never settles is kept as it is.
    async screenshot(name) {
      mkdirSync(screenshots, { recursive: true });
      const path = join(screenshots, name);
      const previous = `${path}.previous.png`;
      const window = await app.window();
      await waitFor(async () => {
        await run('import', ['-window', window, path], screen.env);
        return Number(await run('convert', [path, '-format', '%k', 'info:'])) >= 16;
      }, { interval: 200, what: `the page to paint the window (${name})` });
      for (let i = 0; i < 25; i++) {
        renameSync(path, previous);
        await sleep(400);
        await run('import', ['-window', window, path], screen.env);
        if ((await differingPixels(path, previous)) <= 400) break;
      }
      rmSync(previous, { force: true });
      await run('import', ['-window', 'root', path], screen.env);
      return path;
    },
    async stop() {
      await stop(child);
      rmSync(dataHome, { recursive: true, force: true });
    },
  };
  return app;
}

export const count = (types, type) => types.filter((t) => t === type).length;

// Audit requests run side by side and may arrive out of order: an audit
// caused after some others, once received, makes it safe to count those. The
// page handles keys in order, so it has also had every key sent before. On a
// busy machine the audit may wait behind many page requests: `timeout`.
export async function settleAudits(screen, service, token, { timeout = 30000 } = {}) {
  const marked = count(await service.audited(token), 'keyboard_blocked_s');
  await screen.x11('xdotool', ['key', 'ctrl+s']);
  return waitFor(async () => {
    const types = await service.audited(token);
    return count(types, 'keyboard_blocked_s') > marked ? types : null;
  }, { timeout, what: 'the marker audit' });
}

// The reading view with a page shown.
export const reading = (s) => s.phase === 'reading' && s.pagesShown >= 1;

// The reader on a link of the service, once its status `shows` (the reading
// view unless told), its window active and its page focused and uncovered.
// `env` goes to launchReader.
export async function launchActive(t, screen, service, token, { shows = reading, what = 'reading', env } = {}) {
  const app = launchReader(screen, [`${service.origin}/v/${token}`], { env });
  t.after(() => app.stop());
  await app.waitForStatus(shows, what);
  const window = await app.window();
  await waitFor(async () => (await screen.activeWindow()) === Number(window), { what: 'the reader to be active' });
  await app.waitForStatus((s) => s.focused === true && s.covered === false, 'focused and uncovered');
  return { app, window };
}

// A second client on the display, which takes the focus when it maps; gives
// its window's X id.
export async function otherWindow(t, screen, readerWindow) {
  const child = spawn('xmessage', ['-geometry', '+0+0', 'ailleurs'],
    { stdio: 'ignore', env: { ...process.env, ...screen.env } });
  t.after(() => child.kill());
  return waitFor(async () => {
    const active = await screen.activeWindow();
    return active !== 0 && active !== Number(readerWindow) ? active : null;
  }, { what: 'the other window to take the focus' });
}

// The client area of an X window as 8-bit RGB: { width, height, rgb }.
export async function captureWindow(screen, window) {
  const info = await screen.x11('xwininfo', ['-id', String(window)]);
  const width = Number(info.match(/Width: (\d+)/)[1]);
  const height = Number(info.match(/Height: (\d+)/)[1]);
  const rgb = await screen.x11('import', ['-window', String(window), '-depth', '8', 'rgb:-'],
    { encoding: 'buffer', maxBuffer: 64 << 20 });
  assert.equal(rgb.length, width * height * 3, 'a whole capture');
  return { width, height, rgb };
}

export const pixelAt = (image, x, y) => [...image.rgb.subarray((y * image.width + x) * 3, (y * image.width + x) * 3 + 3)];

// The largest difference of one colour channel between two neighbouring
// pixels (side by side or one above the other) with both inside `within`
// and neither inside `outside` ({ x, y, width, height } boxes; `within`
// defaults to the whole image). A text or an edge drawn sharp gives tens of
// levels; a plain or blurred surface one or two.
export function sharpestStep(image, { within, outside } = {}) {
  const box = within ?? { x: 0, y: 0, width: image.width, height: image.height };
  const inBox = (b, x, y) => b && x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height;
  const counts = (x, y) => inBox(box, x, y) && !inBox(outside, x, y);
  const { rgb, width } = image;
  let sharpest = 0;
  for (let y = box.y; y < box.y + box.height; y++) {
    for (let x = box.x; x < box.x + box.width; x++) {
      if (!counts(x, y)) continue;
      const at = (y * width + x) * 3;
      for (const [nx, ny] of [[x + 1, y], [x, y + 1]]) {
        if (!counts(nx, ny)) continue;
        const next = (ny * width + nx) * 3;
        for (let c = 0; c < 3; c++) sharpest = Math.max(sharpest, Math.abs(rgb[at + c] - rgb[next + c]));
      }
    }
  }
  return sharpest;
}

// The keyboard focus ring as drawn in the light scheme: the accent at 60 %
// over the toolbar, the screens' background or the popover.
const ringColour = ([r, g, b]) => Math.abs(r - 97) <= 12 && Math.abs(g - 170) <= 12 && b >= 240;

// How many pixels of the ring's colour lie 1 to 5 px outside a control's box
// ({ x, y, width, height }), where its ring is drawn (3 px, 2 px out): a
// few hundred around a ringed control, none around another.
export function ringAround(image, box) {
  let found = 0;
  for (let y = box.y - 5; y < box.y + box.height + 5; y++) {
    for (let x = box.x - 5; x < box.x + box.width + 5; x++) {
      const inside = x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
      if (inside || x < 0 || y < 0 || x >= image.width || y >= image.height) continue;
      if (ringColour(pixelAt(image, x, y))) found++;
    }
  }
  return found;
}

// The box of the pixels in the full accent colour within `within`: a
// screen's action button, an open info button's icon; with `letters`, of the
// pixels of letters drawn in the accent colour, blended at their edges.
export function accentBox(image, within, { letters = false } = {}) {
  const accent = letters ? ([r, g, b]) => b >= 200 && b - r >= 60 && b - g >= 20
    : ([r, g, b]) => r <= 8 && Math.abs(g - 122) <= 8 && b >= 247;
  let [left, top, right, bottom] = [Infinity, Infinity, -1, -1];
  for (let y = within.y; y < within.y + within.height; y++) {
    for (let x = within.x; x < within.x + within.width; x++) {
      if (!accent(pixelAt(image, x, y))) continue;
      [left, top, right, bottom] = [Math.min(left, x), Math.min(top, y), Math.max(right, x), Math.max(bottom, y)];
    }
  }
  return right < 0 ? null : { x: left, y: top, width: right - left + 1, height: bottom - top + 1 };
}

// The page buttons and the info button of the reading toolbar, from the
// window's width: the right-hand group ends 16 px from the edge.
export const toolbarButtons = (width) => ({
  next: { x: width - 90, y: 12, width: 32, height: 28 },
  info: { x: width - 48, y: 10, width: 32, height: 32 },
});
