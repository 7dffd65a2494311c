// The reader as a desktop gets it: `cmake --install` into a scratch prefix,
// its desktop entry registered the way a package's triggers do, and an
// ombrelite:// link given to xdg-open that opens the document under Xvfb;
// then the Debian package that cpack makes of the same files.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildDir, startDisplay, startService, waitFor, reading } from '../e2e/harness.mjs';

const exec = promisify(execFile);
const identifier = 'app.ombrelite.desktop';
const entryPath = `share/applications/${identifier}.desktop`;
const metainfoPath = `share/metainfo/${identifier}.metainfo.xml`;
// Every installed file, relative to the prefix, with the pixel size of each
// PNG icon: the theme's "@2" folder holds the double-size image.
const pngIcons = {
  [`share/icons/hicolor/32x32/apps/${identifier}.png`]: 32,
  [`share/icons/hicolor/128x128/apps/${identifier}.png`]: 128,
  [`share/icons/hicolor/128x128@2/apps/${identifier}.png`]: 256,
};
const copyrightPath = 'share/doc/ombrelite-desktop/copyright';
const installed = [
  'bin/ombrelite',
  copyrightPath,
  'share/doc/ombrelite-desktop/changelog.gz',
  'share/man/man1/ombrelite.1.gz',
  entryPath,
  ...Object.keys(pngIcons),
  `share/icons/hicolor/scalable/apps/${identifier}.svg`,
  metainfoPath,
].sort();

let work;
let prefix;

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'ombrelite-install-'));
  prefix = join(work, 'prefix');
  await exec('cmake', ['--install', buildDir, '--prefix', prefix]);
});

after(() => rmSync(work, { recursive: true, force: true }));

function filesUnder(dir) {
  return readdirSync(dir, { recursive: true })
    .filter((path) => statSync(join(dir, path)).isFile())
    .sort();
}

// The keys of a desktop entry's main group.
function entryKeys(text) {
  const keys = new Map();
  let group = null;
  for (const line of text.split('\n')) {
    const header = line.match(/^\[(.*)\]$/);
    if (header) group = header[1];
    else if (group === 'Desktop Entry' && line.includes('=')) {
      const at = line.indexOf('=');
      keys.set(line.slice(0, at), line.slice(at + 1));
    }
  }
  return keys;
}

test('cmake --install puts the program, a valid desktop entry, the icons and valid metainfo where a desktop looks for them', async () => {
  assert.deepEqual(filesUnder(prefix), installed);
  assert.ok(statSync(join(prefix, 'bin/ombrelite')).mode & 0o111, 'the program is executable');
  for (const [path, size] of Object.entries(pngIcons)) {
    const png = readFileSync(join(prefix, path));
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [size, size], path);
  }

  // Both exit non-zero on an error in the file.
  await exec('desktop-file-validate', [join(prefix, entryPath)]);
  await exec('appstreamcli', ['validate', '--no-net', join(prefix, metainfoPath)]);

  const keys = entryKeys(readFileSync(join(prefix, entryPath), 'utf8'));
  assert.equal(keys.get('Type'), 'Application');
  assert.equal(keys.get('Exec'), 'ombrelite %u');
  assert.equal(keys.get('MimeType'), 'x-scheme-handler/ombrelite;');
  assert.equal(keys.get('Icon'), identifier);
  // Launchers then give the reader the token that lets a running one come forward.
  assert.equal(keys.get('StartupNotify'), 'true');
  assert.equal(keys.get('Name'), 'Ombrelite');
  assert.equal(keys.get('GenericName[fr]'), 'Lecteur de documents protégés');
  assert.ok(keys.get('GenericName') && keys.get('Comment') && keys.get('Comment[fr]'));
});

test('an ombrelite:// link given to xdg-open opens the document in the installed reader', async (t) => {
  const token = 'install-Guide_01';
  const screen = await startDisplay();
  t.after(() => screen.stop());
  const service = await startService([`token=${token},name=Guide,pages=2`]);
  t.after(() => service.stop());

  // A session of the test's own: nothing of the machine's desktop or of the
  // user's choices of handlers takes part.
  const home = join(work, 'home');
  const dirs = {};
  for (const dir of ['data', 'config', 'config-dirs', 'runtime']) {
    dirs[dir] = join(home, dir);
    mkdirSync(dirs[dir], { recursive: true, mode: 0o700 });
  }
  const statusFile = join(home, 'status.json');
  const env = {
    PATH: `${join(prefix, 'bin')}:${process.env.PATH}`,
    HOME: home,
    DISPLAY: screen.display,
    XDG_RUNTIME_DIR: dirs.runtime,
    XDG_DATA_HOME: dirs.data,
    XDG_DATA_DIRS: join(prefix, 'share'),
    XDG_CONFIG_HOME: dirs.config,
    XDG_CONFIG_DIRS: dirs['config-dirs'],
    OMBRELITE_STATUS_FILE: statusFile,
  };

  // What Debian's desktop-file-utils trigger does for the system's entries.
  await exec('update-desktop-database', [join(prefix, 'share', 'applications')]);
  const { stdout: handler } = await exec('xdg-mime', ['query', 'default', 'x-scheme-handler/ombrelite'], { env });
  assert.equal(handler.trim(), `${identifier}.desktop`);

  // xdg-open waits for the program it starts; its own group holds both.
  const opener = spawn('xdg-open', [`ombrelite://127.0.0.1:${service.port}/v/${token}`],
    { env, detached: true, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  opener.stderr.on('data', (chunk) => { stderr += chunk; });
  const ended = new Promise((resolve) => opener.once('exit', (code, signal) => resolve({ code, signal })));
  t.after(() => {
    if (opener.exitCode === null && opener.signalCode === null) process.kill(-opener.pid, 'SIGKILL');
  });

  const statusText = () => (existsSync(statusFile) ? readFileSync(statusFile, 'utf8') : '');
  await waitFor(() => {
    const text = statusText();
    if (!text) return false;
    return reading(JSON.parse(text));
  }, { what: () => `the reading view (status: ${statusText()}, xdg-open: ${stderr})` });

  // Docks group the window with its entry by the window's WM_CLASS (its app
  // id on Wayland): the entry's name, and its StartupWMClass. GDK gives the
  // class the instance's name with its first letter in capitals.
  const windows = await screen.x11('wmctrl', ['-l']);
  const lines = windows.trim().split('\n');
  assert.equal(lines.length, 1, windows);
  const [window] = lines[0].split(/\s+/);
  const wmClass = (await screen.x11('xprop', ['-id', window, 'WM_CLASS'])).match(/= "([^"]*)", "([^"]*)"/);
  assert.ok(wmClass, 'the window has a WM_CLASS');
  const [, instance, windowClass] = wmClass;
  const keys = entryKeys(readFileSync(join(prefix, entryPath), 'utf8'));
  assert.equal(`${instance}.desktop`, entryPath.split('/').pop());
  assert.equal(instance, keys.get('StartupWMClass'));
  assert.equal(windowClass.toLowerCase(), instance.toLowerCase());

  // The program registered no handler of its own.
  assert.ok(!existsSync(join(dirs.data, 'applications')));
  assert.ok(!existsSync(join(dirs.config, 'mimeapps.list')));

  await screen.x11('wmctrl', ['-i', '-c', window]);
  assert.deepEqual(await ended, { code: 0, signal: null }, stderr);
});

test('cpack makes a Debian package of the same files that depends on the libraries the program links', async () => {
  const out = join(work, 'deb');
  await exec('cpack', ['-G', 'DEB', '--config', join(buildDir, 'CPackConfig.cmake'), '-B', out]);
  const debs = readdirSync(out).filter((file) => file.endsWith('.deb'));
  assert.equal(debs.length, 1, debs.join(', '));
  const deb = join(out, debs[0]);

  const { stdout: listing } = await exec('dpkg-deb', ['-c', deb]);
  const files = listing.trim().split('\n').map((line) => line.split(/\s+/).pop())
    .filter((path) => !path.endsWith('/'));
  assert.deepEqual(files.sort(), installed.map((path) => `./usr/${path}`));

  // The data files are those that cmake --install puts; the program is the
  // same, stripped.
  const unpacked = join(out, 'root');
  await exec('dpkg-deb', ['-x', deb, unpacked]);
  for (const path of installed.filter((p) => p !== 'bin/ombrelite')) {
    assert.ok(readFileSync(join(unpacked, 'usr', path)).equals(readFileSync(join(prefix, path))), path);
  }
  const program = join(unpacked, 'usr/bin/ombrelite');
  assert.ok(statSync(program).mode & 0o111);
  assert.equal(readFileSync(program).subarray(0, 4).toString('latin1'), '\x7fELF');

  const { stdout: depends } = await exec('dpkg-deb', ['-f', deb, 'Depends']);
  // Debian 13 renamed some libraries for 64-bit time ("t64").
  for (const library of ['libc6', 'libgtk-3-0', 'libwebkit2gtk-4.1-0', 'libcurl4']) {
    assert.match(depends, new RegExp(`(^|, )${library.replaceAll('.', '\\.')}(t64)? \\(>= `), depends);
  }
  const { stdout: maintainer } = await exec('dpkg-deb', ['-f', deb, 'Maintainer']);
  assert.match(maintainer.trim(), /^[^<>]+ <[^<>@\s]+@[^<>@\s]+>$/);
  const { stdout: homepage } = await exec('dpkg-deb', ['-f', deb, 'Homepage']);
  assert.match(homepage.trim(), /^https?:\/\/\S+$/);
  // apt resolves those dependencies here: it would install the package.
  await exec('apt-get', ['install', '--simulate', '--no-install-recommends', deb]);
});

test('the package tells the licences of the program and of what it carries', () => {
  const text = readFileSync(join(prefix, copyrightPath), 'utf8');
  const [header, ...paragraphs] = text.trim().split(/\n\n+/);
  assert.match(header, /^Format: https:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\/1\.0\/$/m);
  const field = (paragraph, name) => paragraph.match(new RegExp(`^${name}: (.*)$`, 'm'))?.[1];
  const licences = new Map();
  for (const paragraph of paragraphs) {
    const files = field(paragraph, 'Files');
    assert.ok(files && field(paragraph, 'Copyright'), paragraph);
    licences.set(files, field(paragraph, 'License'));
  }
  assert.ok(licences.has('*'), 'a paragraph for the project\'s own files');
  // The compiled-in trust roots (Mozilla's list) and the JSON library.
  assert.deepEqual([...new Set(licences.values())].filter((l) => l !== licences.get('*')).sort(),
    ['Expat', 'MPL-2.0']);
});

// What Debian's hardening checks look for in the installed program: full RELRO,
// a position-independent executable, the stack protector and fortified calls.
test('the installed program is built with Debian\'s hardening', async () => {
  const program = join(prefix, 'bin/ombrelite');
  const { stdout: header } = await exec('readelf', ['--file-header', program]);
  assert.match(header, /Type:\s+DYN/, 'a position-independent executable');
  const { stdout: segments } = await exec('readelf', ['--program-headers', program]);
  assert.match(segments, /GNU_RELRO/);
  const { stdout: dynamic } = await exec('readelf', ['--dynamic', program]);
  assert.match(dynamic, /\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\)\s+Flags:.*\bNOW\b/, 'bound at load: full RELRO');
  assert.match(dynamic, /\(FLAGS_1\)\s+Flags:.*\bPIE\b/);
  const { stdout: symbols } = await exec('readelf', ['--dyn-syms', '--wide', program], { maxBuffer: 1 << 24 });
  assert.match(symbols, /\b__stack_chk_fail\b/);
  assert.match(symbols, /\b__\w+_chk\b/, 'fortified libc calls');
});
