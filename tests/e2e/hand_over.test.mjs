// A second launch of the real reader while one runs: it hands its command
// line over and ends with status 0 before any set-up of its own; the running
// reader opens the handed-over document, or only brings its window forward
// when no document link came with it.

import assert from 'node:assert/strict';
import {execFile, spawn} from 'node:child_process';
import {existsSync, mkdtempSync, readdirSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {after, before, test} from 'node:test';

import {launchReader, reader, startDisplay, startService, waitFor} from './harness.mjs';

const first = {
  token: 'e2e-HandOver_Doc01',
  name: 'Note de service'
};
const second = {
  token: 'e2e-HandOver_Doc02',
  name: 'Procès-verbal'
};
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

// A later launch in the running reader's runtime folder, with a data folder
// and status file of its own: neither may be written, since a launch that
// hands over runs no set-up.
async function launchAgain(app, args) {
  const dataHome = mkdtempSync(join(tmpdir(), 'ombrelite-e2e-second-'));
  const statusFile = join(dataHome, 'status.json');
  const child = spawn(reader, args, {
    cwd: tmpdir(),
    stdio: ['ignore', 'ignore', 'pipe'],
    env: {
      ...process.env,
      ...screen.env,
      XDG_RUNTIME_DIR: app.dataHome,
      XDG_DATA_HOME: dataHome,
      OMBRELITE_STATUS_FILE: statusFile
    },
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const [code, signal] = await new Promise((resolve) => child.once('exit', (...r) => resolve(r)));
  assert.equal(signal, null, stderr);
  assert.equal(code, 0, stderr);
  assert.equal(stderr, '');
  assert.deepEqual(readdirSync(dataHome), [], 'the second launch wrote no data and no status');
  rmSync(dataHome, {recursive: true, force: true});
}

function xprop(window, property) {
  return new Promise((resolve, reject) => {
    execFile(
        'xprop', ['-id', window, property], {env: {...process.env, ...screen.env}},
        (error, stdout) => (error ? reject(error) : resolve(stdout)));
  });
}

const opens = async (token) =>
    (await service.requests()).filter((r) => r.path === `/api/view/${token}/open`).length;

async function reads(app, doc) {
  await waitFor(
      async () => (await app.title()) === `${doc.name} — Ombrelite`,
      {what: `the title of ${doc.name}`});
  await app.waitForStatus((s) => s.phase === 'reading' && s.pagesShown >= 1, `reading ${doc.name}`);
}

async function closesWithStatusZero(app) {
  await app.close();
  const {code, signal} = await app.exit;
  assert.equal(signal, null, app.stderr());
  assert.equal(code, 0, app.stderr());
}

test('a second launch with a link hands it to the running reader, which opens it', async (t) => {
  const app = launchReader(screen, []);
  t.after(() => app.stop());
  await app.waitForStatus((s) => s.phase === 'home', 'home');
  assert.equal(await app.title(), 'Ombrelite');

  // From the home screen: the first link after the program path is taken.
  await launchAgain(
      app,
      ['--unrelated', `${service.origin}/v/${first.token}`, `${service.origin}/v/${second.token}`]);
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
  const hidden = async () =>
      (await xprop(window, '_NET_WM_STATE')).includes('_NET_WM_STATE_HIDDEN');

  await new Promise(
      (resolve, reject) => execFile(
          'xdotool', ['windowminimize', window], {env: {...process.env, ...screen.env}},
          (error) => (error ? reject(error) : resolve())));
  await waitFor(hidden, {what: 'the window to be minimised'});
  await app.waitForStatus((s) => s.covered === true, 'covered while minimised');
  const opened = [await opens(first.token), await opens(second.token)];

  await launchAgain(app, ['--unrelated', 'not a link', `${service.origin}/x/${second.token}`]);
  await waitFor(async () => !(await hidden()), {what: 'the window to come back'});
  await app.waitForStatus((s) => s.phase === 'reading' && s.covered === false, 'uncovered');
  assert.equal(await app.title(), `${first.name} — Ombrelite`);
  assert.deepEqual([await opens(first.token), await opens(second.token)], opened);
  assert.ok(existsSync(app.statusFile));

  await closesWithStatusZero(app);
});
