// What the window says once a message went out: qel's warning beside it, when it gave one, and
// the drafts of earlier failed sends that were removed.
import { removedDraftsText } from '../ipc/client.js';
import { withoutConsoleNotes } from './format.js';
import { COPIES_FILED, KEPT_COPY, outcomeIn } from './outcomes.js';

const baseName = (p) => String(p).split(/[\\/]/).pop();

// The warning of a send as shown: without qel's console notes, and the copy qel kept ("It is kept
// in {path}") named by its file in qel's data folder (the folder is qel's business, and its full
// path only makes the toast long). Any other text stays qel's own.
export function shownWarning(text) {
  const shown = withoutConsoleNotes(text);
  const path = outcomeIn(shown, KEPT_COPY)?.fields.path;
  return path ? shown.replace(path, `qel's data folder as ${baseName(path)}`) : shown;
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
