import { describe, expect, it } from 'vitest';
import { keptListRecord, keptListToDraw } from '../../src/lib/keptList.js';

const START = { window: 250, limit: 50 };
const alice = { sender: 'Alice', sender_email: 'alice@x.example', emails: [{ uid: 1, subject: 'Hi' }] };
const bob = { sender: 'Bob', sender_email: 'Bob@X.example', emails: [{ uid: 2 }] };
const shown = { folder: 'INBOX', sort: 'unread', ...START, senders: [alice, bob], selected: bob, mailbox: 'Me@Home.example' };
const AT_START = { sort: 'unread', ...START, mailbox: 'me@home.example' };

describe('kept start list', () => {
  it('keeps only the list the page starts with, named by its mailbox, and draws it back with its selection', () => {
    const record = keptListRecord(shown, START);
    expect(record).toEqual({ folder: 'INBOX', sort: 'unread', ...START, mailbox: 'me@home.example', selected: 'bob@x.example',
      senders: [alice, bob] });
    expect(keptListToDraw(JSON.parse(JSON.stringify(record)), AT_START)).toEqual({ list: [alice, bob], selected: bob });
    for (const other of [{ folder: 'Archive' }, { window: 500 }, { limit: 100 }, { senders: [] }, { senders: null },
      { mailbox: undefined }, { mailbox: '' }, { mailbox: 7 }]) {
      expect(keptListRecord({ ...shown, ...other }, START)).toBe(null);
    }
  });

  it('draws a kept list only for the mailbox it came from', () => {
    const record = keptListRecord(shown, START);
    const before = { ...record }; // kept before records named their mailbox
    delete before.mailbox;
    const cases = [
      // [record, the address of the account chosen at start, drawn]
      [record, 'me@home.example', true],
      [record, '  ME@HOME.EXAMPLE ', true],
      [record, 'me@work.example', false], // removed and added again under the same name for another mailbox
      [record, undefined, false],
      [record, '', false],
      [{ ...record, mailbox: null }, 'me@home.example', false],
      [{ ...record, mailbox: '' }, 'me@home.example', false],
      [{ ...record, mailbox: ['me@home.example'] }, 'me@home.example', false],
      [before, 'me@home.example', true],
      [before, 'me@work.example', true],
      [before, undefined, true],
    ];
    for (const [kept, mailbox, drawn] of cases) {
      expect(keptListToDraw(kept, { ...AT_START, mailbox }) !== null, `${JSON.stringify(kept.mailbox)} for ${mailbox}`).toBe(drawn);
    }
  });

  it('draws nothing from a record that does not fit the start or is not a list', () => {
    const good = keptListRecord(shown, START);
    const cases = [null, 'text', [], {}, { ...good, sort: 'recent' }, { ...good, folder: 'Sent' }, { ...good, window: 500 },
      { ...good, limit: '50' }, { ...good, senders: 'x' }, { ...good, senders: [null, 3, 'a', []] }];
    for (const record of cases) expect(keptListToDraw(record, AT_START)).toBe(null);
    // Entries that are not senders are left out; a selection it does not hold is none.
    const mixed = keptListToDraw({ ...good, senders: [7, { sender: 'Carol' }, null], selected: 'gone@x.example' }, AT_START);
    expect(mixed).toEqual({ list: [{ sender: 'Carol', emails: [] }], selected: null });
  });
});
