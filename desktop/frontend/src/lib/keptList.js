// The Inbox list each account showed last, kept on disk by the desktop shell, so that the next
// start draws it at once while qel is asked again behind it. Only the list the page starts with is
// kept: the Inbox, listed to the start depth, in the sort it was shown in. A record names the
// mailbox it came from (the account's address, as qel lists it): an account removed and added
// again under the same name for another mailbox never starts with the old mailbox's mail.
import { senderKey } from './senders.js';

// The mailbox an account's address names: addresses are compared without regard to case.
const mailboxOf = (address) => (typeof address === 'string' && address.trim() ? address.trim().toLowerCase() : null);

// The record kept for a list shown from the mailbox at `mailbox` (the account's address); null
// when this list is not one the page starts with, or the account has no address to name it by.
export function keptListRecord({ folder, sort, window, limit, senders, selected, mailbox }, start) {
  if (folder !== 'INBOX' || window !== start.window || limit !== start.limit || !Array.isArray(senders) || senders.length === 0) return null;
  const from = mailboxOf(mailbox);
  if (!from) return null;
  return { folder, sort, window, limit, mailbox: from, selected: selected ? senderKey(selected) : null, senders };
}

const isSender = (s) => !!s && typeof s === 'object' && !Array.isArray(s) && (typeof s.sender_email === 'string' || typeof s.sender === 'string');

// The list to draw from a kept record, or null when the record does not fit the start (another
// folder, sort or depth), came from another mailbox than the account's address `mailbox`, or is
// not a list: {list, selected} with the selected sender's key. A record that names no mailbox
// (kept before records named one) is taken as the account's.
export function keptListToDraw(record, { sort, window, limit, mailbox }) {
  if (!record || typeof record !== 'object') return null;
  if (record.folder !== 'INBOX' || record.sort !== sort || record.window !== window || record.limit !== limit) return null;
  if ('mailbox' in record && (mailboxOf(record.mailbox) ?? false) !== mailboxOf(mailbox)) return null;
  if (!Array.isArray(record.senders)) return null;
  const list = record.senders.filter(isSender).map((s) => (Array.isArray(s.emails) ? s : { ...s, emails: [] }));
  if (list.length === 0) return null;
  const selected = typeof record.selected === 'string' ? list.find((s) => senderKey(s) === record.selected) ?? null : null;
  return { list, selected };
}
