// What the window says once a message went out: qel's warning beside it, when it gave one, and
// the drafts of earlier failed sends that were removed.
import { removedDraftsText } from '../ipc/client.js';

const KEPT = /It is kept in (.+?) and filed in the Sent folder/;
const FILED = /Filed \d+ kept sent message\(s\)/;
const baseName = (p) => String(p).split(/[\\/]/).pop();

// qel's notes on what its console output shows ("[offline] Connection refused by …. Displaying
// cached mail.", "[sync] … Displaying cached …"): the window shows no such output.
const CONSOLE_NOTE = /^\[(offline|sync)\] .*Displaying cached .*$/;

// The warning as shown: without qel's console notes, and a copy qel kept in its data folder named
// by its file name (the folder is qel's business, and its full path only makes the toast long).
export function shownWarning(text) {
  return String(text ?? '').split('\n').filter((line) => !CONSOLE_NOTE.test(line.trim())).join('\n').trim()
    .replace(KEPT, (_, p) => `It is kept in qel's data folder as ${baseName(p)} and filed in the Sent folder`);
}

// Whether qel's text says it kept a Sent copy to file later, and whether it says it filed such
// copies (a sync's notice, or a later send's own lines).
export const keptSentCopy = (text) => KEPT.test(String(text ?? ''));
export const filedKeptCopies = (text) => FILED.test(String(text ?? ''));

// The toasts of a kept copy's warning for `account` share this topic: a sync or send that files the
// kept copies settles them.
export const keptCopyTopic = (account) => `kept-sent-copy:${account || ''}`;

// `toasts`: { showToast, settleToasts }; `outcome`: sentOutcome of the send.
export function showSentToasts(toasts, text, outcome, account) {
  if (filedKeptCopies(outcome?.message)) toasts.settleToasts?.(keptCopyTopic(account));
  if (outcome?.warning) {
    toasts.showToast(text, 'warning', undefined, { detail: shownWarning(outcome.warning),
      topic: keptSentCopy(outcome.warning) ? keptCopyTopic(account) : undefined });
  } else {
    toasts.showToast(text, 'success');
  }
  const removed = removedDraftsText(outcome?.removedDrafts);
  if (removed) toasts.showToast(removed, 'info');
}
