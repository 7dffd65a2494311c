// Figures of the real reader under Xvfb, for one or more builds side by side:
// exec to the home screen against the engine's floor (webview_floor), exec to
// the first page on screen (seen in captures of the window) by page count,
// idle CPU of the reader's process tree
// while it reads (also from 3 s after a scroll or a page turn), its CPU while
// paging at one press a second, the tree's memory after some pages shown, and
// the time from another window's activation, or from minimising, to the veil
// on screen, under openbox and mutter. It prints figures only: nothing passes
// or fails on speed. Run it with scripts/bench-reader (--help for the
// options).
//
// Every run gets its own display, its own XDG_RUNTIME_DIR and XDG_DATA_HOME
// (no run hands its link to another run's reader) and, where it reads a
// document, its own fixture service on its own port. The builds are measured
// in turns, so that a busy machine weighs on all of them alike.

import { execFile, execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { exited, launchReader, processTable, processTree, reading, root, startDisplay, startService, waitFor }
  from '../../tests/e2e/harness.mjs';

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const token = 'bench-Reader_Doc01';
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

const usage = `usage: scripts/bench-reader [options] [BUILD_DIR[@NAME=VALUE...]...]

A build dir holds \`ombrelite\` and \`doc-service\`; the default is build/.
Each @NAME=VALUE after a build dir sets that variable in its reader's
environment (GTK_OVERLAY_SCROLLING=0, say), so that one build can be measured
under several settings in one run. The floors and the capture tools are
build/webview_floor, build/cover_watch and build/page_watch.

  --only LIST        some of startup,first,idle,paging,memory,cover
                     (default: all)
  --runs N           start-up runs of each program (default 7)
  --first-pages LIST page counts for the first page (default 12,1000,10000)
  --first-runs N     runs of each page count for the first page (default 3;
                     at 10000 pages and more 1)
  --timeout S        bound on one wait for the first page (default 240)
  --idle-window S    CPU sampling window (default 10)
  --drive-timeout S  bound on showing the pages of the memory figures
                     (default 120)
  --cover-runs N     readers started for the time to cover (default 3)
  --cover-samples N  coverings measured in each (default 5)`;

function options() {
  const { values, positionals } = parseArgs({
    allowPositionals: true,
    options: {
      only: { type: 'string', default: 'startup,first,idle,paging,memory,cover' },
      runs: { type: 'string', default: '7' },
      'first-pages': { type: 'string', default: '12,1000,10000' },
      'first-runs': { type: 'string' },
      timeout: { type: 'string', default: '240' },
      'idle-window': { type: 'string', default: '10' },
      'drive-timeout': { type: 'string', default: '120' },
      'cover-runs': { type: 'string', default: '3' },
      'cover-samples': { type: 'string', default: '5' },
      help: { type: 'boolean', default: false },
    },
  });
  if (values.help) {
    console.log(usage);
    process.exit(0);
  }
  const number = (name) => {
    const value = Number(values[name]);
    if (!Number.isInteger(value) || value < 1) throw new Error(`--${name} wants a whole number ≥ 1`);
    return value;
  };
  const only = new Set(values.only.split(','));
  for (const part of only) {
    if (!['startup', 'first', 'idle', 'paging', 'memory', 'cover'].includes(part)) throw new Error(`--only: unknown ${part}`);
  }
  const firstPages = values['first-pages'].split(',').map(Number);
  if (!firstPages.every((n) => Number.isInteger(n) && n >= 1)) {
    throw new Error('--first-pages wants whole numbers ≥ 1');
  }
  const builds = (positionals.length ? positionals : [join(root, 'build')]).map((label) => {
    const [dir, ...settings] = label.split('@');
    for (const program of ['ombrelite', 'doc-service']) {
      if (!existsSync(join(dir, program))) throw new Error(`${dir} holds no ${program}`);
    }
    const env = {};
    for (const setting of settings) {
      const equals = setting.indexOf('=');
      if (equals < 1) throw new Error(`${label}: @${setting} is not NAME=VALUE`);
      env[setting.slice(0, equals)] = setting.slice(equals + 1);
    }
    return { label, dir: resolve(dir), env };
  });
  return {
    builds,
    only,
    runs: number('runs'),
    firstPages,
    firstRuns: values['first-runs'] === undefined ? null : number('first-runs'),
    timeout: number('timeout') * 1000,
    idleWindow: number('idle-window') * 1000,
    driveTimeout: number('drive-timeout') * 1000,
    coverRuns: number('cover-runs'),
    coverSamples: number('cover-samples'),
  };
}

// ---------------------------------------------------------------------------
// Processes

// KiB of a process: its proportional share of the memory it maps (shared
// libraries split among every process mapping them, so other WebKit programs
// on the machine move it a little) and its private memory (its own alone).
// Where smaps_rollup is not readable: resident and anonymous resident sizes.
function memoryOf(pid) {
  const field = (text, name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return { proportional: field(text, 'Pss'), own: field(text, 'Private_Clean') + field(text, 'Private_Dirty'),
      names: ['PSS', 'private'] };
  } catch {
    // Falls back to the resident sizes.
  }
  try {
    const text = readFileSync(`/proc/${pid}/status`, 'utf8');
    return { proportional: field(text, 'VmRSS'), own: field(text, 'RssAnon'), names: ['RSS', 'anonymous'] };
  } catch {
    return { proportional: 0, own: 0, names: ['PSS', 'private'] };
  }
}

// Sums by command name, largest first: "WebKitWebProces 812, ombrelite 95".
function byName(values, unit) {
  const sums = new Map();
  for (const [comm, value] of values) sums.set(comm, (sums.get(comm) ?? 0) + value);
  return [...sums].sort((a, b) => b[1] - a[1]).filter(([, v]) => v > 0)
    .map(([comm, v]) => `${comm} ${unit(v)}`).join(', ');
}

// Ends a program we started and, by their ids, whatever of its tree outlives
// it.
async function end(child) {
  const tree = processTree(child.pid);
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  if (await Promise.race([exited(child).then(() => true), sleep(5000).then(() => false)]) === false) {
    child.kill('SIGKILL');
    await exited(child);
  }
  const stillOurs = () => {
    const now = processTable();
    return [...tree].filter(([pid, info]) => pid !== child.pid && now.get(pid)?.comm === info.comm);
  };
  const deadline = Date.now() + 5000;
  while (stillOurs().length && Date.now() < deadline) await sleep(50);
  for (const [pid] of stillOurs()) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // Ended meanwhile.
    }
  }
}

// ---------------------------------------------------------------------------
// One run: a display, maybe a service, one program

// Starts `program` on a fresh display (and, with `pages`, against a fresh
// service holding a document of that many pages), hands the run to `body`,
// and cleans everything up after it.
async function oneRun({ program, build, pages, windowManager }, body) {
  let screen = null;
  let service = null;
  let app = null;
  try {
    screen = await startDisplay({ windowManager });
    const args = [];
    if (pages !== undefined) {
      service = await startService([`token=${token},name=Banc d'essai,pages=${pages}`],
        { program: join(build.dir, 'doc-service') });
      args.push(`${service.origin}/v/${token}`);
    }
    app = launchReader(screen, args, { program, env: build?.env ?? {} });
    const { child } = app;
    const run = {
      pid: child.pid,
      status: app.status,
      statusText: app.statusText,
      // Milliseconds from exec until the status meets `predicate`, or null
      // after `timeout`. A program that ends or shows its error screen
      // meanwhile ends the benchmark.
      async until(predicate, timeout, interval = 5) {
        let found;
        try {
          found = await waitFor(() => {
            if (child.exitCode !== null || child.signalCode !== null) return 'ended';
            const now = app.status();
            if (now?.phase === 'error') return 'error';
            return now && predicate(now) && 'met';
          }, { timeout, interval, what: 'status' });
        } catch {
          return null;
        }
        if (found === 'ended') throw new Error(`${program} ended: ${app.stderr().trim().split('\n').pop()}`);
        if (found === 'error') throw new Error(`${program} shows its error screen`);
        return performance.now() - app.started;
      },
      started: app.started,
      screen,
      window: () => app.window(),
      key: async (name) => {
        await screen.x11('xdotool', ['key', name]);
      },
    };
    return await body(run);
  } finally {
    // The reader's whole tree, before its folders go.
    if (app) {
      await end(app.child);
      await app.stop();
    }
    await service?.stop();
    await screen?.stop();
  }
}

// ---------------------------------------------------------------------------
// Figures

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`;
const spread = (values, show) => (values.length > 1
  ? `${show(median(values))} (${show(Math.min(...values))}–${show(Math.max(...values))})`
  : show(values[0]));
const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;
// Turns the order of the programs by the round, so that none always goes first.
const turn = (list, round) => list.map((_, i) => list[(i + round) % list.length]);

async function startupFigures(opts) {
  const floor = join(root, 'build', 'webview_floor');
  if (!existsSync(floor)) throw new Error(`${floor} is missing: scripts/bench-reader builds it`);
  console.log(`\nStart-up: exec → home screen shown; floor: ${floor} (a WebKitGTK window`);
  console.log(`loading a page from a custom scheme); ${opts.runs} rounds after one warm-up round,`);
  console.log('each round runs every program once; ratio = reader / floor of the same round');
  const programs = [{ label: 'floor', program: floor }, ...opts.builds.map((build) =>
    ({ label: build.label, program: join(build.dir, 'ombrelite'), build }))];
  const times = new Map(programs.map((p) => [p.label, []]));
  const ratios = new Map(programs.map((p) => [p.label, []]));
  for (let round = 0; round <= opts.runs; round++) {
    const thisRound = new Map();
    for (const p of turn(programs, round)) {
      const ms = await oneRun({ program: p.program, build: p.build },
        (run) => run.until((s) => s.phase === 'home', 60000));
      if (ms === null) throw new Error(`${p.label}: no home screen within 60 s`);
      thisRound.set(p.label, ms);
    }
    if (round === 0) continue;
    for (const p of programs) {
      times.get(p.label).push(thisRound.get(p.label));
      ratios.get(p.label).push(thisRound.get(p.label) / thisRound.get('floor'));
    }
  }
  for (const p of programs) {
    const line = `  ${p.label.padEnd(28)} ${spread(times.get(p.label), seconds)}`;
    console.log(p.label === 'floor' ? line
      : `${line}   ratio ${spread(ratios.get(p.label), (r) => r.toFixed(2))}`);
  }
}

// Milliseconds from exec until a capture of the reader's window shows the
// page's colours, or null after `timeout`. The status file says a page is
// shown before the page reaches the screen, by how much depends on how the
// build draws: the captures are the measure, the status only guards the run
// (a reader that ends or shows its error screen ends the benchmark).
async function firstPageOnScreen(run, timeout) {
  const watch = join(root, 'build', 'page_watch');
  const window = await run.window();
  const left = Math.max(0, timeout - (performance.now() - run.started));
  const watched = new Promise((done, fail) => execFile(watch, [window, String(Math.round(left))],
    { env: { ...process.env, ...run.screen.env }, encoding: 'utf8' },
    (error, stdout) => (error ? fail(error) : done(JSON.parse(stdout).shown_ms))));
  const [shownMs] = await Promise.all([watched, run.until(reading, timeout)]);
  if (shownMs === null) return null;
  // page_watch tells the monotonic clock, as process.hrtime does.
  const sinceOrigin = shownMs - (Number(process.hrtime.bigint()) / 1e6 - performance.now());
  return sinceOrigin - run.started;
}

async function firstPageFigures(opts) {
  const counts = opts.firstPages;
  const runsOf = (pages) => opts.firstRuns ?? (pages >= 10000 ? 1 : 3);
  const watch = join(root, 'build', 'page_watch');
  if (!existsSync(watch)) throw new Error(`${watch} is missing: scripts/bench-reader builds it`);
  console.log('\nFirst page: exec (with the link) → first capture of the reader window showing');
  console.log('the page\'s colours (page_watch, a capture every 10 ms); median (min–max); a wait');
  console.log(`is bounded by ${opts.timeout / 1000} s`);
  const results = new Map();
  const key = (build, pages) => `${build.label}\n${pages}`;
  for (const build of opts.builds) for (const pages of counts) results.set(key(build, pages), []);
  const rounds = Math.max(...counts.map(runsOf));
  for (let round = 0; round < rounds; round++) {
    for (const pages of counts) {
      if (round >= runsOf(pages)) continue;
      for (const build of turn(opts.builds, round)) {
        const seen = results.get(key(build, pages));
        // A build that ran out of time once is not waited for again.
        if (seen.includes(null)) continue;
        seen.push(await oneRun({ program: join(build.dir, 'ombrelite'), build, pages },
          (run) => firstPageOnScreen(run, opts.timeout)));
      }
    }
  }
  console.log(`  ${'pages'.padEnd(8)}${opts.builds.map((b) => b.label.padEnd(34)).join('')}`);
  for (const pages of counts) {
    const cells = opts.builds.map((build) => {
      const seen = results.get(key(build, pages));
      return (seen.includes(null) ? `timed out after ${opts.timeout / 1000} s`
        : spread(seen, seconds)).padEnd(34);
    });
    console.log(`  ${String(pages).padEnd(8)}${cells.join('')}`);
  }
}

// Waits until the status has not changed for `quiet` ms (pages still
// arriving change it), at most `bound` ms.
async function settle(run, quiet = 3000, bound = 30000) {
  const deadline = Date.now() + bound;
  let last = run.statusText();
  let since = Date.now();
  while (Date.now() - since < quiet && Date.now() < deadline) {
    await sleep(100);
    const now = run.statusText();
    if (now !== last) {
      last = now;
      since = Date.now();
    }
  }
}

// CPU of the reader's process tree while `during` runs, as a line: the total
// in % of one core, then by process name.
async function cpuWhile(run, during) {
  const before = processTree(run.pid);
  const start = performance.now();
  await during();
  const after = processTree(run.pid);
  const elapsed = (performance.now() - start) / 1000;
  // Processes that came or went inside the window count for their part in it.
  const used = [...after].map(([pid, info]) =>
    [info.comm, info.ticks - (before.get(pid)?.ticks ?? 0)]);
  const percent = (ticks) => `${((100 * ticks) / ticksPerSecond / elapsed).toFixed(1)} %`;
  const total = used.reduce((sum, [, ticks]) => sum + ticks, 0);
  // A covered document is not the reading view these figures are about.
  const covered = run.status().covered ? '  [covered: the window lost the focus]' : '';
  return `${percent(total).padStart(8)}   (${byName(used, percent) || 'nothing'})${covered}`;
}

// The wheel over the page list, `clicks` notches down (button 5) or up (4).
async function wheel(run, clicks, button = 5) {
  const window = await run.window();
  await run.screen.x11('xdotool', ['mousemove', '--window', window, '440', '400']);
  for (let i = 0; i < clicks; i++) await run.screen.x11('xdotool', ['click', String(button)]);
}

async function idleFigures(opts) {
  const measured = opts.idleWindow / 1000;
  console.log(`\nIdle CPU: reading view, no input; the reader's process tree over ${measured} s`);
  console.log('(% of one core, from /proc utime+stime): "still" once the status has been still');
  console.log('for 3 s; "scroll" and "page turn" from 3 s after five notches of the wheel or');
  console.log('one press of the right-arrow key, the status still before them');
  const kinds = [
    ['still', async () => {}],
    ['scroll', (run) => wheel(run, 5)],
    ['page turn', (run) => run.key('Right')],
  ];
  for (const pages of [12, 1000]) {
    for (const build of opts.builds) {
      const lines = await oneRun({ program: join(build.dir, 'ombrelite'), build, pages }, async (run) => {
        if (await run.until(reading, opts.timeout) === null) {
          return [`timed out after ${opts.timeout / 1000} s before the first page`];
        }
        await settle(run);
        const out = [];
        for (const [kind, act] of kinds) {
          await act(run);
          if (kind !== 'still') await sleep(3000);
          out.push(`${kind.padEnd(10)}${await cpuWhile(run, () => sleep(opts.idleWindow))}`);
          await settle(run);
        }
        return out;
      });
      for (const line of lines) console.log(`  ${String(pages).padStart(5)} pages  ${build.label.padEnd(28)} ${line}`);
    }
  }
}

async function pagingFigures(opts) {
  const pages = 300;
  const presses = 20;
  console.log(`\nPaging CPU: the right-arrow key pressed once a second, ${presses} times, from page 1 of`);
  console.log(`a ${pages}-page document; the reader's process tree over those ${presses} s (% of one core)`);
  for (const build of opts.builds) {
    const line = await oneRun({ program: join(build.dir, 'ombrelite'), build, pages }, async (run) => {
      if (await run.until(reading, opts.timeout) === null) {
        return `timed out after ${opts.timeout / 1000} s before the first page`;
      }
      await settle(run);
      const cpu = await cpuWhile(run, async () => {
        const start = performance.now();
        for (let i = 1; i <= presses; i++) {
          await run.key('Right');
          await sleep(Math.max(0, start + i * 1000 - performance.now()));
        }
      });
      return `${cpu}  [page ${run.status().currentPage}]`;
    });
    console.log(`  ${build.label.padEnd(28)} ${line}`);
  }
}

async function memoryFigures(opts) {
  const pages = 300;
  const targets = [10, 100, 300];
  console.log(`\nMemory: PSS and private memory summed over the reader's process tree after N pages`);
  console.log(`shown of a ${pages}-page document, moving by the right-arrow key (next page); measured`);
  console.log(`once the status has been still for 3 s; showing the pages is bounded by ${opts.driveTimeout / 1000} s`);
  for (const build of opts.builds) {
    await oneRun({ program: join(build.dir, 'ombrelite'), build, pages }, async (run) => {
      if (await run.until(reading, opts.timeout) === null) {
        console.log(`  ${build.label}: timed out after ${opts.timeout / 1000} s before the first page`);
        return;
      }
      const deadline = Date.now() + opts.driveTimeout;
      for (const target of targets) {
        let shown = run.status().pagesShown;
        while (shown < target && Date.now() < deadline) {
          const before = run.status();
          if (before.currentPage >= before.totalPages) break;
          await run.key('Right');
          // One press moves one page; a press the page missed is repeated.
          await run.until((s) => s.currentPage > before.currentPage,
            Math.min(5000, Math.max(0, deadline - Date.now())), 10);
          shown = run.status().pagesShown;
        }
        await settle(run);
        const tree = processTree(run.pid);
        const memory = [...tree].map(([pid, info]) => [info.comm, memoryOf(pid)]);
        const sum = (key) => memory.reduce((total, [, m]) => total + m[key], 0);
        const [propName, ownName] = memory[0]?.[1].names ?? ['PSS', 'private'];
        shown = run.status().pagesShown;
        const reached = shown >= target ? '' : ` (reached ${shown} pages in ${opts.driveTimeout / 1000} s)`;
        console.log(`  ${build.label.padEnd(28)} ${String(target).padStart(4)} pages  ` +
          `${propName} ${mib(sum('proportional')).padStart(9)}, ${ownName} ${mib(sum('own')).padStart(9)}   ` +
          `(${propName}: ${byName(memory.map(([c, m]) => [c, m.proportional]), mib)})${reached}`);
        if (shown < target) break;
      }
    });
  }
}

// Time to cover, under openbox and under mutter (which keeps a minimised
// window mapped, its pixels readable). The reader reads a 12-page document
// with the focus; cover_watch activates another window, or minimises the
// reader, then captures the reader's window until one capture shows the veil
// (no sharp step in its top and bottom 120 rows, where the covering's card
// never lies). Its floor is the same path with nothing to draw: the change
// (the focus lost, or the window manager's minimised state) to the end of
// the first capture begun after it.
const coverWays = [
  { name: 'focus', label: 'another window activated', args: (other) => [other] },
  { name: 'minimise', label: 'minimised', args: () => ['iconify'] },
];

async function coverFigures(opts) {
  const watch = join(root, 'build', 'cover_watch');
  if (!existsSync(watch)) throw new Error(`${watch} is missing: scripts/bench-reader builds it`);
  console.log('\nTime to cover: the change (the X focus lost to another window activated, or the');
  console.log("window manager's minimised state) → first capture of the reader window showing the");
  console.log('veil; floor: the change → end of the first capture begun after it;');
  console.log(`${opts.coverRuns} readers × ${opts.coverSamples} coverings of each way, median (min–max);`);
  console.log('ratio = cover / floor of the same covering');
  const key = (wm, way, build) => `${wm}\n${way}\n${build.label}`;
  const results = new Map();
  for (const wm of ['openbox', 'mutter']) {
    for (const way of coverWays) {
      for (const build of opts.builds) {
        results.set(key(wm, way.name, build), { cover: [], floor: [], ratio: [], missed: 0, unmapped: 0 });
      }
    }
  }
  for (let round = 0; round < opts.coverRuns; round++) {
    for (const wm of ['openbox', 'mutter']) {
      for (const build of turn(opts.builds, round)) {
        await oneRun({ program: join(build.dir, 'ombrelite'), build, pages: 12, windowManager: wm }, async (run) => {
          const watching = (args) => new Promise((done, fail) => execFile(watch, args.map(String),
            { env: { ...process.env, ...run.screen.env }, encoding: 'utf8' },
            (error, stdout) => (error ? fail(error) : done(JSON.parse(stdout)))));
          if (await run.until(reading, opts.timeout) === null) throw new Error(`${build.label}: no first page`);
          const window = Number(await run.window());
          const other = spawn('xmessage', ['-geometry', '+0+0', 'ailleurs'],
            { stdio: 'ignore', env: { ...process.env, ...run.screen.env } });
          try {
            const otherId = await waitFor(async () => {
              const active = await run.screen.activeWindow();
              return active !== 0 && active !== window ? active : null;
            }, { what: 'the other window to take the focus' });
            for (let sample = 0; sample < opts.coverSamples; sample++) {
              for (const way of coverWays) {
                const seen = results.get(key(wm, way.name, build));
                await run.screen.x11('xdotool', ['windowactivate', String(window)]);
                if (await run.until((s) => s.focused && !s.covered, 10000) === null) {
                  throw new Error(`${build.label}: the reader did not come back uncovered`);
                }
                // The document back on screen, drawn sharp, then still for a second.
                await waitFor(async () => (await watching([window])).steps_before > 4,
                  { timeout: 10000, what: 'the document on screen again' });
                await settle(run, 1000);
                const out = await watching([window, ...way.args(otherId)]);
                if (out.steps_before <= 4) throw new Error(`${build.label}: the bands are smooth before covering`);
                if (out.unmapped) {
                  seen.unmapped++;
                  continue;
                }
                if (out.cover_ms === null || out.floor_ms === null) {
                  seen.missed++;
                  continue;
                }
                seen.cover.push(out.cover_ms);
                seen.floor.push(out.floor_ms);
                seen.ratio.push(out.cover_ms / out.floor_ms);
              }
            }
          } finally {
            other.kill();
            await exited(other);
          }
        });
      }
    }
  }
  const ms = (value) => `${value.toFixed(0)} ms`;
  for (const wm of ['openbox', 'mutter']) {
    for (const way of coverWays) {
      console.log(`  ${wm}, ${way.label}:`);
      for (const build of opts.builds) {
        const { cover, floor, ratio, missed, unmapped } = results.get(key(wm, way.name, build));
        const line = `    ${build.label.padEnd(26)} `;
        if (unmapped && !cover.length && !missed) {
          console.log(`${line}the window manager unmapped the window: no pixels left to capture`);
        } else if (!cover.length) {
          console.log(`${line}no capture showed the veil within 3 s`);
        } else {
          const notes = [missed && `${missed} never covered`, unmapped && `${unmapped} unmapped`].filter(Boolean);
          console.log(`${line}${spread(cover, ms)}   floor ${spread(floor, ms)}` +
            `   ratio ${spread(ratio, (r) => r.toFixed(1))}${notes.length ? `   (${notes.join(', ')})` : ''}`);
        }
      }
    }
  }
}

let opts;
try {
  opts = options();
} catch (error) {
  console.error(`bench-reader: ${error.message}\n\n${usage}`);
  process.exit(2);
}
console.log(`Builds: ${opts.builds.map((b) => b.label).join(', ')}`);
if (opts.only.has('startup')) await startupFigures(opts);
if (opts.only.has('first')) await firstPageFigures(opts);
if (opts.only.has('idle')) await idleFigures(opts);
if (opts.only.has('paging')) await pagingFigures(opts);
if (opts.only.has('memory')) await memoryFigures(opts);
if (opts.only.has('cover')) await coverFigures(opts);
