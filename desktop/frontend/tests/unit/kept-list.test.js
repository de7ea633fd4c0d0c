import { describe, expect, it } from 'vitest';
import { keptListRecord, keptListToDraw } from '../../src/lib/keptList.js';

const START = { window: 250, limit: 50 };
const alice = { sender: 'Alice', sender_email: 'alice@x.example', emails: [{ uid: 1, subject: 'Hi' }] };
const bob = { sender: 'Bob', sender_email: 'Bob@X.example', emails: [{ uid: 2 }] };
const shown = { folder: 'INBOX', sort: 'unread', ...START, senders: [alice, bob], selected: bob };

describe('kept start list', () => {
  it('keeps only the list the page starts with, and draws it back with its selection', () => {
    const record = keptListRecord(shown, START);
    expect(record).toEqual({ folder: 'INBOX', sort: 'unread', ...START, selected: 'bob@x.example', senders: [alice, bob] });
    expect(keptListToDraw(JSON.parse(JSON.stringify(record)), { sort: 'unread', ...START })).toEqual({ list: [alice, bob], selected: bob });
    for (const other of [{ folder: 'Archive' }, { window: 500 }, { limit: 100 }, { senders: [] }, { senders: null }]) {
      expect(keptListRecord({ ...shown, ...other }, START)).toBe(null);
    }
  });

  it('draws nothing from a record that does not fit the start or is not a list', () => {
    const good = keptListRecord(shown, START);
    const cases = [null, 'text', [], {}, { ...good, sort: 'recent' }, { ...good, folder: 'Sent' }, { ...good, window: 500 },
      { ...good, limit: '50' }, { ...good, senders: 'x' }, { ...good, senders: [null, 3, 'a', []] }];
    for (const record of cases) expect(keptListToDraw(record, { sort: 'unread', ...START })).toBe(null);
    // Entries that are not senders are left out; a selection it does not hold is none.
    const mixed = keptListToDraw({ ...good, senders: [7, { sender: 'Carol' }, null], selected: 'gone@x.example' }, { sort: 'unread', ...START });
    expect(mixed).toEqual({ list: [{ sender: 'Carol', emails: [] }], selected: null });
  });
});
