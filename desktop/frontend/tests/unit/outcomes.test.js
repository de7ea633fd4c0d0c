import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { OUTCOME_TEXTS, accountNotConfigured, messageGone, outcomesIn, removedUids, syncNoticeOutcomes } from '../../src/lib/outcomes.js';
import { filedKeptCopies, keptSentCopy, shownWarning } from '../../src/lib/sentNotice.js';
import { errorText, MESSAGE_GONE } from '../../src/lib/format.js';
import { loginRefused } from '../../src/hooks/mailboxState.js';
import { accountLoginText } from '../../src/lib/wizard.js';
import { syncedText } from '../../src/lib/syncSummary.js';

// Each text of the table with its fields filled as qel fills them.
const FILLED = { reason: 'could not connect to IMAP (Connection refused)', path: '/home/ann/.local/share/qel/sent_1.eml',
  error: 'No space left on device', folder: 'Sent', count: '2', already: '', uid: '42', account: 'work' };
const filled = (template) => template.replace(/\{(\w+)\}/g, (_, name) => FILLED[name]);

describe('the outcomes of qel, from the texts table both programs build from', () => {
  it('recognises every text of the table as its own kind, with its fields', () => {
    for (const [kind, template] of Object.entries(OUTCOME_TEXTS)) {
      const found = outcomesIn(`Error: ${filled(template)}\nmore lines`).find((o) => o.kind === kind);
      expect(found, kind).toBeDefined();
      for (const name of template.match(/\{(\w+)\}/g)?.map((m) => m.slice(1, -1)) ?? []) {
        expect(found.fields[name], `${kind}.${name}`).toBe(FILLED[name]);
      }
    }
    expect(outcomesIn('Network I/O Error: connection refused')).toEqual([]);
  });

  it('acts on each outcome the window decides on', () => {
    const kept = filled(OUTCOME_TEXTS.sent_copy_kept);
    const noSent = filled(OUTCOME_TEXTS.no_sent_folder_kept);
    expect([keptSentCopy(kept), keptSentCopy(noSent), keptSentCopy(filled(OUTCOME_TEXTS.sent_copy_lost))]).toEqual([true, true, false]);
    // the copy is named by its file, never by qel's data path
    for (const w of [kept, noSent]) expect(shownWarning(w)).toContain("qel's data folder as sent_1.eml");
    expect(shownWarning(noSent)).not.toContain('/home/ann');
    expect(filedKeptCopies(filled(OUTCOME_TEXTS.sent_copies_filed))).toBe(true);
    expect(messageGone(filled(OUTCOME_TEXTS.message_gone))).toBe(true);
    expect(errorText(`qel read failed: ${filled(OUTCOME_TEXTS.message_not_found)}`)).toBe(MESSAGE_GONE);
    expect(accountNotConfigured(`Error selecting account: ${filled(OUTCOME_TEXTS.account_not_configured_flag)}`)).toBe('work');
    expect(accountNotConfigured('Account work is fine')).toBeNull();
    const refused = `NO go away\n\n${filled(OUTCOME_TEXTS.login_refused_password)}`;
    expect(loginRefused(refused)).toBe(true);
    expect(accountLoginText(refused, { email: 'ann@example.org' })).toContain('type it in the password field');
  });

  it('takes a sync notice by the kind qel gave it, and by its text from a qel that gave none', () => {
    const waiting = filled(OUTCOME_TEXTS.sent_copies_waiting);
    expect(syncNoticeOutcomes({ notices: ['Something else', waiting], notice_kinds: ['sent_copies_filed', ''] }))
      .toEqual([{ text: 'Something else', kind: 'sent_copies_filed' }, { text: waiting, kind: 'sent_copies_waiting' }]);
    expect(syncNoticeOutcomes({ notices: ['', 3] })).toEqual([]);
    expect(shownWarning(waiting)).toContain("wait in qel's data folder:");
    expect(removedUids({ folders: [{ folder: 'INBOX', removed_uids: [7, 9] }, { folder: 'Sent' }] }, 'INBOX')).toEqual([7, 9]);
    expect(removedUids(null)).toEqual([]);
  });

  it("says what a just-added account's folder holds when its first sync brings nothing new", () => {
    const r = { total_arrived_headers: 0, total_backfilled_headers: 0, folders: [{ folder: 'INBOX', total_messages: 3000 }] };
    expect(syncedText('INBOX', r, { first: true })).toBe('Synced INBOX: 3,000 messages');
    expect(syncedText('INBOX', r)).toBe('Synced INBOX: no new mail');
    expect(syncedText('INBOX', { ...r, total_arrived_headers: 2 }, { first: true })).toBe('Synced INBOX: 2 new messages');
  });
});

// Fed by tests/test_outcome_texts.py with every text qel prints for these outcomes, made by qel's
// own code (its test OutcomeTexts writes them).
const SAMPLES = process.env.QEL_OUTCOME_SAMPLES;
describe.skipIf(!SAMPLES)('every outcome text qel prints', () => {
  it('is recognised by the window as its kind', () => {
    const samples = JSON.parse(readFileSync(SAMPLES, 'utf8'));
    expect(samples.length).toBeGreaterThanOrEqual(Object.keys(OUTCOME_TEXTS).length);
    for (const { kind, text } of samples) expect(outcomesIn(text).map((o) => o.kind), text).toContain(kind);
  });
});
