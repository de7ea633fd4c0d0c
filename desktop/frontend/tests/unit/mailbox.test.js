import { failureOf } from '../../src/lib/outcomes.js';
import { describe, expect, it } from 'vitest';
import { folderTotalsOf, initialMailboxState, mailboxReducer, oneLineCause, syncFailureText, syncNotices } from '../../src/hooks/mailboxState.js';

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

  it('lets mail qel says is gone from the server leave, the selected sender with its last message too, and says so', () => {
    const gone = (uids, extra = {}) => ({ type: 'messagesGone', account: 'work', folder: 'INBOX', uids, ...extra });
    const kept = [ready, loaded([s('Alice', [1, 3]), s('Bob', [2])]), { type: 'senderSelected', sender: s('Bob', [2]) }, loaded([s('Alice', [1, 3])])];
    // the selected sender kept through the reload loses its only message: it leaves, and the pane says why
    const st = run([...kept, gone([2])]);
    expect(st.senders.map((x) => x.sender)).toEqual(['Alice']);
    expect(st.selectedSender).toBe(null);
    expect(st.goneNotice).toMatch(/^The mail from Bob is no longer in INBOX on the server/);
    // choosing another sender takes the notice away
    expect(mailboxReducer(st, { type: 'senderSelected', sender: st.senders[0] }).goneNotice).toBe(null);
    // one of several messages: its card leaves, the sender stays selected
    const some = run([ready, loaded([s('Alice', [1, 3])]), gone([3])]);
    expect([some.selectedSender.emails.map((e) => e.uid), some.selectedSender.email_count, some.goneNotice]).toEqual([[1], 1, null]);
    // another account's or folder's answer changes nothing
    for (const other of [gone([2], { account: 'home' }), gone([2], { folder: 'Archive' })]) {
      expect(run([...kept, other]).selectedSender.sender).toBe('Bob');
    }
  });

  it("shows no sync status of the account shown before while another account's first sync runs", () => {
    const HOME = { name: 'home', email: 'me@home.example' };
    const st = run([ready, { type: 'syncStarted' }, { type: 'syncDone', time: new Date(2026, 0, 1, 10, 54), totals: null },
      { type: 'accountActivated', account: HOME, pins: new Set() }]);
    expect([st.syncStatus, st.lastSyncTime]).toEqual(['idle', null]);
    expect(mailboxReducer(st, { type: 'syncStarted' }).syncStatus).toBe('syncing');
  });
});

describe('a list shown from memory', () => {
  const back = (list, extra = {}) => ({ type: 'cachedListShown', account: 'work', folder: 'INBOX', list, window: 250, limit: 50,
    pins: new Set(), ...extra });
  const away = [ready, loaded([s('Alice', [1])]), { type: 'folderSelected', folder: 'Archive' }, { type: 'folderSelected', folder: 'INBOX' }];

  it('shows the last list of the folder at once, with its selection, and ends the loading', () => {
    const st = run([...away, back([s('Alice', [1]), s('Bob', [2])], { selected: s('Bob', [2]), totals: { server: 900, cached: 250 } })]);
    expect(st.senders.map((x) => x.sender)).toEqual(['Alice', 'Bob']);
    expect([st.selectedSender.sender, st.loadingSenders, st.folderTotals.server, st.senderFolder]).toEqual(['Bob', false, 900, 'INBOX']);
    // The answer of the load behind it replaces it.
    expect(mailboxReducer(st, loaded([s('Bob', [2, 3])], 'INBOX', { keepOrder: true })).selectedSender.emails.length).toBe(2);
  });

  it('never replaces a list already shown, nor one of another account or folder', () => {
    const shown = run([ready, loaded([s('Alice', [1])])]);
    expect(mailboxReducer(shown, back([s('Old', [9])]))).toBe(shown);
    const elsewhere = run(away);
    expect(mailboxReducer(elsewhere, back([s('Old', [9])], { folder: 'Archive' }))).toBe(elsewhere);
    expect(mailboxReducer(elsewhere, back([s('Old', [9])], { account: 'home' }))).toBe(elsewhere);
  });

  it('shows the senders it kept as the same objects, so their cards are not drawn again', () => {
    const first = run([ready, loaded([s('Alice', [1]), s('Bob', [2])])]);
    const st = run([...away, back(first.senders, { selected: first.senders[1] })]);
    expect(st.senders[0]).toBe(first.senders[0]);
    expect(st.selectedSender).toBe(first.senders[1]);
  });

  it('selects the first sender when the remembered selection is gone', () => {
    expect(run([...away, back([s('Carol', [4])], { selected: s('Bob', [2]) })]).selectedSender.sender).toBe('Carol');
  });
});

describe('a list kept from the last start', () => {
  const kept = (list, selected) => ({ type: 'cachedListShown', account: 'work', folder: 'INBOX', list, window: 250, limit: 50,
    pins: new Set(), selected, totals: null, provisional: true });

  it('is shown at once and fully replaced by qel\'s first answer, its order and its selection included', () => {
    const st = run([ready, kept([s('Alice', [1]), s('Bob', [2])], s('Bob', [2]))]);
    expect([st.senders.map((x) => x.sender), st.selectedSender.sender, st.loadingSenders, st.listProvisional]).toEqual([['Alice', 'Bob'], 'Bob', false, true]);
    // Bob's mail is gone: the selection moves to the answer's first sender, nothing of Bob stays.
    const fresh = mailboxReducer(st, loaded([s('Carol', [5]), s('Alice', [1])], 'INBOX', { keepOrder: false }));
    expect([fresh.senders.map((x) => x.sender), fresh.selectedSender.sender, fresh.listProvisional]).toEqual([['Carol', 'Alice'], 'Carol', false]);
    // A selection qel still lists stays.
    const still = mailboxReducer(st, loaded([s('Bob', [2, 3])], 'INBOX', { keepOrder: false }));
    expect([still.selectedSender.sender, still.selectedSender.emails.length]).toEqual(['Bob', 2]);
    // The kept selection is not the user's: a later answer that no longer lists it (the start's
    // sync removed Bob's only message) replaces it too, a reload that keeps the order included.
    for (const keepOrder of [false, true]) {
      const synced = mailboxReducer(still, loaded([s('Carol', [5])], 'INBOX', { keepOrder }));
      expect([synced.senders.map((x) => x.sender), synced.selectedSender.sender]).toEqual([['Carol'], 'Carol']);
    }
    // Chosen by the user, it stays as before (appended).
    const chosen = mailboxReducer(still, { type: 'senderSelected', sender: still.selectedSender });
    expect(mailboxReducer(chosen, loaded([s('Carol', [5])])).senders.map((x) => x.sender)).toEqual(['Carol', 'Bob']);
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
    // A sender whose newest message was deleted keeps its place.
    expect(mailboxReducer(shown, loaded([at('Alice', [1]), at('Bob', [4], [4]), at('Carol', [3])], 'INBOX', { keepOrder: true }))
      .senders.map((x) => x.sender)).toEqual(['Alice', 'Bob', 'Carol']);
  });

  it('keeps the list still after a reply that took its sender out of qel\'s answer, and counts what it shows', () => {
    // Unread first, cut at its sender limit: answering Alice read her, so qel's answer no longer
    // holds her, and an older sender moved up into the freed place.
    const shown = run([ready, loaded([at('Alice', [9], [9]), at('Bob', [8], [8]), at('Carol', [3], [3])]),
      { type: 'senderSelected', sender: at('Alice', [9], [9]) }]);
    const answer = [at('Bob', [8], [8]), at('Carol', [3], [3]), at('Old', [1], [1])];
    const after = mailboxReducer(shown, loaded(answer, 'INBOX', { keepOrder: 'still' }));
    expect(after.senders.map((x) => x.sender)).toEqual(['Alice', 'Bob', 'Carol']);
    expect(after.selectedSender).toBe(shown.selectedSender);
    // A sync's reload brings new mail first and the older conversations it fetched last.
    const synced = mailboxReducer(after, loaded([at('Dan', [12], [12]), ...answer], 'INBOX', { keepOrder: true }));
    expect(synced.senders.map((x) => x.sender)).toEqual(['Dan', 'Alice', 'Bob', 'Carol', 'Old']);
    // The reload the user asks for is qel's answer, the open conversation's sender after it.
    expect(mailboxReducer(after, loaded(answer)).senders.map((x) => x.sender)).toEqual(['Bob', 'Carol', 'Old', 'Alice']);
  });

  it('puts the older conversations a deeper scan brings after the shown ones', () => {
    const shown = run([ready, loaded([at('Alice', [5], [5]), at('Bob', [4])])]);
    const deeper = mailboxReducer(shown, loaded([at('Erin', [1], [1]), at('Bob', [4, 2]), at('Alice', [5]), at('Fay', [0])],
      'INBOX', { keepOrder: true, deeper: true, window: 500, limit: 100 }));
    expect(deeper.senders.map((x) => x.sender)).toEqual(['Alice', 'Bob', 'Erin', 'Fay']);
  });
});

describe('load older conversations', () => {
  const sync = (server, cached) => ({ type: 'syncDone', time: 1, totals: { server, cached } });
  const senders = (n, perSender) => Array.from({ length: n }, (_, i) => s(`S${i}`, Array.from({ length: perSender }, (_, k) => i * 1000 + k + 1)));
  it('follows the folder size a sync reported: the button stays while the server has older mail', () => {
    const base = run([ready, loaded(senders(5, 50))]);
    // 250 messages of 5 senders, a full window: more, by the old guess.
    expect(base.hasMore).toBe(true);
    // The server holds 2,000: more; 250 all told: none, even with a full window.
    expect(mailboxReducer(base, sync(2000, 250)).hasMore).toBe(true);
    expect(mailboxReducer(base, sync(250, 250)).hasMore).toBe(false);
    // After a deeper sync and scan of 500 of 2,000: still more; of 500 all told: none.
    const deeper = (server, cached) => [sync(server, cached), loaded(senders(10, 50), 'INBOX', { window: 500, limit: 100, deeper: true, keepOrder: true })]
      .reduce(mailboxReducer, base);
    expect(deeper(2000, 500).hasMore).toBe(true);
    expect(deeper(500, 500).hasMore).toBe(false);
    // A cache that keeps older mail than the server lists still has it to show.
    expect(mailboxReducer(base, sync(100, 400)).hasMore).toBe(true);
    // A sync that did not count the cache keeps the last count.
    expect(mailboxReducer(mailboxReducer(base, sync(2000, 250)), { type: 'syncDone', time: 2, totals: { server: 2000, cached: null } })
      .folderTotals).toEqual({ server: 2000, cached: 250 });
    // Another folder starts without figures.
    expect(mailboxReducer(mailboxReducer(base, sync(2000, 250)), { type: 'folderSelected', folder: 'Archive' }).folderTotals).toBe(null);
  });

  it('reads the figures of the synced folder from a sync result', () => {
    expect(folderTotalsOf({ folders: [{ folder: 'Sent', total_messages: 3 }, { folder: 'INBOX', total_messages: 2000, cached_count: 250 }] }, 'INBOX'))
      .toEqual({ server: 2000, cached: 250 });
    expect(folderTotalsOf({ folders: [{ folder: 'INBOX', total_messages: 40 }] }, 'INBOX')).toEqual({ server: 40, cached: null });
    expect(folderTotalsOf({ folders: [] }, 'INBOX')).toBe(null);
    expect(folderTotalsOf({ folders: [{ folder: 'INBOX', cached_count: 3 }] }, 'INBOX')).toBe(null);
    expect(folderTotalsOf(null, 'INBOX')).toBe(null);
  });
});

describe('search', () => {
  const news = (name, uids) => ({ ...s(name, uids), newsletter_count: uids.length, is_newsletter: true });
  const list = [s('Alice', [5]), news('Acme News', [4]), s('Bob', [3]), news('Bobcat Weekly', [2])];
  const typed = (text) => ({ type: 'searchChanged', text });
  it('moves the conversation shown to the first result, and to none when nothing matches', () => {
    const st = run([ready, loaded(list)]);
    expect(st.selectedSender.sender).toBe('Alice');
    const bob = mailboxReducer(st, typed('bob'));
    expect(bob.selectedSender.sender).toBe('Bob');
    // A result that still holds the selection keeps it.
    expect(mailboxReducer(mailboxReducer(st, typed('a')), typed('al')).selectedSender.sender).toBe('Alice');
    expect(mailboxReducer(bob, typed('zzz')).selectedSender).toBe(null);
    // The server's results count too.
    const server = mailboxReducer(mailboxReducer(st, typed('carol')), { type: 'serverSearchDone', account: 'work', folder: 'INBOX',
      query: 'carol', senders: [s('Carol', [9])] });
    expect(server.selectedSender.sender).toBe('Carol');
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

  it('says when the server refused the login (the failure\'s kind), so the way to give the new password can be shown', () => {
    const failed = run([ready, { type: 'syncFailed', message: raw, failure: failureOf({ error: raw, kind: 'login_refused' }) }]);
    expect(failed.syncLoginRefused).toBe(true);
    expect(mailboxReducer(failed, { type: 'syncErrorDismissed' }).syncLoginRefused).toBe(false);
    // a sync result whose folder failed with that kind
    expect(run([ready, { type: 'syncFailed', message: 'x', failure: { kind: 'login_refused' } }]).syncLoginRefused).toBe(true);
    // the words alone, the server's or qel's, say nothing
    for (const failure of [undefined, raw, failureOf({ error: raw, kind: 'connection_lost' })]) {
      expect(run([ready, { type: 'syncFailed', message: raw, failure }]).syncLoginRefused).toBe(false);
    }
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

  it('hands over the lines qel said beside the folders, and none when it said none', () => {
    expect(syncNotices({ notices: ["Filed 1 kept sent message(s) in 'Sent'.", '', 3] }))
      .toEqual(["Filed 1 kept sent message(s) in 'Sent'."]);
    expect(syncNotices({ folders: [] })).toEqual([]);
    expect(syncNotices(null)).toEqual([]);
  });
});

describe('request ordering', () => {
  const HOME = { name: 'home', email: 'me@home.example' };
  const issued = (kind, account, folder) => ({ type: 'requestIssued', kind, account, folder });
  const newest = (st, kind) => st.requests[kind].id;
  // Issues a request on `st` and hands back the state and the request's id.
  const ask = (st, kind, account = 'work', folder = 'INBOX') => {
    const next = mailboxReducer(st, issued(kind, account, folder));
    return [next, newest(next, kind)];
  };

  it('shows the newest sender list whatever order the replies arrive in', () => {
    let st = run([ready]);
    let first; let second;
    [st, first] = ask(st, 'senders');
    [st, second] = ask(st, 'senders');
    // The newer reply comes first; the older one, arriving late, changes nothing.
    st = mailboxReducer(st, loaded([s('Bob', [2])], 'INBOX', { request: second }));
    st = mailboxReducer(st, { type: 'sendersLoadEnded', request: second });
    const late = [loaded([s('Alice', [1])], 'INBOX', { request: first }), { type: 'sendersLoadEnded', request: first }]
      .reduce(mailboxReducer, mailboxReducer(st, { type: 'sendersLoading' }));
    expect(late.senders.map((x) => x.sender)).toEqual(['Bob']);
    expect(late.loadingSenders).toBe(true);
    // Only the newest load ends the loading state, and a deeper scan supersedes a load.
    let scan;
    [st, scan] = ask(st, 'senders');
    expect(mailboxReducer(st, loaded([s('Carol', [3])], 'INBOX', { request: second })).senders.map((x) => x.sender)).toEqual(['Bob']);
    expect(mailboxReducer(st, loaded([s('Carol', [3])], 'INBOX', { request: scan, deeper: true })).senders.map((x) => x.sender))
      .toEqual(['Carol', 'Bob']);
  });

  it('drops the newest reply once its account or folder is no longer shown', () => {
    const cases = [
      ['folder switched', { type: 'folderSelected', folder: 'Archive' }],
      ['account switched', { type: 'accountActivated', account: HOME, pins: new Set() }],
    ];
    for (const [name, change] of cases) {
      const [asked, senders] = ask(run([ready]), 'senders');
      const [both, sync] = ask(asked, 'sync');
      const moved = mailboxReducer(mailboxReducer(both, { type: 'syncStarted' }), change);
      const after = [loaded([s('Alice', [1])], 'INBOX', { request: senders }),
        { type: 'syncFailed', request: sync, message: 'Connection lost' }, { type: 'syncDone', request: sync, time: 1 }]
        .reduce(mailboxReducer, moved);
      expect([after.senders, after.syncError, after.lastSyncTime], name).toEqual([[], null, null]);
    }
  });

  it('keeps an older sync\'s late failure from undoing a newer sync\'s result', () => {
    let st = run([ready]);
    let older; let newer;
    [st, older] = ask(st, 'sync');
    [st, newer] = ask(st, 'sync');
    st = mailboxReducer(st, { type: 'syncDone', request: newer, time: 5 });
    st = mailboxReducer(st, { type: 'syncFailed', request: older, message: 'Error: timed out' });
    expect([st.syncStatus, st.syncError, st.lastSyncTime]).toEqual(['synced', null, 5]);
    // Requests of other kinds do not make a sync stale.
    st = ask(st, 'senders')[0];
    expect(mailboxReducer(st, { type: 'syncFailed', request: newer, message: 'disk full' }).syncError).toBe('disk full');
  });

  it('takes the folder list of the newest account switch only', () => {
    const switchTo = (st, account) => {
      const [asked, id] = ask(st, 'folders', account.name, undefined);
      return [mailboxReducer(asked, { type: 'accountActivated', account, pins: new Set() }), id];
    };
    const folders = (account, request, list) => ({ type: 'foldersLoaded', request, account, folders: list });
    // Discovery started before any switch names request 0: it counts until the user switches.
    const start = run([ready]);
    expect(mailboxReducer(start, folders('work', 0, ['INBOX', 'Lists'])).folders).toEqual(['INBOX', 'Lists']);
    let [st, toHome] = switchTo(start, HOME);
    expect(mailboxReducer(st, folders('home', 0, ['INBOX', 'Lists'])).folders).toEqual(['INBOX']);
    // Away to work and back home: the first switch's answer, arriving last, is not the newest.
    let toWork; let back;
    [st, toWork] = switchTo(st, WORK);
    [st, back] = switchTo(st, HOME);
    st = mailboxReducer(st, folders('home', back, ['INBOX', 'Family']));
    st = [folders('home', toHome, ['INBOX', 'Old']), folders('work', toWork, ['INBOX', 'Work'])].reduce(mailboxReducer, st);
    expect([st.activeAccount.name, st.folders]).toEqual(['home', ['INBOX', 'Family']]);
  });
});

describe('sync queue', () => {
  const withSent = [ready, { type: 'foldersLoaded', account: 'work', folders: ['INBOX', 'Archive', 'Sent'] }];
  const ask = (silent, mode) => ({ type: 'syncRequested', silent, mode });
  const finished = (synced = true) => ({ type: 'syncFinished', synced });
  // What the queue hands out after each action: the run to start, or null when it starts none.
  const handouts = (actions, from = run(withSent)) => {
    let st = from;
    const out = actions.map((a) => {
      const before = st.syncs.run;
      st = mailboxReducer(st, a);
      return st.syncs.run === before ? null : st.syncs.current;
    });
    return [out, st];
  };
  const pick = (r) => r && (r.kind === 'sent' ? ['sent', r.folder, r.first] : [r.folder, r.mode, r.silent]);

  it('runs one sync at a time and starts the newest queued request when the running one ends, failed or not', () => {
    for (const synced of [true, false]) {
      const [out, st] = handouts([ask(true, 'initial'), ask(true, 'periodic'), { type: 'folderSelected', folder: 'Archive' },
        ask(false, 'manual'), finished(synced), finished(synced)]);
      expect(out.map(pick), `synced: ${synced}`).toEqual([['INBOX', 'initial', true], null, null, null,
        // The waiting request keeps the strongest mode asked for and the newest one's silence,
        // and syncs the folder shown when it starts.
        ['Archive', 'manual', false],
        // Once that ends the Sent folder gets its first sync.
        ['sent', 'Sent', true]]);
      expect(st.syncs.queued).toBe(null);
      // Nothing waits: the next request starts at once after the sent sync ends.
      expect(pick(handouts([finished(), ask(true, 'periodic')], st)[0][1])).toEqual(['Archive', 'periodic', true]);
    }
  });

  it('gives the shown folder its first sync when the sidebar moved on while a sync ran', () => {
    const cases = [
      ['folder switched', { type: 'folderSelected', folder: 'Archive' }, 'work', 'Archive'],
      ['account switched', { type: 'accountActivated', account: { name: 'home', email: 'me@home.example' }, pins: new Set() }, 'home', 'INBOX'],
    ];
    for (const [name, change, account, folder] of cases) {
      const [out] = handouts([ask(true, 'periodic'), change, finished(false)]);
      expect(out[2], name).toMatchObject({ kind: 'folder', account, folder, mode: 'initial', silent: true });
    }
  });

  it('syncs the Sent folder once per send, in turn with the other syncs', () => {
    const sentRuns = (actions, from) => handouts(actions, from)[0].filter((r) => r?.kind === 'sent').map((r) => r.first);
    // The first sync of the Sent folder follows the account's first sync; later syncs skip it.
    const [, first] = handouts([ask(true, 'initial'), finished(), finished()]);
    expect(sentRuns([ask(true, 'periodic'), finished()], first)).toEqual([]);
    // Sends while a sync runs add up to one sync after it; a send while idle starts one at once.
    expect(sentRuns([ask(true, 'periodic'), { type: 'sentSyncRequested' }, { type: 'sentSyncRequested' }, finished(), finished(),
      ask(true, 'periodic'), finished()], first)).toEqual([false]);
    expect(sentRuns([{ type: 'sentSyncRequested' }, finished(), ask(true, 'periodic'), finished()], first)).toEqual([false]);
    // A send during the Sent folder's own sync gets another one after it.
    expect(sentRuns([{ type: 'sentSyncRequested' }, { type: 'sentSyncRequested' }, finished(), finished()], first)).toEqual([false, false]);
    // A Sent folder sync that failed is tried again after the next sync.
    expect(sentRuns([ask(true, 'initial'), finished(), finished(false), ask(true, 'periodic'), finished()])).toEqual([true, true]);
    // A folder sync asked for while the Sent folder syncs waits for it.
    const [out] = handouts([ask(true, 'initial'), finished(), ask(false, 'manual'), finished()]);
    expect(out.map(pick)).toEqual([['INBOX', 'initial', true], ['sent', 'Sent', true], null, ['INBOX', 'manual', false]]);
  });

  it('runs a deeper sync in turn, for the folder it was asked for, as one request with the deepest window', () => {
    const deeper = (number) => ({ type: 'syncRequested', silent: false, mode: 'deeper', number, limit: number / 5 });
    const [out] = handouts([ask(true, 'initial'), deeper(500), ask(true, 'periodic'), deeper(750), finished()]);
    expect(out[4]).toMatchObject({ kind: 'folder', folder: 'INBOX', mode: 'deeper', number: 750, limit: 150, silent: false });
    // Asked for in another folder than the one shown when it starts: a first sync of that one.
    const [moved] = handouts([ask(true, 'initial'), deeper(500), { type: 'folderSelected', folder: 'Archive' }, finished(false)]);
    expect(moved[3]).toMatchObject({ folder: 'Archive', mode: 'initial' });
    expect(moved[3].number).toBe(undefined);
    // Nothing running: it starts at once.
    expect(handouts([deeper(500)])[0][0]).toMatchObject({ mode: 'deeper', number: 500, limit: 100 });
  });

  it('lets a sync of the shown Sent folder stand for the Sent folder sync, without starting another after it', () => {
    const atSent = run([...withSent, { type: 'folderSelected', folder: 'Sent' }]);
    for (const synced of [true, false]) {
      const [out, st] = handouts([ask(true, 'initial'), finished(synced), ask(true, 'periodic'), finished(synced)], atSent);
      expect(out.map(pick), `synced: ${synced}`).toEqual([['Sent', 'initial', true], null, ['Sent', 'periodic', true], null]);
      // A send while it is shown syncs it again, as a folder sync.
      expect(pick(handouts([{ type: 'sentSyncRequested' }], st)[0][0])).toEqual(['Sent', 'manual', true]);
    }
    // Synced while shown, it needs no first sync once the user is back in the inbox.
    const [, back] = handouts([ask(true, 'initial'), finished(), { type: 'folderSelected', folder: 'INBOX' }], atSent);
    expect(handouts([ask(true, 'initial'), finished()], back)[0][1]).toBe(null);
  });
});
