import { describe, expect, it } from 'vitest';
import { initialMailboxState, mailboxReducer, oneLineCause, syncFailureText } from '../../src/hooks/mailboxState.js';

const WORK = { name: 'work', email: 'me@work.example', default: true };
const s = (name, uids) => ({ sender: name, sender_email: `${name.toLowerCase()}@x.example`, email_count: uids.length,
  emails: uids.map((uid) => ({ uid, timestamp: uid, subject: `m${uid}`, read: true })) });

const run = (actions) => actions.reduce(mailboxReducer,
  initialMailboxState({ sort: 'unread', density: 'comfortable', streamFilter: 'all', pins: new Set() }));
const ready = { type: 'accountsLoaded', accounts: [WORK], account: WORK, pins: new Set() };
const loaded = (list, folder = 'INBOX', extra = {}) => ({ type: 'sendersLoaded', account: 'work', folder, list, window: 250, limit: 50, pins: new Set(), ...extra });

describe('sidebar state', () => {
  it('selects the first sender of the first non-empty answer for the shown account and folder only', () => {
    const st = run([ready, loaded([]), loaded([s('Carol', [7])], 'Archive'), loaded([s('Alice', [1]), s('Bob', [2])])]);
    expect(st.selectedSender.sender).toBe('Alice');
    expect(st.senders.map((x) => x.sender)).toEqual(['Alice', 'Bob']);
    // Every message keeps the folder it was loaded from.
    expect(st.selectedSender.emails[0].folder).toBe('INBOX');
  });

  it('clears the list and the selection in the same update as a folder switch', () => {
    const st = run([ready, loaded([s('Alice', [1])]), { type: 'folderSelected', folder: 'Archive' }]);
    expect([st.currentFolder, st.selectedSender, st.senders, st.loadingSenders]).toEqual(['Archive', null, [], true]);
  });

  it('leaves the selection to the user once the user chose, even none', () => {
    const st = run([ready, loaded([s('Alice', [1]), s('Bob', [2])]), { type: 'senderSelected', sender: null }, loaded([s('Alice', [1]), s('Bob', [2])])]);
    expect(st.selectedSender).toBe(null);
  });

  it('keeps a selected sender that a reload no longer lists, appended', () => {
    const st = run([ready, loaded([s('Alice', [1]), s('Bob', [2])]), { type: 'senderSelected', sender: s('Bob', [2]) }, loaded([s('Alice', [1])])]);
    expect(st.senders.map((x) => x.sender)).toEqual(['Alice', 'Bob']);
    expect(st.selectedSender.sender).toBe('Bob');
  });
});

describe('background reload', () => {
  const at = (name, uids, unread = []) => ({ ...s(name, uids), latest_timestamp: Math.max(...uids),
    emails: s(name, uids).emails.map((e) => ({ ...e, read: !unread.includes(e.uid) })) });
  it('keeps the shown order of senders without new mail; new mail comes first', () => {
    const shown = run([ready, loaded([at('Alice', [5], [5]), at('Bob', [4], [4]), at('Carol', [3])])]);
    // Alice was read: qel's unread-first answer puts her last, a background reload does not.
    const reread = mailboxReducer(shown, loaded([at('Bob', [4], [4]), at('Alice', [5]), at('Carol', [3])], 'INBOX', { keepOrder: true }));
    expect(reread.senders.map((x) => x.sender)).toEqual(['Alice', 'Bob', 'Carol']);
    // Carol got a new message and Dan is new: they come first, in the answer's order.
    const news = mailboxReducer(shown, loaded([at('Dan', [9], [9]), at('Carol', [3, 8], [8]), at('Bob', [4], [4]), at('Alice', [5])],
      'INBOX', { keepOrder: true }));
    expect(news.senders.map((x) => x.sender)).toEqual(['Dan', 'Carol', 'Alice', 'Bob']);
    // A load the user asked for takes the answer's order.
    expect(mailboxReducer(shown, loaded([at('Bob', [4], [4]), at('Alice', [5]), at('Carol', [3])])).senders.map((x) => x.sender))
      .toEqual(['Bob', 'Alice', 'Carol']);
  });
});

describe('sync failure', () => {
  const raw = 'Error: IMAP login failed: [AUTHENTICATIONFAILED] Authentication failed.\n\nHints:\n  - check the password\n  - or the server';
  it('keeps the cause\'s first line until dismissed or a sync succeeds', () => {
    const failed = run([ready, { type: 'syncStarted' }, { type: 'syncFailed', message: raw }, { type: 'syncStarted' }]);
    expect(failed.syncError).toBe('IMAP login failed: [AUTHENTICATIONFAILED] Authentication failed.');
    expect(mailboxReducer(failed, { type: 'syncErrorDismissed' }).syncError).toBe(null);
    expect(mailboxReducer(failed, { type: 'syncDone', time: new Date() }).syncError).toBe(null);
    expect(oneLineCause('\n  \nSync incomplete: INBOX: Connection lost\n')).toBe('Sync incomplete: INBOX: Connection lost');
  });
});

describe('sync result', () => {
  it('names every folder that did not complete, and nothing when all did', () => {
    expect(syncFailureText({ folders: [{ folder: 'INBOX' }] })).toBe(null);
    expect(syncFailureText({ folders: [], errors: [] })).toBe(null);
    expect(syncFailureText(null)).toBe(null);
    expect(syncFailureText({ errors: [{ folder: 'INBOX', error: 'disk full: message bodies could not be stored' },
      { folder: 'Sent', error: 'Connection lost' }] }))
      .toBe('Sync incomplete: INBOX: disk full: message bodies could not be stored; Sent: Connection lost');
  });
});
