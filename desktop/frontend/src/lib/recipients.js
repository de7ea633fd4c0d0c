// Who a reply goes to: the rule qel's `reply` applies, shown in the composer before sending. When
// the user leaves the fields as shown, the reply is sent without them and qel works them out
// itself (useReply), so what is shown and what is sent come from one rule.
//
// The lists are qel's display texts (`read --json`): RFC 5322 address lists whose names are
// quoted where they need it ("\"Doe, John\" <john@example.org>").

// The bare lower-case address of one mailbox text: the part in angle brackets, else the text
// without comments and quotes.
export function addressOf(text) {
  const t = String(text ?? '');
  let quoted = false;
  let comment = 0;
  let bare = '';
  for (let i = 0; i < t.length; i++) {
    const c = t[i];
    if ((quoted || comment) && c === '\\') { if (!comment) bare += t[i + 1] ?? ''; i++; continue; }
    if (quoted) { if (c === '"') quoted = false; else bare += c; continue; }
    if (comment) { if (c === '(') comment++; else if (c === ')') comment--; continue; }
    if (c === '"') quoted = true;
    else if (c === '(') comment = 1;
    else if (c === '<') {
      const gt = t.indexOf('>', i + 1);
      if (gt > i) return t.slice(i + 1, gt).trim().toLowerCase();
      bare += c;
    } else bare += c;
  }
  return bare.trim().toLowerCase();
}

// The mailboxes of an address list, each as written, split where RFC 5322 separates them: never
// inside a quoted string, a comment or an angle address; a group ("Team: a@x, b@y;") gives its
// members.
export function splitAddresses(text) {
  const out = [];
  let cur = '';
  let quoted = false;
  let comment = 0;
  let angle = false;
  const push = () => {
    const t = cur.trim();
    if (t) out.push(t);
    cur = '';
  };
  const s = String(text ?? '');
  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    if ((quoted || comment) && c === '\\') { cur += c + (s[i + 1] ?? ''); i++; continue; }
    if (quoted) { if (c === '"') quoted = false; cur += c; continue; }
    if (comment) { if (c === '(') comment++; else if (c === ')') comment--; cur += c; continue; }
    if (c === '"') quoted = true;
    else if (c === '(') comment = 1;
    else if (c === '<') angle = true;
    else if (c === '>') angle = false;
    else if (!angle && c === ':') { cur = ''; continue; } // a group's name; its members follow
    else if (!angle && (c === ',' || c === ';')) { push(); continue; }
    cur += c;
  }
  push();
  return out;
}

// One mailbox by its display name and address, the name quoted where RFC 5322 needs it (a comma,
// a dot, brackets...), so that the text reads back as that one mailbox; the address alone when
// there is no name or the name is the address (and nothing without an address).
export function nameAndAddress(name, address) {
  const a = String(address ?? '').trim();
  const n = String(name ?? '').trim();
  if (!a || !n || n.toLowerCase() === a.toLowerCase()) return a;
  const shown = /^[A-Za-z0-9!#$%&'*+\-/=?^_`{|}~ \u0080-\uFFFF]+$/.test(n) ? n : `"${n.replace(/["\\]/g, (c) => `\\${c}`)}"`;
  return `${shown} <${a}>`;
}

// qel's reply rule: the target is Reply-To, else the sender. A reply goes to the target, or, for
// one's own message, to its first other recipient. A reply to all goes to the target (unless it is
// oneself) and the other To recipients, Cc to the other Cc recipients: never to oneself, each
// address once.
export function computeRecipients(detail, { senderEmail, senderName, me, mode }) {
  const mine = String(me ?? '').trim().toLowerCase();
  const nonBlank = (v) => (v !== undefined && v !== null && String(v).trim() !== '' ? String(v).trim() : null);
  let target = nonBlank(detail?.reply_to) || nonBlank(detail?.sender) || nonBlank(detail?.sender_email);
  if (!target) target = nameAndAddress(senderName, senderEmail);
  const targetIsMine = mine !== '' && addressOf(target) === mine;
  const others = (list) => splitAddresses(list).filter((a) => addressOf(a) !== mine);
  if (mode !== 'replyAll') {
    if (targetIsMine && nonBlank(detail?.to)) {
      const rest = others(detail.to);
      return { to: rest.length ? rest[0] : target, cc: '' };
    }
    return { to: target, cc: '' };
  }
  const seen = new Set();
  const add = (field, a) => {
    if (seen.has(addressOf(a))) return;
    seen.add(addressOf(a));
    field.push(a);
  };
  const to = [];
  const cc = [];
  if (!targetIsMine) splitAddresses(target).forEach((a) => add(to, a));
  others(detail?.to).forEach((a) => add(to, a));
  others(detail?.cc).forEach((a) => add(cc, a));
  return { to: to.length ? to.join(', ') : target, cc: cc.join(', ') };
}
