import { failureOf } from '../../src/lib/outcomes.js';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { MESSAGE_GONE, errorText, formatFullDate, formatListTime, formatSize, isVersionOlder, maskText, messageLabel, rejectionText, rememberCommand, toDate } from '../../src/lib/format.js';
import { answerCache, cacheKey } from '../../src/lib/answerCache.js';
import { deleteDestination, displayedSenders, searchedSenders, streamCounts, groupHitsIntoSenders, initials, mergeSenders, pinnedFirst, sentFolderOf, subjectKey, visibleFolders, folderLabel } from '../../src/lib/senders.js';
import { addressOf, computeRecipients, nameAndAddress, splitAddresses } from '../../src/lib/recipients.js';
import { bodyIsHtml, classifyLink, looksLikeHtml, sanitizeHtml } from '../../src/lib/html.js';
import { accountLoginText, accountServer, detectProvider, loginAdviceFor, portProblem, providerById, suggestAccountName } from '../../src/lib/wizard.js';
import { syncedText } from '../../src/lib/syncSummary.js';
import { shownWarning } from '../../src/lib/sentNotice.js';
import { draftUids, loadReplyDraft, purgeReplyDrafts, saveReplyDraft } from '../../src/lib/drafts.js';
import { readComposerHeight, readSidebarWidth } from '../../src/lib/storage.js';
import { cardsInView } from '../../src/lib/paint.js';
import { sandboxEmail, sandboxRaw, sandboxSearch, sandboxSenders, sandboxSync } from '../../src/sandbox/data.js';

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

describe('format', () => {
  it.each([
    ['hello world', '<11 chars>'], ['x', '<1 chars>'], ['', '<0 chars>'], [null, '<0 chars>'], ['a😀\nb', '<4 chars>'],
  ])('masks %j as %s', (text, masked) => expect(maskText(text)).toBe(masked));

  it('treats seconds and milliseconds alike', () => {
    expect(toDate(1_700_000_000).getTime()).toBe(toDate(1_700_000_000_000).getTime());
    expect(formatListTime(null)).toBe('');
    expect(formatListTime('nope')).toBe('');
  });

  it('formats a date drawn again as it did the first time', () => {
    const now = new Date(2026, 11, 15, 12);
    const march = new Date(2026, 2, 4, 9, 5).getTime();
    expect(formatListTime(march, { now })).toBe(formatListTime(march, { now }));
    expect(formatListTime(march + 86_400_000, { now })).not.toBe(formatListTime(march, { now }));
    expect(formatFullDate(march)).toBe(formatFullDate(march / 1000));
    expect(formatFullDate(march + 1000)).not.toBe(formatFullDate(march));
  });

  it.each([['qel 0.6.1', '0.6.2', true], ['v0.10.0', '0.6.2', false], ['1.2', '0.6.2', false], ['x10.6.1', '0.6.2', false]])(
    'version %s older than %s: %s', (v, m, older) => expect(isVersionOlder(v, m)).toBe(older));
});

describe('what a frame draws', () => {
  it.each([
    ['nothing measured yet', {}, 40, false, 40],
    ['a box of 500 with cards of 50', { top: 0, height: 500, card: 50 }, 40, false, 10],
    ['the same with a divider', { top: 0, height: 500, card: 50 }, 40, true, 11],
    ['scrolled by 230', { top: 230, height: 500, card: 50 }, 40, false, 15],
    ['a list shorter than its box', { top: 0, height: 500, card: 50 }, 6, true, 6],
    ['a card not measured', { top: 0, height: 500, card: 0 }, 40, false, 40],
    ['a negative offset (elastic scroll)', { top: -30, height: 500, card: 50 }, 40, false, 10],
  ])('cards in view: %s', (_, view, total, divider, drawn) => expect(cardsInView(view, total, divider)).toBe(drawn));
});

describe('naming a message and a file for the user', () => {
  const ts = new Date(2026, 11, 3, 9, 5, 7).getTime() / 1000;
  it.each([
    [{ uid: 3002, subject: 'Budget', timestamp: ts }, { sender: 'Alice Liddell' }, 'Alice Liddell, "Budget", 03 Dec 2026, 09:05:07'],
    [{ uid: 3008, subject: '', timestamp: ts, is_from_me: true }, { sender: 'Alice' }, 'You, "(No subject)", 03 Dec 2026, 09:05:07'],
    [{ uid: 7, subject: 'Hi', sender: 'Bob <b@x.example>' }, null, 'Bob <b@x.example>, "Hi"'],
    [{ uid: 7, subject: 'Hi' }, { sender: '', sender_email: 'c@x.example' }, 'c@x.example, "Hi"'],
  ])('%j from %j is %s, without its UID', (entry, from, label) => {
    expect(messageLabel(entry, from)).toBe(label);
    expect(messageLabel(entry, from)).not.toContain(String(entry.uid));
  });

  it.each([[0, '0 B'], [312, '312 B'], [1023, '1023 B'], [1024, '1 KB'], [1536, '2 KB'], [5 * 1024 * 1024 + 200_000, '5.2 MB'],
    ['x', ''], [-1, '']])('%j bytes: %s', (n, text) => expect(formatSize(n)).toBe(text));
});

describe('answers kept for clicks', () => {
  it('keeps the newest entries up to its size, a read counting as a use', () => {
    const c = answerCache(2);
    c.set('a', 1);
    c.set('b', 2);
    expect(c.get('a')).toBe(1);
    c.set('c', 3);
    expect([c.get('a'), c.get('b'), c.get('c'), c.size]).toEqual([1, undefined, 3, 2]);
  });

  it('keys parts that cannot run into each other', () => {
    expect(cacheKey('a:b', 'c')).not.toBe(cacheKey('a', 'b:c'));
    expect(cacheKey(null, 'INBOX')).toBe(cacheKey(undefined, 'INBOX'));
  });
});

describe('delete destination', () => {
  it.each([
    [['INBOX', 'Trash'], 'INBOX', 'Trash'],
    [['INBOX', 'INBOX.Trash', 'Deleted Items'], 'Deleted Items', 'INBOX.Trash'], // the first Trash folder takes it
    [['INBOX', ' [Gmail]/Trash '], 'INBOX', ' [Gmail]/Trash '],
    [['INBOX', 'Trash'], 'Trash', null],
    [['INBOX', 'Recycle Bin', 'Archive'], 'INBOX', null],
    [[], 'INBOX', null],
  ])('folders %j, message in %s: %s', (folders, folder, to) => expect(deleteDestination(folders, folder)).toBe(to));
});

describe('error texts for users', () => {
  const run = 'qel -a work send -t a@b.example -s Plans -b notes failed: see -y';
  rememberCommand('qel -a work list -O');
  rememberCommand(run);
  it.each([
    [`${run} failed: Error: SMTP refused`, 'Error: SMTP refused'],
    [`Failed to run ${run}: No such file or directory`, 'No such file or directory'],
    ['qel -a other send -b x failed: Error: y', 'qel -a other send -b x failed: Error: y'], // a command the shell never named
    ['Email not found', 'Email not found'],
    // a reply's failure after qel's note on the original it read from its cache: the cause
    ['[offline] Connection refused by imap.x.example:993. Displaying cached mail.\nError: SMTP refused', 'Error: SMTP refused'],
    // A message the server no longer has, in the window's words: no UID, no console option.
    ["Error reading email: Email with UID 3002 not found in account 'alice', folder 'INBOX'\nHint: If the email is in another account, specify it with the -a/--account option.", MESSAGE_GONE],
    [`${run} failed: Error reading email for reply: Email with UID 7 not found in account 'a', folder 'Sent'`, MESSAGE_GONE],
    [`${run} failed: `, 'fallback'],
  ])('shows %j as %j', (text, shown) => {
    expect(rejectionText(text, 'fallback')).toBe(shown);
    expect(errorText(new Error(text))).toBe(shown === 'fallback' ? 'The command failed without an error text.' : shown);
  });

  it('says a message is gone in the window\'s words when qel\'s failure is of that kind', () => {
    const gone = failureOf({ error: "Email UID 7 is no longer in folder 'Sent' on the server", kind: 'message_gone' });
    expect([rejectionText(gone, 'fallback'), errorText(gone)]).toEqual([MESSAGE_GONE, MESSAGE_GONE]);
  });
});

describe('stored settings', () => {
  it('ignores out-of-range widths and heights', () => {
    localStorage.setItem('nuvra_sidebar_width', '700');
    localStorage.setItem('nuvra_composer_height', '1000');
    expect(readSidebarWidth()).toBe(320);
    expect(readComposerHeight()).toBe(160);
    localStorage.setItem('nuvra_sidebar_width', '650');
    expect(readSidebarWidth()).toBe(650);
  });
});

describe('sender list logic', () => {
  const s = (name, email, emails, extra = {}) => ({ sender: name, sender_email: email, email_count: emails.length, emails, latest_timestamp: Math.max(0, ...emails.map((e) => e.timestamp)), ...extra });

  it('groups search hits by address with counts and the display name', () => {
    const g = groupHitsIntoSenders([
      { uid: 1, sender: '"Ann Lee" <ann@x.org>', sender_email: 'Ann@X.org', subject: 'a', timestamp: 10, read: false },
      { uid: 2, sender: 'Ann Lee <ann@x.org>', sender_email: 'ann@x.org', subject: 'b', timestamp: 30, read: true, is_newsletter: true },
      { uid: 2, sender: 'dup', sender_email: 'ann@x.org', subject: 'b', timestamp: 30 },
      { uid: 3, sender: '', sender_email: '', subject: 'skipped', timestamp: 5 },
      { uid: 4, sender: 'Bob <bob@y.org>', sender_email: 'bob@y.org', subject: 'c', timestamp: 20, read: true },
    ]);
    expect(g.map((x) => x.sender)).toEqual(['Ann Lee', 'Bob']);
    expect(g[0]).toMatchObject({ organization: 'x.org', email_count: 2, unread_count: 1, newsletter_count: 1, is_mixed: true, is_newsletter: false, latest_subject: 'b' });
  });

  it('merges server senders into local ones without duplicating messages', () => {
    const local = [s('Ann', 'ann@x.org', [{ uid: 1, timestamp: 10, read: true }])];
    const server = [s('Ann', 'ANN@x.org', [{ uid: 1, timestamp: 10, read: true }, { uid: 9, timestamp: 50, read: false, subject: 'new' }]),
      s('Cy', 'cy@z.org', [{ uid: 5, timestamp: 20, read: true }])];
    const m = mergeSenders(local, server);
    expect(m.map((x) => x.sender)).toEqual(['Ann', 'Cy']);
    expect(m[0].emails.map((e) => e.uid)).toEqual([9, 1]);
    expect(m[0].unread_count).toBe(1);
  });

  it('ignores a stored newsletter filter when no newsletter sender is loaded, and puts pins first', () => {
    const list = [s('A', 'a@x', [{ uid: 1, timestamp: 1 }]), s('B', 'b@x', [{ uid: 2, timestamp: 2 }])];
    const shown = displayedSenders({ senders: list, searchQuery: '', serverSenders: null, serverSearchQuery: '', streamFilter: 'newsletters', pins: new Set(['b@x']) });
    expect(shown.map((x) => x.sender)).toEqual(['B', 'A']);
    expect(pinnedFirst([list[0]], new Set(['a@x']))).toEqual([list[0]]);
  });

  it('counts the streams of what a search leaves, the server\'s results included', () => {
    const news = (name, email, uid) => ({ ...s(name, email, [{ uid, timestamp: uid }]), newsletter_count: 1 });
    const list = [s('Bob', 'bob@x', [{ uid: 1, timestamp: 1 }]), news('Bob News', 'news@bob.x', 2), news('Acme', 'acme@x', 3)];
    const search = { senders: list, searchQuery: 'bob', serverSenders: [s('Bobby', 'bobby@y', [{ uid: 7, timestamp: 7 }])],
      serverSearchQuery: 'bob' };
    expect(streamCounts(searchedSenders(search))).toEqual({ all: 3, newsletters: 1, direct: 2 });
    expect(streamCounts(searchedSenders({ ...search, searchQuery: '' }))).toEqual({ all: 3, newsletters: 2, direct: 1 });
    // No newsletter among the results: the stored filter acts as "all" for them.
    expect(displayedSenders({ ...search, serverSenders: null, searchQuery: 'bob@', streamFilter: 'newsletters', pins: new Set() })
      .map((x) => x.sender)).toEqual(['Bob']);
  });

  it('finds the Sent folder and subject keys', () => {
    expect(sentFolderOf(['INBOX', '[Gmail]/Sent Mail', 'Sent Items'])).toBe('Sent Items');
    expect(sentFolderOf(['INBOX', '[Gmail]/Sent Mail'])).toBe('[Gmail]/Sent Mail');
    expect(sentFolderOf(['INBOX'])).toBe('Sent');
    expect(subjectKey(' Re: FWD : aw:Plan ')).toBe('plan');
    expect(visibleFolders(['INBOX', '[Gmail]', '[Gmail]/Spam']).map(folderLabel)).toEqual(['Inbox', 'Spam']);
    // One order whatever order the server or the cache gave: Inbox first, then by shown name.
    const order = ['INBOX', 'Archive', '[Gmail]/Drafts', 'sent', 'Trash'];
    for (const given of [['Trash', 'sent', 'Archive', '[Gmail]/Drafts', 'INBOX'], ['[Gmail]/Drafts', 'INBOX', 'Trash', 'Archive', 'sent']]) {
      expect(visibleFolders(given)).toEqual(order);
    }
    expect(initials('"Ann Lee" <ann@x.org>')).toBe('AX');
    expect(initials('Ann Lee')).toBe('AL');
    expect(initials('bob')).toBe('BO');
    expect(initials('')).toBe('?');
  });
});

describe('recipients', () => {
  it.each([
    ['"Lee, Ann" <ann@x.org>, bob@y.org,, <c,d@z>', ['"Lee, Ann" <ann@x.org>', 'bob@y.org', '<c,d@z>']],
    ['"Doe, \\"JD\\", John" <j@x>', ['"Doe, \\"JD\\", John" <j@x>']],
    ['bob@y.org (Bob, the builder), c@z', ['bob@y.org (Bob, the builder)', 'c@z']],
    ['Team: a@x, "Roe, Jane" <jane@x>;, undisclosed-recipients:;, z@x', ['a@x', '"Roe, Jane" <jane@x>', 'z@x']],
  ])('splits %j where RFC 5322 separates mailboxes', (text, parts) => expect(splitAddresses(text)).toEqual(parts));
  it.each([
    ['"Doe, John" <John@X.org>', 'john@x.org'], ['bob@y.org (Bob <b>)', 'bob@y.org'], ['"a<b" <c@d>', 'c@d'],
  ])('the address of %j is %s', (text, address) => expect(addressOf(text)).toBe(address));
  it('reply all goes to the sender and other recipients, never to me, each once', () => {
    const d = { sender: 'A <a@x>', to: 'me@m, B <b@x>', cc: 'C <c@x>, a@x' };
    expect(computeRecipients(d, { me: 'ME@m', mode: 'replyAll' })).toEqual({ to: 'A <a@x>, B <b@x>', cc: 'C <c@x>' });
  });
  it('reply all keeps quoted names with commas whole, as qel does', () => {
    const d = { sender: '"Roe, Jane" <jane@x>', to: 'me@m, "Doe, John" <john@x>',
      cc: 'Team: "Poe, Ed" <ed@x>, Me <me@m>;, john@x' };
    expect(computeRecipients(d, { me: 'me@m', mode: 'replyAll' }))
      .toEqual({ to: '"Roe, Jane" <jane@x>, "Doe, John" <john@x>', cc: '"Poe, Ed" <ed@x>' });
  });
  // Before the message is read (a reply restored after a restart), the sender's name and address.
  it.each([
    ['Kim Rhee', 'kim@kr.example', 'Kim Rhee <kim@kr.example>'],
    ['Roe, Jane', 'jane@x', '"Roe, Jane" <jane@x>'],
    ['J. "Jay" Doe', 'jay@x', '"J. \\"Jay\\" Doe" <jay@x>'],
    ['Zoë', 'zoe@x', 'Zoë <zoe@x>'],
    ['kim@kr.example', 'kim@kr.example', 'kim@kr.example'],
    ['', 'kim@kr.example', 'kim@kr.example'],
    ['Kim', '', ''],
  ])('names %j <%s> as %j, one mailbox', (name, address, shown) => {
    expect(nameAndAddress(name, address)).toBe(shown);
    expect(computeRecipients(null, { senderName: name, senderEmail: address, me: 'me@m', mode: 'reply' }).to).toBe(shown);
    if (shown) expect(splitAddresses(shown).map(addressOf)).toEqual([address]);
  });
  it('a reply to my own sent message goes to its first other recipient', () => {
    const d = { sender: 'You <me@m>', to: '"Lee, Ann" <ann@x>, me@m, c@x', reply_to: null };
    expect(computeRecipients(d, { me: 'me@m', mode: 'reply' }).to).toBe('"Lee, Ann" <ann@x>');
  });
});

describe('message HTML', () => {
  it.each([['a < b and c > d', false], ['line<br>two', true], ['<DIV class=x>hi</DIV>', true], ['<abbr>x</abbr>', false]])(
    '%j looks like HTML: %s', (body, html) => expect(looksLikeHtml(body)).toBe(html));

  // qel names the body's kind; markup decides only for a detail that does not.
  it.each([
    [{ body: '<b>Bold</b> <font color=red>x</font><center><img src="cid:a"></center>', body_type: 'text/html' }, true],
    [{ body: 'Use <br> for a line break, <p> for a paragraph', body_type: 'text/plain' }, false],
    [{ body: 'plain words', body_type: 'text/html' }, true],
    [{ body: 'line<br>two' }, true],
    [{ body: '<b>x</b>' }, false],
    [null, false],
  ])('body of %j is HTML: %s', (detail, html) => expect(bodyIsHtml(detail)).toBe(html));

  it('drops forms, scripts and handlers and keeps style elements', () => {
    const out = sanitizeHtml('<style>p{color:red}</style><p onclick="x()">hi</p><form><input></form><script>alert(1)</script><a href="javascript:alert(1)">j</a>');
    expect(out).toContain('<style>');
    expect(out).not.toMatch(/onclick|<form|<input|<script|javascript:/i);
  });

  it.each([
    ['https://a.b/c', 'open', 'https://a.b/c'], ['//a.b', 'open', 'https://a.b'], ['MAILTO:x@y', 'open', 'MAILTO:x@y'],
    ['javascript:alert(1)', 'blocked'], ['file:///etc/passwd', 'blocked'], ['#action:connect', 'connect'], ['#top', 'anchor', 'top'], [' # ', 'ignore'],
  ])('link %j is %s', (href, kind, target) => {
    const r = classifyLink(href);
    expect(r.kind).toBe(kind);
    if (target) expect(r.target).toBe(target);
  });
});

describe('account wizard', () => {
  it.each([['a@mail.gmail.com', 'gmail'], ['x@hotmail.com', 'outlook'], ['nobody', 'custom'], ['a@evilgmail.com', 'custom']])(
    '%s selects %s', (addr, id) => expect(detectProvider(addr).id).toBe(id));

  it.each([
    ['jane+work@gmail.com', [], 'work'],
    ['jane@gmail.com', [], 'personal'],
    ['jane@gmail.com', ['personal'], 'gmail'],
    ['jane@acme.io', [], 'acme'],
    ['noat', [], 'account'],
    ['jane@gmail.com', ['personal', 'gmail', 'jane', 'jane-gmail'], 'jane-gmail-2'],
  ])('suggests a name for %s (taken %j): %s', (addr, taken, name) => expect(suggestAccountName(addr, taken)).toBe(name));

  // qel's text for a refused login, as its IMAP check gives it.
  const refusal = 'IMAP: NO Response: [AUTHENTICATIONFAILED] Authentication failed.\n\nPossible Causes & Troubleshooting:\n'
    + '  - Incorrect Credentials: Double-check that your username (full email address) and password are correct.\n'
    + '  - Basic/Legacy Authentication: Many providers (including Gmail, Outlook, Yahoo) disable basic password authentication '
    + "by default. You may need to explicitly enable IMAP access, allow 'less secure apps', or generate an App Password in your "
    + 'account settings.\nSMTP: 535 5.7.8 Error: authentication failed';
  it.each([
    ['', providerById('custom'), 'me@example.test', null],
    ['127.0.0.1', providerById('custom'), 'me@gmail.com', null],
    ['mail.evilgmail.com', providerById('custom'), 'me@x.org', null],
    ['', providerById('gmail'), 'me@gmail.com', 'Gmail'],
    ['IMAP.Gmail.com', providerById('custom'), 'me@corp.example', 'Gmail'],
    ['outlook.office365.com', providerById('custom'), 'me@corp.example', 'Outlook'],
    ['', providerById('custom'), 'me@yahoo.co.uk', 'Yahoo'],
  ])('gives the providers\' password advice for server %j (%s, %s) only to its owner: %s', (host, provider, addr, owner) => {
    const text = loginAdviceFor(refusal, accountServer(host, provider, addr));
    expect(text).not.toContain('Gmail, Outlook, Yahoo');
    expect(text.includes('less secure apps')).toBe(owner !== null);
    if (owner) expect(text).toContain(`  - Basic/Legacy Authentication: ${owner} may disable basic password authentication by default.`);
    // The rest stays as qel said it.
    expect(text).toMatch(/correct\.\n( {2}- Basic[^\n]*\n)?SMTP: 535/);
  });

  // A saved account's refusal: the same rule, by the server its address leads to, and the window's
  // own password field named in place of qel's command.
  it.each([
    [{ name: 'bob', email: 'bob@bob.example' }, null],
    [{ name: 'g', email: 'me@gmail.com' }, 'Gmail'],
    [{ name: 'y', email: 'me@yahoo.com' }, 'Yahoo'],
    [{ name: 'o', email: 'me@outlook.com' }, 'Outlook'],
    [null, null],
  ])('a refused login of account %j keeps provider advice for %s only and points to the password field', (account, owner) => {
    const text = accountLoginText(`${refusal}\n\nTo store a new password for this account: qel account edit ${account?.name ?? 'x'} --password-stdin`, account);
    expect(text.includes('less secure apps')).toBe(owner !== null);
    expect(text).not.toContain('Gmail, Outlook, Yahoo');
    expect(text).not.toContain('--password-stdin');
    expect(text).toContain('type it in the password field under the sync status');
    expect(text.startsWith('IMAP: NO Response: [AUTHENTICATIONFAILED]')).toBe(true);
  });

  it.each([
    ['', null], ['993', null], ['1', null], ['65535', null],
    ['0', 'The IMAP port must be a number from 1 to 65535.'], ['127431', 'The IMAP port must be a number from 1 to 65535.'],
    ['65536', 'The IMAP port must be a number from 1 to 65535.'], ['99a', 'The IMAP port must be a number from 1 to 65535.'],
  ])('IMAP port %j: %s', (typed, problem) => expect(portProblem(typed, 'IMAP')).toBe(problem));
});

describe('drafts', () => {
  it('keeps fresh drafts, purges expired and unreadable ones, and lists draft UIDs', () => {
    saveReplyDraft('work', 'INBOX', 12, 'hello');
    saveReplyDraft('work', 'INBOX', 13, '   ');
    localStorage.setItem('nuvra_draft:work:INBOX:14', '{bad');
    localStorage.setItem('nuvra_draft:work:INBOX:15', JSON.stringify({ emailUid: 15, text: 'old', updatedAt: Date.now() - 31 * 86_400_000 }));
    localStorage.setItem('nuvra_draft:work:INBOX:16', JSON.stringify({ emailUid: 16, text: 'kept', updatedAt: Date.now() - 29 * 86_400_000 }));
    expect(purgeReplyDrafts(30)).toBe(2);
    expect([...draftUids('work', 'INBOX')].sort()).toEqual([12, 16]);
    expect(loadReplyDraft('work', 'INBOX', 12).text).toBe('hello');
    expect(loadReplyDraft('work', 'INBOX', 99)).toBeNull();
  });
});

describe('sandbox', () => {
  it('chooses lists by folder and account', () => {
    expect(sandboxSenders('Archive', 'demo').map((x) => x.sender)).toEqual(['Acme Corp']);
    expect(sandboxSenders('Trash', 'personal')).toEqual([]);
    expect(sandboxSenders('Travel', 'demo').length).toBe(4);
    expect(sandboxSenders('INBOX', 'business')[0].emails.map((e) => e.uid)).toEqual([307, 301, 302]);
  });
  it('gives the fallback newsletter for an unknown UID with a multipart raw source', () => {
    expect(sandboxEmail(101).subject).toBe('Weekly Product Updates and Highlights');
    const raw = sandboxRaw(101);
    expect(raw).toContain('Content-Type: multipart/alternative; boundary="boundary-mock-sandbox-weeklyacmeexample"');
    expect(raw.trim().endsWith('--boundary-mock-sandbox-weeklyacmeexample--')).toBe(true);
  });
  it('reports a refresh-flags sync as 0 new and 0 cached', () => {
    const r = sandboxSync({ folder: 'INBOX', refresh_flags: true });
    expect([r.total_new_headers, r.total_bodies_downloaded, r.folders[0].flags_verified]).toEqual([0, 0, 50]);
  });
  it('searches Sent by recipient and returns nothing for an empty query', () => {
    const hits = sandboxSearch({ folder: 'Sent', recipient: 'support@acme.example' });
    expect(hits.map((h) => h.uid).sort()).toEqual([201, 203]);
    expect(hits[0]).toMatchObject({ sender: 'You', sender_email: 'alex.morgan@example.com', folder: 'Sent' });
    expect(sandboxSearch({ folder: 'INBOX', query: '' })).toEqual([]);
  });
});

describe('sync queue', () => {
  it('a periodic tick queues silently, a manual request makes it loud, a later tick keeps manual but silent', async () => {
    const { mergeQueuedSync } = await import('../../src/lib/syncQueue.js');
    let q = mergeQueuedSync(null, { mode: 'periodic', silent: true });
    expect(q).toMatchObject({ mode: 'periodic', silent: true });
    q = mergeQueuedSync(q, { mode: 'manual', silent: false });
    expect(q).toMatchObject({ mode: 'manual', silent: false });
    q = mergeQueuedSync(q, { mode: 'periodic', silent: true });
    expect(q).toMatchObject({ mode: 'manual', silent: true });
    expect(mergeQueuedSync(q, { mode: 'initial', silent: true }).mode).toBe('initial');
    expect(mergeQueuedSync({ mode: 'initial' }, { mode: 'manual', silent: false }).mode).toBe('initial');
    // A deeper sync wins over every mode for its own account and folder, with the deepest window.
    const deeper = { mode: 'deeper', number: 500, limit: 100, silent: false, account: 'w', folder: 'INBOX' };
    expect(mergeQueuedSync(deeper, { mode: 'initial', silent: true, account: 'w', folder: 'INBOX' }))
      .toMatchObject({ mode: 'deeper', number: 500, limit: 100, silent: true });
    expect(mergeQueuedSync(deeper, { ...deeper, number: 750, limit: 150 })).toMatchObject({ number: 750, limit: 150 });
    expect(mergeQueuedSync(deeper, { mode: 'periodic', silent: true, account: 'w', folder: 'Archive' }).mode).toBe('initial');
  });
});

describe('what a sync brought', () => {
  it.each([
    [{ total_new_headers: 20, total_arrived_headers: 0, total_backfilled_headers: 20 }, 'Synced INBOX: no new mail, 20 older messages added'],
    [{ total_new_headers: 0, total_arrived_headers: 0, total_backfilled_headers: 0 }, 'Synced INBOX: no new mail'],
    [{ total_new_headers: 5, total_arrived_headers: 2, total_backfilled_headers: 3 }, 'Synced INBOX: 2 new messages, 3 older messages added'],
    [{ total_new_headers: 2, total_arrived_headers: 1, total_backfilled_headers: 1 }, 'Synced INBOX: 1 new message, 1 older message added'],
    // From a qel that does not tell them apart, every new header is new mail.
    [{ total_new_headers: 4 }, 'Synced INBOX: 4 new messages'],
    [null, 'Synced INBOX: no new mail'],
  ])('%j says %j', (result, text) => expect(syncedText('INBOX', result)).toBe(text));
});

describe('a Sent-copy warning as shown', () => {
  it.each([
    ['[offline] Connection refused by imap.x.example:993. Displaying cached mail.\nWarning: the message was sent, but its copy could not be saved in "Sent".',
      'Warning: the message was sent, but its copy could not be saved in "Sent".'],
    ['Warning: sent.\n[sync] A sync is running for account \'work\'. Displaying cached mail.', 'Warning: sent.'],
    ['Warning: [offline] in the middle stays. Displaying cached mail.', 'Warning: [offline] in the middle stays. Displaying cached mail.'],
    ['Warning: line one\nline two\nline three', 'Warning: line one\nline two\nline three'],
  ])('%j shows as %j', (warning, shown) => expect(shownWarning(warning)).toBe(shown));
});
