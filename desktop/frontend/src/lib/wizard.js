import { outcomeMatch } from './outcomes.js';
// Provider presets, provider detection and account name suggestion for the account wizard.

export const PROVIDERS = [
  { id: 'gmail', name: 'Google / Gmail', badgeLabel: 'Gmail', authMode: 'app_password', domains: ['gmail.com', 'googlemail.com'],
    defaultImapHost: 'imap.gmail.com', defaultImapPort: 993, defaultSmtpHost: 'smtp.gmail.com', defaultSmtpPort: 587,
    guidance: { title: 'Google App Password Required', description: 'Google requires a 16-character App Password when 2-Step Verification is active. Regular Google account passwords are not accepted by IMAP.',
      actionUrl: 'https://myaccount.google.com/apppasswords', actionLabel: 'Generate Google App Password ↗' } },
  { id: 'icloud', name: 'Apple iCloud', badgeLabel: 'iCloud', authMode: 'app_password', domains: ['icloud.com', 'me.com', 'mac.com'],
    defaultImapHost: 'imap.mail.me.com', defaultImapPort: 993, defaultSmtpHost: 'smtp.mail.me.com', defaultSmtpPort: 587,
    guidance: { title: 'Apple App-Specific Password Required', description: 'Apple requires generating an App-Specific Password for third-party desktop email clients.',
      actionUrl: 'https://account.apple.com/account/manage', actionLabel: 'Generate Apple Password ↗' } },
  { id: 'fastmail', name: 'Fastmail', badgeLabel: 'Fastmail', authMode: 'app_password', domains: ['fastmail.com', 'fastmail.fm'],
    defaultImapHost: 'imap.fastmail.com', defaultImapPort: 993, defaultSmtpHost: 'smtp.fastmail.com', defaultSmtpPort: 587,
    guidance: { title: 'Fastmail App Password Required', description: 'Create an App Password under Fastmail Settings > Privacy & Security to connect external mail clients.',
      actionUrl: 'https://app.fastmail.com/settings/security/apppasswords', actionLabel: 'Open Fastmail Passwords ↗' } },
  { id: 'outlook', name: 'Microsoft Outlook / 365', badgeLabel: 'Microsoft 365', authMode: 'oauth2',
    domains: ['outlook.com', 'hotmail.com', 'live.com', 'msn.com', 'office365.com'],
    defaultImapHost: 'outlook.office365.com', defaultImapPort: 993, defaultSmtpHost: 'smtp.office365.com', defaultSmtpPort: 587,
    guidance: { title: 'Microsoft Modern Authentication (OAuth2)', description: 'Microsoft requires modern OAuth2 device authorization. You will approve the connection securely in your web browser with a single-use code.' } },
  { id: 'custom', name: 'Custom IMAP / SMTP', badgeLabel: 'Custom IMAP', authMode: 'password', domains: [],
    defaultImapHost: '', defaultImapPort: 993, defaultSmtpHost: '', defaultSmtpPort: 587,
    guidance: { title: 'Standard IMAP / SMTP Account', description: 'qel automatically discovers your mail server endpoints and verifies TLS encryption before connecting.' } },
];

export const providerById = (id) => PROVIDERS.find((p) => p.id === id) || PROVIDERS[PROVIDERS.length - 1];

export function detectProvider(address) {
  const a = String(address ?? '').trim().toLowerCase();
  const at = a.lastIndexOf('@');
  if (at < 0) return providerById('custom');
  const domain = a.slice(at + 1);
  return PROVIDERS.find((p) => p.domains.some((d) => domain === d || domain.endsWith(`.${d}`))) || providerById('custom');
}

const CONSUMER = ['gmail', 'icloud', 'outlook', 'hotmail', 'live', 'msn', 'yahoo', 'proton', 'protonmail', 'fastmail'];
const clean = (s) => String(s ?? '').toLowerCase().replace(/[^a-z0-9_-]/g, '');

export function suggestAccountName(address, existing = []) {
  const a = String(address ?? '').trim().toLowerCase();
  const at = a.lastIndexOf('@');
  if (at < 0) return 'account';
  const taken = new Set(existing.map((n) => String(n).trim().toLowerCase()));
  const local = a.slice(0, at);
  const plus = local.indexOf('+');
  const base = clean(plus >= 0 ? local.slice(0, plus) : local);
  const tag = plus >= 0 ? clean(local.slice(plus + 1)) : '';
  const labels = a.slice(at + 1).split('.').map(clean).filter(Boolean);
  const first = labels[0] || '';
  const last = labels.length > 1 ? labels[labels.length - 1] : '';
  const raw = [];
  if (tag) raw.push(tag, `${base}-${tag}`);
  if (CONSUMER.includes(first)) raw.push('personal', first, base, `${base}-${first}`);
  else if (first !== 'example' && first !== 'mail') raw.push(first, base, `${base}-${first}`, `${first}-${last}`, `${base}-${first}-${last}`);
  else raw.push(base, first, `${base}-${first}`);
  const candidates = [];
  for (const c of raw) {
    if (!c || candidates.includes(c)) continue;
    candidates.push(c);
  }
  const free = candidates.find((c) => !taken.has(c));
  if (free) return free;
  const stem = candidates[candidates.length - 1] || base || first || 'account';
  for (let n = 2; ; n++) if (!taken.has(`${stem}-${n}`)) return `${stem}-${n}`;
}

// qel's advice on a refused login names the providers known to turn password logins off (Gmail,
// Outlook, Yahoo). It is kept only for a server of one of them, naming that one; for any other
// server the line is left out, since its advice (less secure apps) does not apply there.
const LEGACY_ADVICE = /\n? *- Basic\/Legacy Authentication: Many providers \(including Gmail, Outlook, Yahoo\) disable basic password authentication by default\.[^\n]*/;
const ADVICE_PROVIDERS = [
  ['Gmail', /(^|\.)(gmail|googlemail|google)\.com$/],
  ['Outlook', /(^|\.)(outlook|office365|hotmail|live|msn)\.com$/],
  ['Yahoo', /(^|\.)(yahoo\.[a-z.]+|ymail\.com|rocketmail\.com)$/],
];

// The server a new account logs in to: the IMAP host typed, else the provider's, else the
// address's domain (qel looks for the server there).
export function accountServer(hostTyped, provider, address) {
  const typed = String(hostTyped ?? '').trim();
  if (typed) return typed.toLowerCase();
  if (provider?.defaultImapHost) return provider.defaultImapHost;
  const a = String(address ?? '').trim().toLowerCase();
  return a.slice(a.lastIndexOf('@') + 1);
}

export function loginAdviceFor(message, server) {
  const text = String(message ?? '');
  const host = String(server ?? '').trim().toLowerCase().replace(/\.$/, '');
  const owner = ADVICE_PROVIDERS.find(([, re]) => re.test(host));
  return text.replace(LEGACY_ADVICE, (line) => (owner
    ? line.replace('Many providers (including Gmail, Outlook, Yahoo) disable', `${owner[0]} may disable`) : ''));
}

// What is wrong with a port typed in the wizard (`label`: "IMAP" or "SMTP"); null when it is empty
// (the server's usual port) or a port number.
export function portProblem(typed, label) {
  const text = String(typed ?? '').trim();
  if (text === '') return null;
  const n = /^\d+$/.test(text) ? Number(text) : NaN;
  return n >= 1 && n <= 65535 ? null : `The ${label} port must be a number from 1 to 65535.`;
}

// qel's text on a refused login of a saved account, as the window shows it: provider advice by the
// wizard's rule (the server the account's address leads to), and the window's own password field
// (under the sync status, beside the refusal) in place of qel's command for a new password.
export const PASSWORD_FIELD_ADVICE = 'To store a new password for this account, type it in the password field under the sync status.';
export function accountLoginText(message, account) {
  const address = account?.email ?? '';
  const text = loginAdviceFor(message, accountServer('', detectProvider(address), address));
  const command = outcomeMatch(text, 'login_refused_password');
  return command ? text.replace(command, PASSWORD_FIELD_ADVICE) : text;
}
