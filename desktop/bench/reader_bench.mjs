// Figures of the real reader under Xvfb, for one or more builds side by side:
// exec to the home screen against the engine's floor (webview_floor), exec to
// the first page shown by page count, idle CPU of the reader's process tree
// while it reads, and the tree's memory after some pages shown. It prints
// figures only: nothing passes or fails on speed. Run it with
// scripts/bench-reader (--help for the options).
//
// Every run gets its own display, its own XDG_RUNTIME_DIR and XDG_DATA_HOME
// (no run hands its link to another run's reader) and, where it reads a
// document, its own fixture service on its own port. The builds are measured
// in turns, so that a busy machine weighs on all of them alike.

import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { exited, launchReader, processTable, processTree, reading, root, startDisplay, startService, waitFor }
  from '../../tests/e2e/harness.mjs';

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const token = 'bench-Reader_Doc01';
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

const usage = `usage: scripts/bench-reader [options] [BUILD_DIR...]

A build dir holds \`ombrelite\` and \`doc-service\`; the default is build/.
The floor is build/webview_floor.

  --only LIST        some of startup,first,idle,memory (default: all)
  --runs N           start-up runs of each program (default 7)
  --first-pages LIST page counts for the first page (default 10,1000,10000)
  --first-runs N     runs of each page count for the first page (default 3;
                     at 10000 pages and more 1)
  --timeout S        bound on one wait for the first page (default 240)
  --idle-window S    CPU sampling window (default 10)
  --drive-timeout S  bound on showing the pages of the memory figures
                     (default 120)`;

function options() {
  const { values, positionals } = parseArgs({
    allowPositionals: true,
    options: {
      only: { type: 'string', default: 'startup,first,idle,memory' },
      runs: { type: 'string', default: '7' },
      'first-pages': { type: 'string', default: '10,1000,10000' },
      'first-runs': { type: 'string' },
      timeout: { type: 'string', default: '240' },
      'idle-window': { type: 'string', default: '10' },
      'drive-timeout': { type: 'string', default: '120' },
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
    if (!['startup', 'first', 'idle', 'memory'].includes(part)) throw new Error(`--only: unknown ${part}`);
  }
  const firstPages = values['first-pages'].split(',').map(Number);
  if (!firstPages.every((n) => Number.isInteger(n) && n >= 1)) {
    throw new Error('--first-pages wants whole numbers ≥ 1');
  }
  const builds = (positionals.length ? positionals : [join(root, 'build')]).map((dir) => {
    for (const program of ['ombrelite', 'doc-service']) {
      if (!existsSync(join(dir, program))) throw new Error(`${dir} holds no ${program}`);
    }
    return { label: dir, dir: resolve(dir) };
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
async function oneRun({ program, build, pages }, body) {
  let screen = null;
  let service = null;
  let app = null;
  try {
    screen = await startDisplay();
    const args = [];
    if (pages !== undefined) {
      service = await startService([`token=${token},name=Banc d'essai,pages=${pages}`],
        { program: join(build.dir, 'doc-service') });
      args.push(`${service.origin}/v/${token}`);
    }
    app = launchReader(screen, args, { program });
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
    ({ label: build.label, program: join(build.dir, 'ombrelite') }))];
  const times = new Map(programs.map((p) => [p.label, []]));
  const ratios = new Map(programs.map((p) => [p.label, []]));
  for (let round = 0; round <= opts.runs; round++) {
    const thisRound = new Map();
    for (const p of turn(programs, round)) {
      const ms = await oneRun({ program: p.program },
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

async function firstPageFigures(opts) {
  const counts = opts.firstPages;
  const runsOf = (pages) => opts.firstRuns ?? (pages >= 10000 ? 1 : 3);
  console.log('\nFirst page: exec (with the link) → first page shown (status "reading",');
  console.log(`pagesShown ≥ 1); median (min–max); a wait is bounded by ${opts.timeout / 1000} s`);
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
          (run) => run.until(reading, opts.timeout)));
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

async function idleFigures(opts) {
  console.log(`\nIdle CPU: reading view, no input; the reader's process tree over ${opts.idleWindow / 1000} s`);
  console.log('once the status has been still for 3 s (% of one core, from /proc utime+stime)');
  for (const pages of [10, 1000]) {
    for (const build of opts.builds) {
      const line = await oneRun({ program: join(build.dir, 'ombrelite'), build, pages }, async (run) => {
        if (await run.until(reading, opts.timeout) === null) {
          return `timed out after ${opts.timeout / 1000} s before the first page`;
        }
        await settle(run);
        const before = processTree(run.pid);
        const start = performance.now();
        await sleep(opts.idleWindow);
        const after = processTree(run.pid);
        const elapsed = (performance.now() - start) / 1000;
        // Processes that came or went inside the window count for their part in it.
        const used = [...after].map(([pid, info]) =>
          [info.comm, info.ticks - (before.get(pid)?.ticks ?? 0)]);
        const percent = (ticks) => `${((100 * ticks) / ticksPerSecond / elapsed).toFixed(1)} %`;
        const total = used.reduce((sum, [, ticks]) => sum + ticks, 0);
        // A covered document is not the reading view this figure is about.
        const covered = run.status().covered ? '  [covered: the window lost the focus]' : '';
        return `${percent(total).padStart(8)}   (${byName(used, percent) || 'nothing'})${covered}`;
      });
      console.log(`  ${String(pages).padStart(5)} pages  ${build.label.padEnd(28)} ${line}`);
    }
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
if (opts.only.has('memory')) await memoryFigures(opts);
