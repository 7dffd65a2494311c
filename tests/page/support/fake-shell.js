// A fake native bridge for the page: `window.shell` with `invoke` and
// `listen`, installed before the page's own script. Every call is recorded and
// stays unanswered until the test answers it (resolve, reject, raw bytes as an
// ArrayBuffer, in any order and as late as it likes), except for the commands
// given an automatic answer. The test can emit native events at any time.
//
// Use:
//   const page = await h.newPage({ init: installFakeShell, initArg: { auto: { take_link: { resolve: null } } } });
//   const shell = new FakeShell(page);
//   const meta = await shell.next('view_meta');   // waits for the call
//   await meta.resolve({ status: 200, body: { documentName: 'A', pageCount: 3 } });
//   await shell.emit('tick', null);

import { readFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const fixturesDir = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');

// Commands whose answer the page never uses get one unless the test says
// otherwise.
export const DEFAULT_AUTO = {
  report_state: { resolve: null },
  set_cover_color: { resolve: null },
  cover_drawn: { resolve: null },
  set_document_title: { resolve: null },
  view_audit: { resolve: null },
};

// Runs inside the page (serialised by Playwright's addInitScript).
export function installFakeShell(options) {
  const auto = { ...((options && options.auto) || {}) };
  const calls = [];
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  function settle(id, rule) {
    const entry = pending.get(id);
    if (entry === undefined) throw new Error(`call ${id} is not waiting for an answer`);
    pending.delete(id);
    calls[id - 1].answered = true;
    if ('reject' in rule) entry.reject(rule.reject);
    else if ('bytes' in rule) entry.resolve(Uint8Array.from(atob(rule.bytes), (c) => c.charCodeAt(0)).buffer);
    else entry.resolve(rule.resolve);
  }

  window.__fakeShell = {
    calls,
    auto,
    settle,
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) || [])]) handler({ event, payload });
    },
    listening(event) {
      return (listeners.get(event) || []).length;
    },
  };

  window.shell = {
    invoke(command, args) {
      const id = nextId++;
      // Recorded as the bridge would carry it: as JSON.
      calls.push({ id, command, args: args === undefined ? null : JSON.parse(JSON.stringify(args)), answered: false });
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        if (command in auto) settle(id, auto[command]);
      });
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
      return Promise.resolve(() => {
        const list = listeners.get(event);
        const at = list.indexOf(handler);
        if (at >= 0) list.splice(at, 1);
      });
    },
  };
}

export function fakeShellArg({ auto = {} } = {}) {
  return { auto: { ...DEFAULT_AUTO, ...auto } };
}

export async function fixtureBytes(name) {
  return readFile(join(fixturesDir, name));
}

export class Call {
  constructor(shell, record) {
    this.shell = shell;
    this.id = record.id;
    this.command = record.command;
    this.args = record.args;
  }

  resolve(value) {
    return this.shell.answer(this.id, { resolve: value });
  }

  reject(value) {
    return this.shell.answer(this.id, { reject: value });
  }

  // bytes: a Buffer or Uint8Array; the page receives an ArrayBuffer.
  resolveBytes(bytes) {
    return this.shell.answer(this.id, { bytes: Buffer.from(bytes).toString('base64') });
  }
}

export class FakeShell {
  constructor(page) {
    this.page = page;
    this.cursor = new Map();
  }

  answer(id, rule) {
    return this.page.evaluate(
      async ([id, rule]) => {
        window.__fakeShell.settle(id, rule);
        // Lets every continuation the answer started run before the test goes
        // on (the page keeps no timer; this one is test equipment).
        await new Promise((done) => setTimeout(done, 0));
      },
      [id, rule],
    );
  }

  // Every recorded call, or those of one command.
  async calls(command) {
    const all = await this.page.evaluate(() => window.__fakeShell.calls);
    return command === undefined ? all : all.filter((call) => call.command === command);
  }

  async count(command) {
    return (await this.calls(command)).length;
  }

  // The next call of a command that `next` has not handed out yet; waits for it.
  async next(command) {
    const seen = this.cursor.get(command) ?? 0;
    await this.page.waitForFunction(
      ([command, seen]) => window.__fakeShell.calls.filter((call) => call.command === command).length > seen,
      [command, seen],
    );
    const record = (await this.calls(command))[seen];
    this.cursor.set(command, seen + 1);
    return new Call(this, record);
  }

  // Marks every call made so far as handed out, so that `next` waits for new ones.
  async skipAll() {
    const counts = new Map();
    for (const call of await this.calls()) counts.set(call.command, (counts.get(call.command) ?? 0) + 1);
    for (const [command, count] of counts) this.cursor.set(command, count);
  }

  // The calls of a command not yet answered.
  async unanswered(command) {
    return (await this.calls(command)).filter((call) => !call.answered).map((record) => new Call(this, record));
  }

  setAuto(command, rule) {
    return this.page.evaluate(
      ([command, rule]) => {
        if (rule === null) delete window.__fakeShell.auto[command];
        else window.__fakeShell.auto[command] = rule;
      },
      [command, rule],
    );
  }

  emit(event, payload = null) {
    return this.page.evaluate(
      async ([event, payload]) => {
        window.__fakeShell.emit(event, payload);
        await new Promise((done) => setTimeout(done, 0));
      },
      [event, payload],
    );
  }

  listening(event) {
    return this.page.evaluate((event) => window.__fakeShell.listening(event), event);
  }

  // The status objects sent with report_state, in order.
  async reports() {
    return (await this.calls('report_state')).map((call) => call.args.status);
  }

  async lastReport() {
    const all = await this.reports();
    return all[all.length - 1];
  }

  // The `eventType` of every view_audit call, in order.
  async audits() {
    return (await this.calls('view_audit')).map((call) => call.args.eventType);
  }

  // The `name` of every set_document_title call, in order.
  async titles() {
    return (await this.calls('set_document_title')).map((call) => call.args.name);
  }
}

// A link as the native side hands it over.
export const LINK = { base: 'https://docs.example.test', token: 'tok_A1b2C3d4' };
export const OTHER_LINK = { base: 'https://docs.example.test', token: 'tok_Z9y8X7w6' };

// Opens the page on the fake bridge and answers the start step's take_link
// (`link`: a Link, null, or { reject } for a rejected call).
export async function openReader(harness, { link = null, auto, ...pageOptions } = {}) {
  const page = await harness.newPage({ ...pageOptions, init: installFakeShell, initArg: fakeShellArg({ auto }) });
  const shell = new FakeShell(page);
  const take = await shell.next('take_link');
  if (link !== null && typeof link === 'object' && 'reject' in link) await take.reject(link.reject);
  else await take.resolve(link);
  return { page, shell };
}

// Answers the open link's metadata and session requests: the reader is then
// reading `pageCount` pages under session `session`.
export async function answerUntilReading(shell, { name = 'Rapport annuel.pdf', pageCount = 3, session = 'sess-1' } = {}) {
  const meta = await shell.next('view_meta');
  await meta.resolve({ status: 200, body: { documentName: name, pageCount, appOnly: false } });
  const open = await shell.next('view_open');
  await open.resolve({ status: 200, body: { session } });
}
