// Who a reply goes to.

export function addressOf(text) {
  const t = String(text ?? '');
  const lt = t.indexOf('<');
  const gt = t.indexOf('>', lt + 1);
  if (lt >= 0 && gt > lt) return t.slice(lt + 1, gt).trim().toLowerCase();
  return t.replace(/"/g, '').trim().toLowerCase();
}

// Splits at commas outside double quotes and angle brackets.
export function splitAddresses(text) {
  const out = [];
  let cur = '';
  let quoted = false;
  let angle = 0;
  for (const c of String(text ?? '')) {
    if (c === '"') quoted = !quoted;
    else if (c === '<' && !quoted) angle++;
    else if (c === '>' && !quoted && angle > 0) angle--;
    if (c === ',' && !quoted && angle === 0) {
      out.push(cur);
      cur = '';
    } else cur += c;
  }
  out.push(cur);
  return out.map((s) => s.trim()).filter(Boolean);
}

export function computeRecipients(detail, { senderEmail, senderName, me, mode }) {
  const mine = String(me ?? '').trim().toLowerCase();
  const nonBlank = (v) => (v !== undefined && v !== null && String(v).trim() !== '' ? String(v).trim() : null);
  let origin = nonBlank(detail?.reply_to) || nonBlank(detail?.sender) || nonBlank(detail?.sender_email);
  if (!origin) origin = senderName && senderEmail ? `${senderName} <${senderEmail}>` : senderEmail || '';
  const originIsMine = mine !== '' && addressOf(origin) === mine;
  const detailTo = splitAddresses(detail?.to);
  if (mode !== 'replyAll') {
    if (originIsMine && detailTo.length > 0) {
      const others = detailTo.filter((a) => addressOf(a) !== mine);
      return { to: others.length ? others.join(', ') : origin, cc: '' };
    }
    return { to: origin, cc: '' };
  }
  const to = originIsMine && detailTo.length > 0 ? [] : [origin];
  const seen = new Set([addressOf(origin), mine]);
  for (const a of detailTo) {
    if (seen.has(addressOf(a))) continue;
    seen.add(addressOf(a));
    to.push(a);
  }
  const cc = [];
  for (const a of splitAddresses(detail?.cc)) {
    if (seen.has(addressOf(a))) continue;
    seen.add(addressOf(a));
    cc.push(a);
  }
  return { to: to.join(', '), cc: cc.join(', ') };
}
