// What the window says once a message went out: qel's warning beside it, when it gave one, and
// the drafts of earlier failed sends that were removed.
import { removedDraftsText } from '../ipc/client.js';
import { COPIES_FILED, COPIES_WAITING, KEPT_COPY, outcomeIn } from './outcomes.js';

const baseName = (p) => String(p).split(/[\\/]/).pop();

// qel's notes on what its console output shows ("[offline] Connection refused by …. Displaying
// cached mail.", "[sync] … Displaying cached …"): the window shows no such output.
const CONSOLE_NOTE = /^\[(offline|sync)\] .*Displaying cached .*$/;

// The warning as shown: without qel's console notes, and a copy qel kept in its data folder named
// by its file name (the folder is qel's business, and its full path only makes the toast long).
export function shownWarning(text) {
  const shown = String(text ?? '').split('\n').filter((line) => !CONSOLE_NOTE.test(line.trim())).join('\n').trim();
  const kept = outcomeIn(shown, [...KEPT_COPY, ...COPIES_WAITING]);
  const path = kept?.fields.path;
  if (!path) return shown;
  // The waiting copies are named by the folder they wait in, the others by their file.
  return shown.replace(path, kept.kind === 'sent_copies_waiting' ? "qel's data folder" : `qel's data folder as ${baseName(path)}`);
}

// Whether qel's text says it kept a Sent copy to file later (there was no Sent folder, or filing
// it failed), and whether it says it filed such copies (a sync's notice, or a later send's own
// lines).
export const keptSentCopy = (text) => outcomeIn(text, KEPT_COPY) !== null;
export const filedKeptCopies = (text) => outcomeIn(text, COPIES_FILED) !== null;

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
