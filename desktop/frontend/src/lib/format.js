// Date formatting, version comparison, masking of user text for logs, and error texts for users.
import { QelFailure, messageGone } from './outcomes.js';

export function toDate(ts) {
  if (ts === null || ts === undefined || ts === '') return null;
  const n = Number(ts);
  if (!Number.isFinite(n)) return null;
  const ms = n >= 10_000_000_000 ? n : n * 1000;
  const d = new Date(ms);
  return Number.isNaN(d.getTime()) ? null : d;
}

const pad = (n, w = 2) => String(n).padStart(w, '0');
const hm = (d) => `${pad(d.getHours())}:${pad(d.getMinutes())}`;
const SHORT_MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

function sameDay(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// List time: today "HH:MM", yesterday "Yesterday HH:MM", this year "Mon DD[ HH:MM]",
// older "YYYY-MM-DD[ HH:MM]".
export function formatListTime(ts, { withTime = true, now = new Date() } = {}) {
  const d = toDate(ts);
  if (!d) return '';
  if (sameDay(d, now)) return hm(d);
  const y = new Date(now);
  y.setDate(y.getDate() - 1);
  if (sameDay(d, y)) return `Yesterday ${hm(d)}`;
  if (d.getFullYear() === now.getFullYear()) {
    const md = monthDayOf(d);
    return withTime ? `${md} ${hm(d)}` : md;
  }
  const ymd = `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
  return withTime === 'always' ? `${ymd} ${hm(d)}` : ymd;
}

// toLocaleString and toLocaleDateString build a new formatter at every call (tens of ms for a
// list of cards on a busy machine); the same formatters are built once and kept.
let fullDate = null;
let monthDay = null;
const fullDateFormat = () => (fullDate ??= new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'numeric', day: 'numeric',
  hour: 'numeric', minute: 'numeric', second: 'numeric', hour12: false }));
const monthDayFormat = () => (monthDay ??= new Intl.DateTimeFormat(undefined, { month: 'short', day: '2-digit' }));
// A list draws the same dates again at every switch: each text is formatted once (a day of the
// year has one month-day text; a time stamp one full date).
const monthDays = new Map();
const fullDates = new Map();
function monthDayOf(d) {
  const key = d.getMonth() * 32 + d.getDate();
  let text = monthDays.get(key);
  if (text === undefined) {
    text = monthDayFormat().format(d);
    monthDays.set(key, text);
  }
  return text;
}

// Builds the list's formatters ahead of the first list (the first one loads the locale's data,
// 10-20 ms), while the page waits for its first answers.
export function warmDateFormats() {
  const now = new Date();
  fullDateFormat().format(now);
  monthDayFormat().format(now);
}

export function formatFullDate(ts) {
  const d = toDate(ts);
  if (!d) return '';
  const t = d.getTime();
  let text = fullDates.get(t);
  if (text === undefined) {
    if (fullDates.size >= 4096) fullDates.clear();
    text = fullDateFormat().format(d);
    fullDates.set(t, text);
  }
  return text;
}

export function formatDetailDate(ts) {
  const d = toDate(ts);
  if (!d) return '';
  return `${pad(d.getDate())} ${SHORT_MONTHS[d.getMonth()]} ${d.getFullYear()}, ${hm(d)}:${pad(d.getSeconds())}`;
}

// A message as the user knows it: who sent it, its subject and when. The UID is the server's
// internal number and means nothing to the user, so it is never part of it.
// `from` is the conversation's sender record: a message of the conversation that the user did not
// send is from that sender.
export function messageSender(entry, from) {
  if (entry?.is_from_me) return 'You';
  return String(from?.sender || from?.sender_email || entry?.sender || entry?.sender_email || '').trim();
}

export function messageLabel(entry, from) {
  return [messageSender(entry, from), `"${String(entry?.subject ?? '').trim() || '(No subject)'}"`, formatDetailDate(entry?.timestamp)]
    .filter(Boolean).join(', ');
}

// The size of a file for people: bytes below one KiB (a small file never shows as "0 KB"), then
// KB, then MB with one decimal.
export function formatSize(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n < 0) return '';
  if (n < 1024) return `${Math.round(n)} B`;
  if (n < 1024 * 1024) return `${Math.round(n / 1024)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

export function formatLogTime(d = new Date()) {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

// The first whole-word "N.N.N" group of a text, scanned by hand.
export function versionTriple(text) {
  const s = String(text ?? '');
  const isDigit = (c) => c >= '0' && c <= '9';
  const isWord = (c) => c !== undefined && /[A-Za-z0-9_]/.test(c);
  for (let i = 0; i < s.length; i++) {
    if (!isDigit(s[i]) || (i > 0 && isWord(s[i - 1]))) continue;
    const parts = [];
    let j = i;
    for (let k = 0; k < 3; k++) {
      let start = j;
      while (j < s.length && isDigit(s[j])) j++;
      if (j === start) break;
      parts.push(Number(s.slice(start, j)));
      if (k < 2) {
        if (s[j] !== '.') break;
        j++;
      }
    }
    if (parts.length === 3 && !isWord(s[j])) return parts;
  }
  return null;
}

export function isVersionOlder(version, minimum) {
  const a = versionTriple(version);
  const b = versionTriple(minimum);
  if (!a || !b) return false;
  for (let i = 0; i < 3; i++) {
    if (a[i] !== b[i]) return a[i] < b[i];
  }
  return false;
}

// Masks user text for log lines as the shell masks it in command lines: only its length shows.
export function maskText(text) {
  return `<${Array.from(String(text ?? '')).length} chars>`;
}

// Command lines the shell reported running (its telemetry events), newest last. The shell's error
// texts can begin with one ("<command line> failed: <error>", "Failed to run <command line>: ...");
// a command line carries message text and addresses and belongs in the log, so what users are
// shown is the error alone. Only command lines the shell named are cut off: the text of a command
// line may hold " failed: " itself.
const recentCommands = [];
const REMEMBERED = 50;

export function rememberCommand(command) {
  const c = String(command ?? '');
  if (!c) return;
  const i = recentCommands.indexOf(c);
  if (i >= 0) recentCommands.splice(i, 1);
  recentCommands.push(c);
  if (recentCommands.length > REMEMBERED) recentCommands.shift();
}

function withoutCommandLine(text) {
  for (let i = recentCommands.length - 1; i >= 0; i--) {
    const c = recentCommands[i];
    for (const [head, tail] of [[c, ' failed: '], [`Failed to run ${c}`, ': ']]) {
      if (text.startsWith(head + tail)) return text.slice(head.length + tail.length).trim();
    }
  }
  return text;
}

// qel's notes on what its console output shows ("[offline] Connection refused by …. Displaying
// cached mail.", "[sync] … Displaying cached …"), written before a text-only command's warning or
// failure (a reply whose original came from the cache): the window shows no such output, so the
// text shown is what follows them (the note itself when nothing does).
const CONSOLE_NOTE = /^\[(offline|sync)\] .*Displaying cached .*$/;
export function withoutConsoleNotes(text) {
  const all = String(text ?? '');
  const lines = all.split('\n');
  const rest = lines.filter((line) => !CONSOLE_NOTE.test(line.trim()));
  if (rest.length === lines.length) return all;
  return rest.join('\n').trim() || all.trim();
}

// A failure of kind message_gone (the server no longer has the message) is said in the window's
// words; any other failure in qel's.
export const MESSAGE_GONE = 'This message is no longer on the server: it was deleted or moved, perhaps in another mail program.';

export function errorText(error) {
  if (error === undefined || error === null) return '';
  if (messageGone(error)) return MESSAGE_GONE;
  const shown = (text) => withoutCommandLine(withoutConsoleNotes(text)) || 'The command failed without an error text.';
  if (typeof error === 'string') return shown(error);
  if (typeof error.message === 'string') return shown(error.message);
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

// A rejection of the shell (a text, or a failure qel reported) is shown as it is; anything else
// (an exception of the page) gets the view's fallback.
export function rejectionText(error, fallback) {
  if (messageGone(error)) return MESSAGE_GONE;
  const text = typeof error === 'string' ? error : error instanceof QelFailure ? error.message : '';
  return withoutCommandLine(withoutConsoleNotes(text)) || fallback;
}
