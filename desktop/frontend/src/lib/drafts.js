// Reply drafts and new-message drafts kept in local storage.
import { allKeys, readKey, removeKey, writeKey } from './storage.js';
import { logger } from './logger.js';
import { maskText } from './format.js';

const acct = (a) => a || 'default';
export const replyDraftKey = (account, folder, uid) => `nuvra_draft:${acct(account)}:${folder}:${uid}`;
export const composeDraftKey = (account) => `nuvra_compose_draft:${acct(account)}`;
export const forwardDraftKey = (account, folder, uid) => `nuvra_forward_draft:${acct(account)}:${folder}:${uid}`;
const blank = (t) => String(t ?? '').trim() === '';

function parse(key) {
  const raw = readKey(key);
  if (raw === null) return { found: false };
  try {
    return { found: true, value: JSON.parse(raw) };
  } catch {
    return { found: true, bad: true };
  }
}

export function saveReplyDraft(account, folder, uid, text, mode = 'reply') {
  const key = replyDraftKey(account, folder, uid);
  if (blank(text)) {
    removeKey(key);
    logger.draft(`Cleared empty draft for UID #${uid} [${key}]`);
    return;
  }
  writeKey(key, JSON.stringify({ emailUid: Number(uid), text, mode, account: acct(account), folder, updatedAt: Date.now() }));
  logger.draft(`Saved draft for UID #${uid} [${key}] (${maskText(text)}, mode: ${mode})`);
}

export function loadReplyDraft(account, folder, uid) {
  const key = replyDraftKey(account, folder, uid);
  const r = parse(key);
  if (r.bad) {
    removeKey(key);
    return null;
  }
  const d = r.value;
  if (!d || typeof d.text !== 'string' || d.emailUid !== Number(uid)) return null;
  logger.draft(`Loaded draft for UID #${uid} [${key}] (${maskText(d.text)}, mode: ${d.mode})`);
  return d;
}

export function deleteReplyDraft(account, folder, uid) {
  const key = replyDraftKey(account, folder, uid);
  removeKey(key);
  logger.draft(`Deleted draft for UID #${uid} [${key}]`);
}

export function refreshReplyDraft(account, folder, uid) {
  const key = replyDraftKey(account, folder, uid);
  const r = parse(key);
  const d = r.value;
  if (!d || typeof d.text !== 'string' || blank(d.text)) return;
  const next = { ...d, updatedAt: Date.now(), account: d.account || acct(account), folder: d.folder || folder };
  writeKey(key, JSON.stringify(next));
  logger.draft(`Refreshed activity timestamp for draft UID #${uid} [${key}] (${maskText(d.text)})`);
}

export function draftUids(account, folder) {
  const prefix = `nuvra_draft:${acct(account)}:${folder}:`;
  const out = new Set();
  for (const k of allKeys()) {
    if (!k.startsWith(prefix)) continue;
    const digits = /^\d+/.exec(k.slice(prefix.length));
    if (!digits) continue;
    const r = parse(k);
    if (r.value && typeof r.value.text === 'string' && !blank(r.value.text)) out.add(Number(digits[0]));
  }
  return out;
}

export function purgeReplyDrafts(days = 30, now = Date.now()) {
  const limit = now - days * 86_400_000;
  let removed = 0;
  for (const k of allKeys()) {
    if (!k.startsWith('nuvra_draft:')) continue;
    const r = parse(k);
    const d = r.value;
    if (!r.found || r.bad || !d || typeof d.updatedAt !== 'number' || d.updatedAt < limit) {
      removeKey(k);
      removed++;
    }
  }
  if (removed > 0) logger.draft(`Cleaned up ${removed} expired reply draft(s) (older than ${days} days)`);
  return removed;
}

export function saveComposeDraft(account, draft) {
  const key = composeDraftKey(account);
  const empty = ['to', 'subject', 'body', 'cc', 'bcc'].every((f) => blank(draft[f])) && !(draft.attachments || []).length;
  if (empty) {
    removeKey(key);
    logger.draft(`Cleared empty compose draft [${key}]`);
    return;
  }
  writeKey(key, JSON.stringify({ ...draft, account: acct(account), updatedAt: Date.now() }));
  logger.draft(`Saved compose draft [${key}] (${maskText(draft.body)}, subject: ${maskText(draft.subject)})`);
}

export function loadComposeDraft(account) {
  const key = composeDraftKey(account);
  const r = parse(key);
  if (r.bad) {
    removeKey(key);
    return null;
  }
  const d = r.value;
  if (!d || typeof d.body !== 'string') return null;
  logger.draft(`Loaded compose draft [${key}] (${maskText(d.body)})`);
  return d;
}

export function deleteComposeDraft(account) {
  const key = composeDraftKey(account);
  removeKey(key);
  logger.draft(`Deleted compose draft [${key}]`);
}

// What was typed into the forward dialog of a message (to, cc, bcc, subject, note), kept until the
// message is forwarded; fields left empty keep none.
export function saveForwardDraft(account, folder, uid, fields) {
  const key = forwardDraftKey(account, folder, uid);
  if (['to', 'cc', 'bcc', 'note'].every((f) => blank(fields[f]))) {
    removeKey(key);
    return;
  }
  const { to, cc, bcc, subject, note } = fields;
  writeKey(key, JSON.stringify({ to, cc, bcc, subject, note, updatedAt: Date.now() }));
  logger.draft(`Saved forward draft for UID #${uid} [${key}] (${maskText(note)})`);
}

export function loadForwardDraft(account, folder, uid) {
  const key = forwardDraftKey(account, folder, uid);
  const r = parse(key);
  if (r.bad) removeKey(key);
  const d = r.value;
  if (!d || typeof d !== 'object') return null;
  const text = (v) => (typeof v === 'string' ? v : '');
  return { to: text(d.to), cc: text(d.cc), bcc: text(d.bcc), subject: text(d.subject), note: text(d.note) };
}

export function deleteForwardDraft(account, folder, uid) {
  removeKey(forwardDraftKey(account, folder, uid));
}
