// Pure logic of the sender list: keys, grouping of search hits, merging, filters, pins.

export function senderKey(s) {
  const email = String(s?.sender_email ?? '').trim().toLowerCase();
  return email || String(s?.sender ?? '').trim().toLowerCase();
}

export function isNewsletterSender(s) {
  const count = Number(s?.email_count);
  return count > 0 && Number(s?.newsletter_count ?? 0) >= count;
}

export function streamCounts(senders) {
  const newsletters = senders.filter(isNewsletterSender).length;
  return { all: senders.length, newsletters, direct: senders.length - newsletters };
}

export function pinnedFirst(list, pins) {
  if (!pins || pins.size === 0 || list.length <= 1) return list;
  const pinned = list.filter((s) => pins.has(senderKey(s)));
  const rest = list.filter((s) => !pins.has(senderKey(s)));
  return [...pinned, ...rest];
}

const isoDate = (ts) => {
  const n = Number(ts);
  if (!Number.isFinite(n) || ts === null || ts === undefined) return undefined;
  const d = new Date(n >= 10_000_000_000 ? n : n * 1000);
  return Number.isNaN(d.getTime()) ? undefined : d.toISOString();
};

function displayName(text) {
  const t = String(text ?? '').trim();
  const lt = t.lastIndexOf('<');
  if (lt > 0 && t.endsWith('>')) {
    let name = t.slice(0, lt).trim();
    if (name.length >= 2 && name.startsWith('"') && name.endsWith('"')) name = name.slice(1, -1).trim();
    if (name) return name;
  }
  return t;
}

// Recomputes the counts and latest fields of a sender from its messages.
function finishSender(s, keepLatest) {
  s.emails.sort((a, b) => (b.timestamp ?? 0) - (a.timestamp ?? 0));
  const emails = s.emails;
  const newsletters = emails.filter((e) => e.is_newsletter).length;
  s.email_count = emails.length;
  s.unread_emails = emails.filter((e) => !e.read);
  s.unread_count = s.unread_emails.length;
  s.newsletter_count = newsletters;
  s.is_newsletter = emails.length > 0 && newsletters === emails.length;
  s.is_mixed = newsletters > 0 && newsletters < emails.length;
  if (emails.length > 0) {
    s.latest_timestamp = emails[0].timestamp ?? 0;
    s.latest_subject = emails[0].subject ?? '';
    s.latest_date = emails[0].date;
  } else if (!keepLatest) {
    s.latest_timestamp = 0;
    s.latest_subject = '';
  }
  return s;
}

export function groupHitsIntoSenders(hits) {
  const groups = new Map();
  for (const h of hits || []) {
    const email = String(h.sender_email ?? '').trim();
    const key = email.toLowerCase() || String(h.sender ?? '').trim().toLowerCase();
    if (!key) continue;
    let g = groups.get(key);
    if (!g) {
      g = {
        sender: displayName(h.sender) || email,
        sender_email: email,
        organization: email.includes('@') ? email.split('@').pop().toLowerCase() : '',
        emails: [],
      };
      groups.set(key, g);
    }
    if (g.emails.some((e) => e.uid === h.uid)) continue;
    g.emails.push({ uid: h.uid, timestamp: h.timestamp, subject: h.subject, read: !!h.read,
      is_newsletter: !!h.is_newsletter, date: isoDate(h.timestamp) });
  }
  return [...groups.values()].map((g) => finishSender(g, false))
    .sort((a, b) => (b.latest_timestamp ?? 0) - (a.latest_timestamp ?? 0));
}

export function mergeSenders(local, server) {
  if (!server || server.length === 0) return [...(local || [])];
  if (!local || local.length === 0) return [...server];
  const map = new Map();
  for (const s of local) map.set(senderKey(s), s);
  for (const s of server) {
    const k = senderKey(s);
    const existing = map.get(k);
    if (!existing) {
      map.set(k, s);
      continue;
    }
    const emails = [...(existing.emails || [])];
    const uids = new Set(emails.map((e) => e.uid));
    for (const e of s.emails || []) if (!uids.has(e.uid)) emails.push(e);
    map.set(k, finishSender({ ...existing, emails }, true));
  }
  return [...map.values()].sort((a, b) => (b.latest_timestamp ?? 0) - (a.latest_timestamp ?? 0));
}

// The senders a search leaves (all of them without a search text), the mail server's results for
// that text merged in: what the stream tabs count and the stream filter then narrows.
export function searchedSenders({ senders, searchQuery, serverSenders, serverSearchQuery }) {
  const q = String(searchQuery ?? '').trim().toLowerCase();
  if (!q) return senders;
  const list = senders.filter((s) => [s.sender, s.sender_email, s.organization, s.latest_subject]
    .some((v) => String(v ?? '').toLowerCase().includes(q)));
  return serverSenders && serverSearchQuery === String(searchQuery).trim() ? mergeSenders(list, serverSenders) : list;
}

export function displayedSenders({ senders, searchQuery, serverSenders, serverSearchQuery, streamFilter, pins }) {
  let list = searchedSenders({ senders, searchQuery, serverSenders, serverSearchQuery });
  const counts = streamCounts(list);
  const filter = counts.newsletters === 0 ? 'all' : streamFilter;
  if (filter === 'newsletters') list = list.filter(isNewsletterSender);
  else if (filter === 'direct') list = list.filter((s) => !isNewsletterSender(s));
  return pinnedFirst(list, pins);
}

export function initials(name) {
  const words = String(name ?? '').replace(/[<>"'@()]/g, ' ').split(/\s+/).filter(Boolean);
  if (words.length === 0) return '?';
  if (words.length === 1) return Array.from(words[0]).slice(0, 2).join('').toUpperCase();
  return (Array.from(words[0])[0] + Array.from(words[words.length - 1])[0]).toUpperCase();
}

export function avatarIndex(name, email) {
  let hash = 0;
  const text = `${name ?? ''}${email ?? ''}`;
  for (let i = 0; i < text.length; i++) hash = (text.charCodeAt(i) + ((hash << 5) - hash)) | 0;
  return Math.abs(hash) % 8;
}

export function sentFolderOf(folders) {
  const lower = (folders || []).map((f) => [f, f.toLowerCase()]);
  const exact = lower.find(([, l]) => ['sent', 'gesendet', 'sent messages', 'sent items'].includes(l));
  if (exact) return exact[0];
  const partial = lower.find(([, l]) => l.includes('sent') || l.includes('gesendet'));
  return partial ? partial[0] : 'Sent';
}

export function subjectKey(subject) {
  let s = String(subject ?? '').trim();
  for (;;) {
    const m = /^(re|fwd|fw|aw|wg)\s*:\s*/i.exec(s);
    if (!m) break;
    s = s.slice(m[0].length);
  }
  return s.toLowerCase();
}

// Trash folders by name, as qel recognises them (trimmed, lower-cased).
const TRASH_NAMES = new Set(['bin', 'trash', 'deleted', 'cestino', 'papelera', 'gelöscht', 'geloescht', 'corbeille',
  'papierkorb', '[gmail]/bin', 'deleted items', '[gmail]/trash', 'posta eliminata', 'deleted messages', '[google mail]/bin',
  'elements supprimes', 'gelöschte elemente', 'geloeschte elemente', '[google mail]/trash', 'elementos eliminados',
  'éléments supprimés']);
const TRASH_SUFFIXES = ['/trash', '/bin', '.trash', '.bin'];

export function isTrashFolder(name) {
  const t = String(name ?? '').trim().toLowerCase();
  return t !== '' && (TRASH_NAMES.has(t) || TRASH_SUFFIXES.some((x) => t.endsWith(x)));
}

// Where qel's delete puts a message of `folder`: the account's first Trash folder, or null when
// it deletes for good (the message is in that folder already, or the account has none).
export function deleteDestination(folders, folder) {
  const trash = (folders || []).find(isTrashFolder);
  return trash && trash !== folder ? trash : null;
}

// Folder display: "INBOX" is "Inbox", "[Gmail]/X" is "X", bare "[Gmail]" is hidden.
// The folder menu: Inbox first, then the others by their shown name, the same on every run
// whatever order the server or the cache listed them in.
// One collator for every sort: `localeCompare` with options builds a new one at each comparison,
// which costs some engines a millisecond each, at every draw of the sidebar.
let folderCollator = null;
export function visibleFolders(folders) {
  folderCollator ??= new Intl.Collator(undefined, { sensitivity: 'base' });
  const byLabel = (a, b) => folderCollator.compare(folderLabel(a), folderLabel(b)) || (a < b ? -1 : a > b ? 1 : 0);
  const shown = (folders || []).filter((f) => f !== '[Gmail]');
  return [...shown.filter((f) => f === 'INBOX'), ...shown.filter((f) => f !== 'INBOX').sort(byLabel)];
}
export function folderLabel(f) {
  if (f === 'INBOX') return 'Inbox';
  return f.startsWith('[Gmail]/') ? f.slice('[Gmail]/'.length) : f;
}
