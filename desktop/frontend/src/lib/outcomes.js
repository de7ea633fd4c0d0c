// What qel's outcomes are, as the window acts on them. qel names each outcome's kind beside its
// words, and the window decides on that kind alone and shows the words as they are:
// - a failure under --json is one object, {"error", "kind", and the folder, account, uid or path
//   it concerns}, which the shell hands on as the rejection (failureOf makes it a QelFailure);
// - a reading command says where its answer came from ("source": "server" or "cache") and, when
//   the cache stood in because of a failure, that failure ("fallback": {kind, error});
// - a sync's notices come with notice_kinds, a folder's gone messages as removed_uids.
// The kinds are one vocabulary, the `kinds` object of the table qel builds from
// (cli/src/outcomes/outcome_texts.json).
//
// Only what qel still prints as text alone is read from its words, and only in qel's own sentences
// from the same table (each text's fixed words as they stand, its fields ("{path}") as any text on
// one line), never in a server's: the warning of a send that went out (a Sent copy kept to file
// later), the filing line of a later send, and a failure that came without a kind (the commands
// qel answers in text only: flag, delete, send, reply, forward), whose sentence names a message
// gone, a refused login or an account no longer configured. A failure with a kind is decided on by
// its kind alone.
import table from '../../../../cli/src/outcomes/outcome_texts.json';

export const OUTCOME_TEXTS = table.texts;
export const FAILURE_KINDS = Object.freeze(Object.keys(table.kinds));

// A failure qel reported with its kind. Its message is qel's sentence, shown as it is.
export class QelFailure extends Error {
  constructor({ error, kind, ...fields }) {
    super(String(error ?? ''));
    this.name = 'QelFailure';
    this.kind = FAILURE_KINDS.includes(kind) ? kind : 'other';
    this.fields = {};
    for (const name of ['folder', 'account', 'uid', 'path', 'cause']) if (fields[name] !== undefined && fields[name] !== null) this.fields[name] = fields[name];
  }

  toString() {
    return this.message;
  }
}

// qel's cause of a failure alone (its text's first line, without the advice that follows it), or
// null where qel gave none.
export function causeOf(e) {
  const f = failureOf(e);
  return f instanceof QelFailure && typeof f.fields.cause === 'string' && f.fields.cause ? f.fields.cause : null;
}

// The rejection of a shell call as the page handles it: the shell's failure object becomes a
// QelFailure; a text (a failure qel gave no kind for, or one of the shell's own) stays a text.
export function failureOf(e) {
  if (e instanceof QelFailure) return e;
  if (e && typeof e === 'object' && !(e instanceof Error) && typeof e.error === 'string') return new QelFailure(e);
  return e;
}

// The kind of a failure, or null when there is no failure. A text (or an Error of the page with a
// text) is of the kind its sentence of qel's tells (TEXT_FAILURES), else 'other'.
export function failureKind(e) {
  if (e === undefined || e === null) return null;
  const f = failureOf(e);
  if (f instanceof QelFailure) return f.kind;
  if (typeof f === 'string' || f instanceof Error) return textFailure(typeof f === 'string' ? f : f.message)?.kind ?? 'other';
  return typeof f?.kind === 'string' && f.kind ? f.kind : 'other';
}

// The outcome the window shows for a failure: its kind, and what it decides from that kind.
const FAILURE_OUTCOMES = {
  message_gone: { dropsCard: true },
  // The window listed that UID, so a message neither the server nor the cache has any more is gone.
  message_not_found: { dropsCard: true },
  login_refused: { asksPassword: true },
  account_not_configured: { leavesAccount: true },
};
export function failureOutcome(e) {
  const kind = failureKind(e);
  if (kind === null) return null;
  return { kind, dropsCard: false, asksPassword: false, leavesAccount: false, ...FAILURE_OUTCOMES[kind] };
}

export const messageGone = (e) => failureOutcome(e)?.dropsCard === true;
export const loginRefused = (e) => failureOutcome(e)?.asksPassword === true;

// The account qel named as not configured, or null: the failure's account field, else the one its
// sentence names (qel's start-up failure gives no field).
export function accountNotConfigured(e) {
  const f = failureOf(e);
  if (!failureOutcome(f)?.leavesAccount) return null;
  const text = f instanceof QelFailure ? f.message : typeof f === 'string' ? f : '';
  return String((f instanceof QelFailure ? f.fields.account : null) ?? textFailure(text)?.fields.account ?? '') || null;
}

// Where a reading command's answer came from: { source: 'server' | 'cache' | null, fallback:
// { kind, error } | null }. null source: qel did not say.
export function answerSource(answer) {
  const source = answer?.source === 'server' || answer?.source === 'cache' ? answer.source : null;
  const f = answer?.fallback;
  const fallback = f && typeof f === 'object' ? { kind: FAILURE_KINDS.includes(f.kind) ? f.kind : 'other', error: String(f.error ?? '') } : null;
  return { source, fallback };
}

const escaped = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// A field that opens or ends a text ("{count} kept sent message(s) wait in …") is one word, so
// that the words around it in qel's output stay out of it.
function patternOf(template) {
  let source = '';
  let last = 0;
  for (const m of template.matchAll(/\{(\w+)\}/g)) {
    const edge = m.index === 0 || m.index + m[0].length === template.length;
    const field = edge ? `(?<${m[1]}>\\S+)` : `(?<${m[1]}>[^\\n]*?)`;
    source += `${escaped(template.slice(last, m.index))}${field}`;
    last = m.index + m[0].length;
  }
  return new RegExp(source + escaped(template.slice(last)));
}

// The kinds the window acts on, as groups.
export const KEPT_COPY = ['sent_copy_kept', 'no_sent_folder_kept'];
export const COPIES_FILED = ['sent_copies_filed'];
export const COPIES_WAITING = ['sent_copies_waiting', 'sent_copy_unfiled'];

// qel's sentences of a failure that came without a kind, by the kind they tell.
// qel's sentence for a UID its cache no longer holds counts as a gone message: the window listed
// that UID from the cache, so a sync has removed it since.
const TEXT_FAILURES = { message_gone: 'message_gone', message_not_found: 'message_gone',
  login_refused_password: 'login_refused', login_refused_oauth: 'login_refused',
  account_not_configured_flag: 'account_not_configured', account_not_configured_default: 'account_not_configured' };

// The texts still read from qel's words: a send's warning and its filing line, and the sentences
// of a failure without a kind.
export const TEXT_ONLY_KINDS = [...KEPT_COPY, ...COPIES_FILED, ...COPIES_WAITING, ...Object.keys(TEXT_FAILURES)];
const PATTERNS = TEXT_ONLY_KINDS.map((kind) => [kind, patternOf(OUTCOME_TEXTS[kind])]);

function textFailure(text) {
  const found = outcomesIn(text).find((o) => o.kind in TEXT_FAILURES);
  return found ? { kind: TEXT_FAILURES[found.kind], fields: found.fields } : null;
}

// The outcomes a send's text tells, in the order of TEXT_ONLY_KINDS: [{kind, fields}].
export function outcomesIn(text) {
  const t = String(text ?? '');
  if (!t) return [];
  const found = [];
  for (const [kind, re] of PATTERNS) {
    const m = re.exec(t);
    if (m) found.push({ kind, fields: { ...m.groups } });
  }
  return found;
}

// The part of the text that tells the outcome `kind`, or null.
export function outcomeMatch(text, kind) {
  const re = PATTERNS.find(([k]) => k === kind)?.[1];
  return re?.exec(String(text ?? ''))?.[0] ?? null;
}

// The first outcome of one of `kinds` that the text tells, or null.
export function outcomeIn(text, kinds) {
  return outcomesIn(text).find((o) => kinds.includes(o.kind)) ?? null;
}

// A sync's notices with the kinds qel gave them (null for a notice it gave none).
export function syncNoticeOutcomes(result) {
  const notices = Array.isArray(result?.notices) ? result.notices : [];
  const kinds = Array.isArray(result?.notice_kinds) ? result.notice_kinds : [];
  return notices.map((text, i) => ({ text, kind: (typeof kinds[i] === 'string' && kinds[i]) || null }))
    .filter((n) => typeof n.text === 'string' && n.text !== '');
}

// The UIDs a sync found gone from the server (they left qel's cache), for `folder`.
export function removedUids(result, folder) {
  const folders = Array.isArray(result?.folders) ? result.folders : [];
  return folders.filter((f) => folder === undefined || f?.folder === folder)
    .flatMap((f) => (Array.isArray(f?.removed_uids) ? f.removed_uids : [])).map(Number).filter((n) => Number.isFinite(n));
}
