import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as ipc from '../../src/ipc/client.js';
import { KEYS, writeKey } from '../../src/lib/storage.js';
import { askAtStart, firstScreen } from '../../src/lib/startup.js';

// A fake desktop bridge answering from a table ('hold': never answers, 'fail': rejects).
function installBridge(answers) {
  const calls = [];
  window.__NUVRA_IPC__ = {
    invoke(command, args) {
      calls.push({ command, args });
      const a = answers[command];
      if (a === 'hold') return new Promise(() => {});
      if (a === 'fail') return Promise.reject('qel exited with status 1');
      return Promise.resolve(typeof a === 'function' ? a(args) : a);
    },
    listen: () => () => {},
  };
  return { commands: () => calls.map((c) => c.command).filter((c) => c !== 'log_ui') };
}

const WORK = { name: 'work', email: 'me@work.example', default: true };
const HOME = { name: 'home', email: 'me@home.example', default: false };
const DEMO = { name: 'demo', email: 'demo@qel.example', default: true };
const CLI = { installed: true, path: '/usr/bin/qel', version: 'qel 0.6.2', outdated: false, min_version: '0.5.0' };
const alice = { sender: 'Alice', sender_email: 'alice@x.example', emails: [{ uid: 1 }] };
const kept = (account) => ({ folder: 'INBOX', sort: 'unread', window: 250, limit: 50, selected: 'alice@x.example', senders: [alice],
  mailbox: { work: 'me@work.example', home: 'me@home.example' }[account] });

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  delete window.__NUVRA_IPC__;
  ipc.__resetInFlight();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('the start of the page', () => {
  it('draws the first screen from the first answers: the kept list of a real account, the sandbox list of the demo', async () => {
    const cases = [
      // [accounts, account started on last, what is drawn, provisional, engine check asked at start]
      [[HOME, WORK], 'work', ['Alice'], true, false],
      [[WORK], 'home', ['Alice'], true, false], // another account was shown last: the default's kept list is asked for
      [[{ ...WORK, email: 'Me@Work.example' }], 'work', ['Alice'], true, false],
      [[{ ...WORK, email: 'new@work.example' }], 'work', null, undefined, false], // `work` now names another mailbox
      [[DEMO], null, 'sandbox', false, true],
      [[], null, null, undefined, true],
    ];
    for (const [accounts, last, drawn, provisional, engineAtStart] of cases) {
      localStorage.clear();
      ipc.__resetInFlight();
      if (last) writeKey(KEYS.startAccount, last);
      const b = installBridge({ get_accounts: accounts, check_cli: CLI, kept_list: ({ account }) => kept(account), get_senders: [] });
      const asked = askAtStart('unread');
      const screen = await firstScreen(asked, 'unread');
      const choice = accounts.find((a) => a.default) ?? accounts[0] ?? null;
      expect(screen.choice).toEqual(choice);
      expect(screen.accounts).toEqual(accounts);
      expect(screen.cli).toEqual(engineAtStart ? CLI : null);
      expect(b.commands().includes('check_cli')).toBe(engineAtStart);
      if (drawn === null) expect(screen.draw).toBe(null);
      else if (drawn === 'sandbox') expect(screen.draw.list.length).toBeGreaterThan(0);
      else {
        expect(screen.draw.list.map((s) => s.sender)).toEqual(drawn);
        expect(screen.draw.selected.sender).toBe('Alice');
      }
      if (screen.draw) expect(screen.draw.provisional).toBe(provisional);
      // The demo's list never asks the shell for anything of the demo account.
      if (choice === DEMO) expect(b.commands()).not.toContain('kept_list');
    }
  });

  it('renders without a first screen when the account list fails or is late, and keeps the answer for later', async () => {
    writeKey(KEYS.startAccount, 'work');
    installBridge({ get_accounts: 'fail', kept_list: null });
    expect(await firstScreen(askAtStart('unread'), 'unread')).toBe(null);

    ipc.__resetInFlight();
    vi.useFakeTimers();
    let answer;
    window.__NUVRA_IPC__.invoke = (command) => (command === 'get_accounts' ? new Promise((r) => { answer = r; }) : Promise.resolve(null));
    const asked = askAtStart('unread');
    const screen = firstScreen(asked, 'unread', 500);
    await vi.advanceTimersByTimeAsync(500);
    expect(await screen).toBe(null);
    answer([WORK]);
    expect(await asked.accounts).toEqual([WORK]);
  });
});
