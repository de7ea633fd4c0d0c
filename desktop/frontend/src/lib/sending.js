// Messages on their way to the mail server. While one is, closing the window waits for its answer
// (the shell asks sendsPending(), see desktop/src/gui/window.cpp), so that the page sees the
// message accepted and removes its draft; a message is neither lost nor sent twice by a close. Each
// is also marked in local storage until its answer came: a mark still there at the next start is a
// send that a close stopped before the server answered, which the page then tells the user about.
import { allKeys, readKey, removeKey, writeKey } from './storage.js';

const PREFIX = 'nuvra_sending:';
let pending = 0;
let serial = 0;

// Runs `send` (a function giving the send's promise) with `what` ({ kind, to, subject }) marked as
// on its way until the promise settles; gives back the promise's outcome.
export async function whileSending(what, send) {
  const key = `${PREFIX}${Date.now()}:${++serial}`;
  writeKey(key, JSON.stringify({ kind: what.kind, to: String(what.to ?? ''), subject: String(what.subject ?? ''), at: Date.now() }));
  pending++;
  try {
    return await send();
  } finally {
    pending--;
    removeKey(key);
  }
}

// How many sends wait for their answer now.
export const sendsPending = () => pending;

// The sends a close stopped before their answer came (the marks an earlier run of the page left),
// oldest first; their marks are taken away.
export function takeStoppedSends() {
  const out = [];
  for (const key of allKeys()) {
    if (!key.startsWith(PREFIX)) continue;
    let mark = null;
    try {
      mark = JSON.parse(readKey(key));
    } catch {
      /* a mark that cannot be read still says a send was stopped */
    }
    removeKey(key);
    out.push({ kind: String(mark?.kind ?? 'send'), to: String(mark?.to ?? ''), subject: String(mark?.subject ?? ''),
      at: Number(mark?.at) || 0 });
  }
  return out.sort((a, b) => a.at - b.at);
}

// What the user is told of a stopped send: its text was kept (the draft saved at the close).
export function stoppedSendText(s) {
  const what = s.kind === 'reply' ? 'your reply' : s.kind === 'forward' ? 'the message you forwarded' : 'your message';
  const to = s.to ? ` to ${s.to}` : '';
  const subject = s.subject ? ` ("${s.subject}")` : '';
  return `Nuvra closed while ${what}${to}${subject} was being sent, before the mail server confirmed it: it may not have been sent. `
    + 'Its text is kept as a draft; check your Sent folder before sending it again.';
}

// The shell's question at a close.
if (typeof window !== 'undefined') window.__nuvraSendsPending = sendsPending;
