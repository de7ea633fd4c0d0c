// The Inbox list each account showed last, kept on disk by the desktop shell, so that the next
// start draws it at once while qel is asked again behind it. Only the list the page starts with is
// kept: the Inbox, listed to the start depth, in the sort it was shown in.
import { senderKey } from './senders.js';

// The record kept for a list shown (null when this list is not one the page starts with).
export function keptListRecord({ folder, sort, window, limit, senders, selected }, start) {
  if (folder !== 'INBOX' || window !== start.window || limit !== start.limit || !Array.isArray(senders) || senders.length === 0) return null;
  return { folder, sort, window, limit, selected: selected ? senderKey(selected) : null, senders };
}

const isSender = (s) => !!s && typeof s === 'object' && !Array.isArray(s) && (typeof s.sender_email === 'string' || typeof s.sender === 'string');

// The list to draw from a kept record, or null when the record does not fit the start (another
// folder, sort or depth) or is not a list: {list, selected} with the selected sender's key.
export function keptListToDraw(record, { sort, window, limit }) {
  if (!record || typeof record !== 'object') return null;
  if (record.folder !== 'INBOX' || record.sort !== sort || record.window !== window || record.limit !== limit) return null;
  if (!Array.isArray(record.senders)) return null;
  const list = record.senders.filter(isSender).map((s) => (Array.isArray(s.emails) ? s : { ...s, emails: [] }));
  if (list.length === 0) return null;
  const selected = typeof record.selected === 'string' ? list.find((s) => senderKey(s) === record.selected) ?? null : null;
  return { list, selected };
}
