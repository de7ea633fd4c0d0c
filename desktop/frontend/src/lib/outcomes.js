// What qel's outcomes are, as the window acts on them. Where qel answers in JSON it names each
// outcome's kind beside its words (a sync's notice_kinds, a folder's removed_uids, an error's
// kind), and the window decides on that. Where it answers in text (a send's warning, an error on
// standard error), the texts come from the table qel builds its own from
// (cli/src/outcomes/outcome_texts.json): each text's fixed words as they stand, its fields
// ("{path}") as any text on one line.
import table from '../../../../cli/src/outcomes/outcome_texts.json';

export const OUTCOME_TEXTS = table.texts;

const escaped = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// A field that opens or ends a text ("{count} kept sent message(s) wait in …", "… auth {account}")
// is one word, so that the words around it in qel's output stay out of it.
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

const PATTERNS = Object.entries(OUTCOME_TEXTS).map(([kind, template]) => [kind, patternOf(template)]);

// The outcomes qel's text tells, in the order they appear in the table: [{kind, fields}].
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

// The kinds the window acts on, as groups.
export const KEPT_COPY = ['sent_copy_kept', 'no_sent_folder_kept'];
export const COPIES_FILED = ['sent_copies_filed'];
export const COPIES_WAITING = ['sent_copies_waiting', 'sent_copy_unfiled'];
export const MESSAGE_GONE_KINDS = ['message_gone', 'message_not_found'];
export const ACCOUNT_GONE = ['account_not_configured_flag', 'account_not_configured_default'];
export const LOGIN_REFUSED_KINDS = ['login_refused_password', 'login_refused_oauth'];

// A sync's notices with their kinds: qel's notice_kinds where it gave them, else what the text
// tells (a qel older than the kinds).
export function syncNoticeOutcomes(result) {
  const notices = Array.isArray(result?.notices) ? result.notices : [];
  const kinds = Array.isArray(result?.notice_kinds) ? result.notice_kinds : [];
  return notices.map((text, i) => ({ text, kind: (typeof kinds[i] === 'string' && kinds[i]) || outcomesIn(text)[0]?.kind || null }))
    .filter((n) => typeof n.text === 'string' && n.text !== '');
}

// The UIDs a sync found gone from the server (they left qel's cache), for `folder`.
export function removedUids(result, folder) {
  const folders = Array.isArray(result?.folders) ? result.folders : [];
  return folders.filter((f) => folder === undefined || f?.folder === folder)
    .flatMap((f) => (Array.isArray(f?.removed_uids) ? f.removed_uids : [])).map(Number).filter((n) => Number.isFinite(n));
}

// The account named by qel's text as not configured, or null.
export function accountNotConfigured(text) {
  return outcomeIn(text, ACCOUNT_GONE)?.fields.account ?? null;
}

export const messageGone = (text) => outcomeIn(text, MESSAGE_GONE_KINDS) !== null;
