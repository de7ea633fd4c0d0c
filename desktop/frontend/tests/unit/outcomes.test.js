import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import table from '../../../../cli/src/outcomes/outcome_texts.json';
import { FAILURE_KINDS, OUTCOME_TEXTS, QelFailure, TEXT_ONLY_KINDS, accountNotConfigured, answerSource, failureOf,
  failureOutcome, messageGone, outcomesIn, removedUids, syncNoticeOutcomes } from '../../src/lib/outcomes.js';
import { filedKeptCopies, keptSentCopy, shownWarning } from '../../src/lib/sentNotice.js';
import { errorText, MESSAGE_GONE, rejectionText } from '../../src/lib/format.js';
import { loginRefused, syncFailureKind } from '../../src/hooks/mailboxState.js';
import { hitsOf } from '../../src/ipc/client.js';
import { syncedText } from '../../src/lib/syncSummary.js';

// Each text of the table with its fields filled as qel fills them.
const FILLED = { reason: 'could not connect to IMAP (Connection refused)', path: '/home/ann/.local/share/qel/sent_1.eml',
  error: 'No space left on device', folder: 'Sent', count: '2', already: '', uid: '42', account: 'work' };
const filled = (template) => template.replace(/\{(\w+)\}/g, (_, name) => FILLED[name]);

// What the window does for a failure of each kind qel writes; every kind not named does nothing of
// its own (its words are shown).
const DECISIONS = {
  message_gone: { dropsCard: true, shown: MESSAGE_GONE },
  message_not_found: { dropsCard: true, shown: MESSAGE_GONE },
  login_refused: { asksPassword: true },
  account_not_configured: { leavesAccount: true },
};

describe('the failures of qel, decided on by their kind', () => {
  it('gives every kind of the vocabulary its outcome, and shows qel\'s words for the others', () => {
    expect(FAILURE_KINDS).toEqual(Object.keys(table.kinds));
    for (const kind of FAILURE_KINDS) {
      // as the shell hands on qel's object
      const e = failureOf({ error: `the words for ${kind}`, kind, account: 'work', folder: 'INBOX', uid: 7 });
      expect(e, kind).toBeInstanceOf(QelFailure);
      const want = DECISIONS[kind] ?? {};
      expect(failureOutcome(e), kind).toEqual({ kind, dropsCard: !!want.dropsCard, asksPassword: !!want.asksPassword,
        leavesAccount: !!want.leavesAccount });
      expect(errorText(e), kind).toBe(want.shown ?? `the words for ${kind}`);
      expect(rejectionText(e, 'fallback'), kind).toBe(want.shown ?? `the words for ${kind}`);
      expect(accountNotConfigured(e), kind).toBe(want.leavesAccount ? 'work' : null);
      expect(String(e)).toBe(`the words for ${kind}`);
    }
    expect(failureOf({ error: 'x', kind: 'made_up' }).kind).toBe('other');
  });

  it('reads a failure without a kind only from qel\'s own sentence of it, never from other words', () => {
    for (const t of ['Folder not found', 'Email not found', 'Error: UID 7 not found on the server',
      'NO [AUTHENTICATIONFAILED] Authentication failed.', 'LOGIN failed', 'Invalid credentials (Failure)']) {
      expect([messageGone(t), loginRefused(t), accountNotConfigured(t)], t).toEqual([false, false, null]);
      expect(errorText(t), t).toBe(t);
    }
    // the commands qel answers in text only (flag, delete, a send) say these in qel's sentences
    expect(messageGone(`Error: ${filled(OUTCOME_TEXTS.message_gone)}`)).toBe(true);
    expect(messageGone(`Error reading email: ${filled(OUTCOME_TEXTS.message_not_found)}`)).toBe(true);
    expect(loginRefused(`NO go away\n\n${filled(OUTCOME_TEXTS.login_refused_password)}`)).toBe(true);
    expect(accountNotConfigured(`Error selecting account: ${filled(OUTCOME_TEXTS.account_not_configured_flag)}`)).toBe('work');
    // qel's start-up failure names the account in its sentence only
    expect(accountNotConfigured(failureOf({ error: filled(OUTCOME_TEXTS.account_not_configured_default), kind: 'account_not_configured' })))
      .toBe('work');
    // a kind other than message_gone keeps its card, whatever its words say
    expect(messageGone(failureOf({ error: filled(OUTCOME_TEXTS.message_gone), kind: 'other' }))).toBe(false);
    expect(loginRefused({ kind: 'login_refused' })).toBe(true);
    expect(syncFailureKind({ errors: [{ folder: 'INBOX', error: 'x' }, { folder: 'Sent', error: 'y', kind: 'login_refused' }] }))
      .toBe('login_refused');
    expect(syncFailureKind({ folders: [] })).toBeNull();
  });

  it('tells where a reading command\'s answer came from', () => {
    const reply = { emails: [{ uid: 1 }, { uid: 2 }], source: 'cache', fallback: { kind: 'connection_lost', error: 'Connection refused' } };
    const hits = hitsOf(reply);
    expect(hits.map((h) => h.uid)).toEqual([1, 2]);
    expect(answerSource(hits)).toEqual({ source: 'cache', fallback: { kind: 'connection_lost', error: 'Connection refused' } });
    expect(answerSource(hitsOf([{ uid: 1 }]))).toEqual({ source: null, fallback: null });
    expect(answerSource(hitsOf({ emails: [], source: 'server' }))).toEqual({ source: 'server', fallback: null });
  });
});

describe('what qel still says in text alone: a send\'s warning', () => {
  it('recognises each text-only outcome of the table, with its fields', () => {
    for (const kind of TEXT_ONLY_KINDS) {
      const template = OUTCOME_TEXTS[kind];
      const found = outcomesIn(`Error: ${filled(template)}\nmore lines`).find((o) => o.kind === kind);
      expect(found, kind).toBeDefined();
      for (const name of template.match(/\{(\w+)\}/g)?.map((m) => m.slice(1, -1)) ?? []) {
        expect(found.fields[name], `${kind}.${name}`).toBe(FILLED[name]);
      }
    }
    expect(outcomesIn('Network I/O Error: connection refused')).toEqual([]);
  });

  it('acts on a kept copy and names it by its file; other texts stay qel\'s own', () => {
    const kept = filled(OUTCOME_TEXTS.sent_copy_kept);
    const noSent = filled(OUTCOME_TEXTS.no_sent_folder_kept);
    expect([keptSentCopy(kept), keptSentCopy(noSent), keptSentCopy(filled(OUTCOME_TEXTS.sent_copy_lost))]).toEqual([true, true, false]);
    for (const w of [kept, noSent]) expect(shownWarning(w)).toContain("qel's data folder as sent_1.eml");
    expect(shownWarning(noSent)).not.toContain('/home/ann');
    const unfiled = filled(OUTCOME_TEXTS.sent_copy_unfiled);
    expect(shownWarning(unfiled)).toBe(unfiled);
    expect(filedKeptCopies(filled(OUTCOME_TEXTS.sent_copies_filed))).toBe(true);
  });

  it('takes a sync notice by the kind qel gave it, never by its text', () => {
    const waiting = filled(OUTCOME_TEXTS.sent_copies_waiting);
    expect(syncNoticeOutcomes({ notices: ['Something else', waiting], notice_kinds: ['sent_copies_filed', ''] }))
      .toEqual([{ text: 'Something else', kind: 'sent_copies_filed' }, { text: waiting, kind: null }]);
    expect(syncNoticeOutcomes({ notices: ['', 3] })).toEqual([]);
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

// The page's sources, outcomes.js aside (it holds the text-only outcomes' patterns).
const SRC = join(__dirname, '../../src');
const sources = (dir) => readdirSync(dir).flatMap((n) => {
  const p = join(dir, n);
  if (statSync(p).isDirectory()) return n === 'sandbox' ? [] : sources(p);
  return /\.(js|jsx)$/.test(n) && !p.endsWith(join('lib', 'outcomes.js')) ? [p] : [];
});
// A line that matches text: a regular expression, or a string test.
const MATCHING = /\/[^/\n]+\/[gimsuy]*\.(test|exec)\(|RegExp\(|\.(includes|startsWith|endsWith|indexOf|match|search|test)\(|=\s*\/[^/\n]+\/[gimsuy]*;/;

describe('the page never matches qel\'s sentences', () => {
  it('uses none of the fixed words of qel\'s texts, nor the server\'s words for a refused login, to match text', () => {
    const words = Object.values(OUTCOME_TEXTS).flatMap((t) => t.split(/\{\w+\}/)).map((w) => w.trim())
      .filter((w) => w.length >= 12);
    words.push('not found', 'authenticationfailed', 'authentication failed', 'invalid credentials', 'login failed', 'login refused');
    const found = [];
    for (const file of sources(SRC)) {
      readFileSync(file, 'utf8').split('\n').forEach((line, i) => {
        if (!MATCHING.test(line)) return;
        const lower = line.toLowerCase().replace(/\\/g, '');
        for (const w of words) if (lower.includes(w.toLowerCase())) found.push(`${file}:${i + 1}: ${w}`);
      });
    }
    expect(found).toEqual([]);
  });
});

// Fed by tests/test_outcome_texts.py with every text qel prints for these outcomes, made by qel's
// own code (its test OutcomeTexts writes them).
const SAMPLES = process.env.QEL_OUTCOME_SAMPLES;
describe.skipIf(!SAMPLES)('every outcome text qel prints', () => {
  it('is recognised by the window as its kind', () => {
    const samples = JSON.parse(readFileSync(SAMPLES, 'utf8'));
    expect(samples.length).toBeGreaterThanOrEqual(Object.keys(OUTCOME_TEXTS).length);
    for (const { kind, text } of samples) {
      if (TEXT_ONLY_KINDS.includes(kind)) expect(outcomesIn(text).map((o) => o.kind), text).toContain(kind);
    }
  });
});
