import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as ipc from '../../src/ipc/client.js';

// A fake desktop bridge that records every command and answers from a table.
function installBridge(answers = {}) {
  const calls = [];
  const pending = [];
  window.__NUVRA_IPC__ = {
    invoke(command, args) {
      calls.push({ command, args });
      const a = answers[command];
      if (a === 'hold') return new Promise((resolve, reject) => pending.push({ resolve, reject }));
      if (typeof a === 'function') return Promise.resolve().then(() => a(args));
      return Promise.resolve(a);
    },
    listen: () => () => {},
  };
  return { calls, pending, mail: () => calls.filter((c) => c.command !== 'log_ui') };
}

afterEach(() => {
  delete window.__NUVRA_IPC__;
  ipc.__resetInFlight();
  vi.restoreAllMocks();
});
beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('sharing of identical reads in flight', () => {
  it('sends one command for overlapping identical get_email calls and a new one after it settled', async () => {
    const b = installBridge({ get_email: 'hold' });
    const p1 = ipc.getEmail(7, 'INBOX', true, 'work');
    const p2 = ipc.getEmail(7, 'INBOX', true, 'work');
    const p3 = ipc.getEmail(7, 'INBOX', false, 'work');
    await Promise.resolve();
    expect(b.mail().length).toBe(2);
    expect(b.mail()[0]).toEqual({ command: 'get_email', args: { uid: 7, folder: 'INBOX', html: true, account: 'work' } });
    const detail = { subject: 'Hi', sender_email: 'a@b.c', body: 'x' };
    b.pending[0].resolve(detail);
    b.pending[1].resolve(detail);
    expect(await p1).toBe(await p2);
    ipc.getEmail(7, 'INBOX', true, 'work');
    await Promise.resolve();
    expect(b.mail().length).toBe(3);
    await p3;
  });

  it('removes the key after a failure too', async () => {
    const b = installBridge({ get_folders: () => Promise.reject('boom') });
    await expect(ipc.getFolders(true, 'work')).rejects.toBe('boom');
    await expect(ipc.getFolders(true, 'work')).rejects.toBe('boom');
    expect(b.mail().length).toBe(2);
  });
});

describe('demo account and preview', () => {
  it.each(['demo', ' Demo ', 'DEMO', 'demo@qel.example', { name: 'x', email: 'Demo@Qel.Example' }])(
    'answers %j from the sandbox without a command, also inside the shell', async (account) => {
      const b = installBridge({});
      const senders = await ipc.getSenders({ folder: 'INBOX', account });
      expect(senders.map((s) => s.sender)).toContain('Nuvra Setup Assistant');
      await ipc.flagEmail(1, 'read', 'INBOX', account);
      await ipc.syncMailbox({ folder: 'INBOX', refresh_flags: true, account });
      await ipc.getEmail(1, 'INBOX', true, account);
      await ipc.warmSenderCache('INBOX', [1, 2], account);
      expect(b.mail()).toEqual([]);
    });

  it('sends save_attachment for the demo account like any other', async () => {
    const b = installBridge({ save_attachment: { success: true, destination_dir: '/d', target: null, message: 'ok' } });
    await ipc.saveAttachment(1, null, 'INBOX', 'demo');
    expect(b.mail()[0].args).toEqual({ uid: 1, target: null, folder: 'INBOX', destinationDir: null, account: 'demo' });
  });

  it('answers everything from the sandbox outside the shell', async () => {
    expect((await ipc.getAccounts()).map((a) => a.name)).toEqual(['personal', 'business']);
    expect(await ipc.sendEmail({ to: 'a@b.c', subject: 's', body: 'b' })).toBe('Mock email sent successfully');
    const cli = await ipc.checkCli();
    expect(cli).toMatchObject({ installed: true, version: 'qel 0.5.0', outdated: false, min_version: '0.6.2' });
  });
});

describe('get_senders fallbacks inside the shell', () => {
  it('shows the sandbox for an empty answer when no account is configured', async () => {
    installBridge({ get_senders: [], get_accounts: [] });
    expect((await ipc.getSenders({ folder: 'INBOX' })).length).toBeGreaterThan(0);
  });
  it('shows an empty list when an account is configured', async () => {
    installBridge({ get_senders: [], get_accounts: [{ name: 'work', email: 'w@x.y', default: true }] });
    expect(await ipc.getSenders({ folder: 'INBOX' })).toEqual([]);
  });
  it('turns a failure for a named account into an empty list', async () => {
    installBridge({ get_senders: () => Promise.reject('offline') });
    expect(await ipc.getSenders({ folder: 'INBOX', account: 'work' })).toEqual([]);
  });
});

describe('arguments and completion of replies', () => {
  it('returns an empty search at once when every criterion is blank', async () => {
    const b = installBridge({});
    expect(await ipc.searchMailbox({ query: '  ', recipient: ' ', sender: '', participant: null, account: 'work' })).toEqual([]);
    expect(b.mail()).toEqual([]);
  });

  it('trims search criteria and sends nulls for the absent ones', async () => {
    const b = installBridge({ search_mailbox: [] });
    await ipc.searchMailbox({ query: ' invoice ', folder: 'INBOX', offline: true, account: 'work' });
    expect(b.mail()[0].args).toEqual({ query: 'invoice', folder: 'INBOX', offline: true, account: 'work', limit: 50,
      recipient: null, sender: null, participant: null });
  });

  it.each([
    ['qel 0.6.1', true],
    ['qel 0.6.2', false],
    ['qel 1.0.0', false],
    ['qel dev-build', false],
  ])('check_cli without outdated reads %s as outdated=%s', async (version, outdated) => {
    installBridge({ check_cli: { installed: true, path: '/usr/bin/qel', version, min_version: '' } });
    const r = await ipc.checkCli();
    expect(r.outdated).toBe(outdated);
    expect(r.min_version).toBe('0.6.2');
  });

  it('returns the empty warm result without a command for no UIDs', async () => {
    const b = installBridge({});
    expect(await ipc.warmSenderCache('INBOX', [], null)).toMatchObject({ account: 'mock', folders: [], duration_ms: 0 });
    expect(b.mail()).toEqual([]);
  });

  it('reads qel\'s warning beside a sent message\'s text, and none from a plain text', async () => {
    installBridge({ reply_email: { message: 'Email sent successfully to b@x.', warning: '  Warning: copy kept in /d/1.eml \n' },
      send_email: 'Email sent successfully' });
    expect(ipc.sentOutcome(await ipc.replyEmail({ uid: 1, body: 'hi', account: 'work' })))
      .toEqual({ message: 'Email sent successfully to b@x.', warning: 'Warning: copy kept in /d/1.eml', removedDrafts: [] });
    expect(ipc.sentOutcome(await ipc.sendEmail({ to: 'b@x', subject: 's', body: 'b', account: 'work' })))
      .toEqual({ message: 'Email sent successfully', warning: '', removedDrafts: [] });
    expect(ipc.sentOutcome(null)).toEqual({ message: '', warning: '', removedDrafts: [] });
  });

  it('rewrites the onboarding message that did not come from the demo path', async () => {
    installBridge({ get_email: { subject: 'How to connect your real email account', sender_email: 'setup@qel.example', body: 'old' } });
    const d = await ipc.getEmail(2, 'INBOX', false, 'work');
    expect(d.subject).toBe('⚡ How to connect your email account in Nuvra');
    expect(d.body.split('\n')[0]).toBe('⚡ Ready to use Nuvra with your actual email?');
  });
});
