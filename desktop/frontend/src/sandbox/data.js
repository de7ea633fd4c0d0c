// Fixed sandbox mailbox answered for the demo account and in browser preview mode.
import { DEMO_ONBOARDING_SENDER } from '../lib/constants.js';

const PAGE_LOADED = Math.floor(Date.now() / 1000);
const MIN = 60;
const HOUR = 3600;
const DAY = 86400;

const PERSONAL_EMAIL = 'alex.morgan@example.com';
const BUSINESS_EMAIL = 'alex@northwind.example';

let accounts = [
  { name: 'personal', email: PERSONAL_EMAIL, default: true },
  { name: 'business', email: BUSINESS_EMAIL, default: false },
];

export const sandboxAccounts = () => accounts.map((a) => ({ ...a }));
export const sandboxFolders = () => ['INBOX', 'Sent', 'Drafts', 'Trash', 'Travel', 'Archive'];
export const ownAddress = (account) => (account === 'business' ? BUSINESS_EMAIL : PERSONAL_EMAIL);

// m(uid, age seconds, subject, read, newsletter)
const m = (uid, age, subject, read, newsletter) => ({ uid, age, subject, read, newsletter: !!newsletter });

const LISTS = {
  personalInbox: [
    ['Nuvra Setup Assistant', 'setup@nuvra.app', [m(1, 0, '⚡ Welcome to Nuvra — Getting Started with your qel Engine', false)]],
    ['Nuvra Team', 'team@nuvra.app', [
      m(3, 20 * MIN, 'Re: ⌨️ Keyboard Shortcuts & Quick Reference', false),
      m(2, 2 * HOUR, '⌨️ Keyboard Shortcuts & Quick Reference', true),
    ]],
    ['Acme Corp', 'news@acme.example', [m(101, HOUR, 'Weekly Product Updates and Highlights', false, true)]],
    ['Acme Support', 'support@acme.example', [m(104, 2 * HOUR, 'Re: Inquiry regarding IMAP sync latency [Ticket #4281]', true)]],
  ],
  personalSent: [
    ['Acme Support', 'support@acme.example', [
      m(203, 45 * MIN, 'Re: Inquiry regarding IMAP sync latency [Ticket #4281]', true),
      m(201, DAY, 'Inquiry regarding IMAP sync latency', true),
    ]],
    ['Nuvra Team', 'team@nuvra.app', [m(204, HOUR, 'Re: ⌨️ Keyboard Shortcuts & Quick Reference', true)]],
  ],
  personalArchive: [
    ['Acme Corp', 'news@acme.example', [m(202, 2 * DAY, 'Monthly roadmap review summary 📩', true, true)]],
  ],
  businessInbox: [
    ['Priya Raman', 'priya.raman@northwind.example', [
      m(307, 15 * MIN, 'Re: Design specs & token spacing for Q4 UI review', false),
      m(301, 2 * HOUR, 'Design specs & token spacing for Q4 UI review', true),
      m(302, 3 * HOUR, 'Initial prototype feedback', true),
    ]],
    ['Dev Platform', 'builds@devplatform.example', [
      m(105, 10 * HOUR, 'Your build completed successfully', true, true),
      m(106, DAY, 'Re: Inquiry: API token rotation for CI/CD builds', true),
    ]],
    ['Security Bot', 'security@northwind.example', [m(303, DAY, 'Notice: New SSH public key added to business profile', true)]],
  ],
  businessSent: [
    ['Priya Raman', 'priya.raman@northwind.example', [m(304, HOUR, 'Re: Design specs & token spacing for Q4 UI review', true)]],
    ['Dev Platform', 'builds@devplatform.example', [m(306, 26 * HOUR, 'Inquiry: API token rotation for CI/CD builds', true)]],
  ],
  businessArchive: [
    ['Security Bot', 'security@northwind.example', [m(305, 7 * DAY, 'Monthly security audit report: All checks passed', true)]],
  ],
};

function buildSender([name, email, msgs]) {
  const emails = msgs.map((x) => {
    const e = { uid: x.uid, timestamp: PAGE_LOADED - x.age, subject: x.subject, read: x.read };
    if (x.newsletter) e.is_newsletter = true;
    return e;
  });
  const latest = emails.reduce((a, b) => (b.timestamp > a.timestamp ? b : a));
  const newsletters = emails.filter((e) => e.is_newsletter).length;
  const s = {
    sender: name,
    sender_email: email,
    organization: email.split('@')[1],
    email_count: emails.length,
    unread_count: emails.filter((e) => !e.read).length,
    latest_timestamp: latest.timestamp,
    latest_subject: latest.subject,
    emails,
  };
  if (newsletters > 0) {
    s.newsletter_count = newsletters;
    s.is_newsletter = newsletters === emails.length;
    s.is_mixed = newsletters < emails.length;
  }
  return s;
}

function listFor(folder, account) {
  const f = String(folder ?? 'INBOX').toUpperCase();
  const prefix = account === 'business' ? 'business' : 'personal';
  if (f === 'SENT') return LISTS[`${prefix}Sent`];
  if (f === 'ARCHIVE' || f === 'ALL MAIL') return LISTS[`${prefix}Archive`];
  if (f === 'DRAFTS' || f === 'TRASH') return [];
  return LISTS[`${prefix}Inbox`];
}

export function sandboxSenders(folder, account) {
  return listFor(folder, account).map(buildSender);
}

const WELCOME_TEXT = [
  '⚡ Welcome to Nuvra!',
  '',
  'You are currently exploring Nuvra in Demo Sandbox Mode. Experience conversational threads, split-pane navigation, and offline caching.',
  '',
  'Ready to connect your real mailbox?',
  '1. Click "Connect Email Account" in the top banner.',
  '2. Select your provider (Gmail, Outlook, iCloud, Fastmail, or IMAP).',
  '3. Enter your credentials. Nuvra autodetects server settings and stores credentials securely on your device.',
  '',
  'Tip: Check out the "Keyboard Shortcuts & Quick Reference" email in your inbox for essential keybindings.',
].join('\n');

const WELCOME_HTML = `<div style="font-family:sans-serif;max-width:560px">
<h2>⚡ Welcome to Nuvra!</h2>
<p>You are currently exploring Nuvra in Demo Sandbox Mode. Experience conversational threads, split-pane navigation, and offline caching.</p>
<p><strong>Ready to connect your real mailbox?</strong></p>
<p><a href="#action:connect" style="display:inline-block;padding:8px 14px;background:#4f46e5;color:#fff;border-radius:6px;text-decoration:none">+ Connect Email Account</a></p>
<ol><li>Click "Connect Email Account" in the top banner.</li><li>Select your provider (Gmail, Outlook, iCloud, Fastmail, or IMAP).</li><li>Enter your credentials. Nuvra autodetects server settings and stores credentials securely on your device.</li></ol>
<p>Tip: Check out the "Keyboard Shortcuts &amp; Quick Reference" email in your inbox for essential keybindings.</p>
</div>`;

const SHORTCUTS = [
  ['Ctrl / Cmd + K', 'Search'],
  ['Ctrl / Cmd + N', 'New message'],
  ['Ctrl / Cmd + R', 'Refresh and sync'],
  ['Esc', 'Close, clear, deselect'],
  ['R', 'Reply'],
  ['Ctrl / Cmd + Enter', 'Send'],
];
const SHORTCUTS_TEXT = ['Keyboard Shortcuts & Quick Reference', '', ...SHORTCUTS.map(([k, v]) => `${k}: ${v}`)].join('\n');
const SHORTCUTS_HTML = `<h2>⌨️ Keyboard Shortcuts</h2><table>${SHORTCUTS.map(([k, v]) => `<tr><td><code>${k}</code></td><td>${v}</td></tr>`).join('')}</table>`;

const UNSUB = 'https://example.com/unsubscribe';
const you = (account) => `You <${ownAddress(account)}>`;

// entry(subject, sender name, address, to, age, text, html, extra)
function entry(uid, subject, name, address, to, age, text, html, extra = {}) {
  return {
    subject,
    sender: name === null ? null : `${name} <${address}>`,
    sender_email: address,
    to,
    reply_to: extra.reply_to !== undefined ? extra.reply_to : address,
    message_id: `<sandbox-${uid}@nuvra.app>`,
    age,
    text,
    html: html || null,
    is_newsletter: extra.is_newsletter,
    list_unsubscribe: extra.is_newsletter ? UNSUB : undefined,
  };
}

const ME = PERSONAL_EMAIL;
const CATALOGUE = {
  1: entry(1, '⚡ Welcome to Nuvra — Getting Started with your qel Engine', 'Nuvra Setup Assistant', 'setup@nuvra.app', ME, 0, WELCOME_TEXT, WELCOME_HTML),
  2: entry(2, '⌨️ Keyboard Shortcuts & Quick Reference', 'Nuvra Team', 'team@nuvra.app', ME, 7200, SHORTCUTS_TEXT, SHORTCUTS_HTML),
  3: entry(3, 'Re: ⌨️ Keyboard Shortcuts & Quick Reference', 'Nuvra Team', 'team@nuvra.app', ME, 1200,
    'Every message can be shown as HTML, plain text or the raw MIME source.\nThe sender list has three densities: spacious, comfortable and compact.\nPress R on a message to reply.',
    '<p>Every message can be shown as <b>HTML</b>, plain <b>text</b> or the <b>raw</b> MIME source.</p><p>The sender list has three densities: spacious, comfortable and compact.</p><p>Press <code>R</code> on a message to reply.</p>'),
  104: entry(104, 'Re: Inquiry regarding IMAP sync latency [Ticket #4281]', 'Acme Support', 'support@acme.example', ME, 7200,
    'Hello,\n\nThe latency you saw came from a slow IDLE refresh on our side. It is fixed now.\n\nAcme Support'),
  105: entry(105, 'Your build completed successfully', 'Dev Platform', 'builds@devplatform.example', BUSINESS_EMAIL, 36000,
    'Build #8841 of main completed successfully in 4m 12s.',
    '<p>Build <b>#8841</b> of <code>main</code> completed successfully in 4m 12s.</p>', { is_newsletter: true }),
  106: entry(106, 'Re: Inquiry: API token rotation for CI/CD builds', 'Dev Platform', 'builds@devplatform.example', BUSINESS_EMAIL, 86400,
    'Tokens can be rotated from the project settings; old tokens stay valid for 24 hours.', null, { is_newsletter: false }),
  201: entry(201, 'Inquiry regarding IMAP sync latency', null, ME, 'support@acme.example', 86400,
    'Hi, my IMAP sync has been slow since Monday. Any known issue?', null, { reply_to: null }),
  202: entry(202, 'Monthly roadmap review summary 📩', 'Acme Corp', 'news@acme.example', ME, 172800,
    'This month: faster search, offline drafts and a new mobile app beta.', null, { is_newsletter: true }),
  203: entry(203, 'Re: Inquiry regarding IMAP sync latency [Ticket #4281]', null, ME, 'support@acme.example', 2700,
    'Thanks, I can confirm sync is fast again.', null, { reply_to: null }),
  204: entry(204, 'Re: ⌨️ Keyboard Shortcuts & Quick Reference', null, ME, 'team@nuvra.app', 3600,
    'Is there a shortcut to switch between the HTML and text views?', null, { reply_to: null }),
  301: entry(301, 'Design specs & token spacing for Q4 UI review', 'Priya Raman', 'priya.raman@northwind.example', BUSINESS_EMAIL, 7200,
    'Attached are the density presets: 4px, 8px and 12px spacing tokens.',
    '<p>Attached are the density presets:</p><ul><li>compact: 4px</li><li>comfortable: 8px</li><li>spacious: 12px</li></ul>'),
  302: entry(302, 'Initial prototype feedback', 'Priya Raman', 'priya.raman@northwind.example', BUSINESS_EMAIL, 10800,
    'The prototype feels quick; the sidebar could use more contrast.'),
  303: entry(303, 'Notice: New SSH public key added to business profile', 'Security Bot', 'security@northwind.example', BUSINESS_EMAIL, 86400,
    'A new SSH public key was added to your profile. If this was not you, revoke it.'),
  304: entry(304, 'Re: Design specs & token spacing for Q4 UI review', null, BUSINESS_EMAIL, 'priya.raman@northwind.example', 3600,
    'Looks great, approved.', null, { reply_to: null }),
  305: entry(305, 'Monthly security audit report: All checks passed', 'Security Bot', 'security@northwind.example', BUSINESS_EMAIL, 604800,
    'All 42 checks passed this month.'),
  306: entry(306, 'Inquiry: API token rotation for CI/CD builds', null, BUSINESS_EMAIL, 'builds@devplatform.example', 93600,
    'How do we rotate API tokens used by CI without downtime?', null, { reply_to: null }),
  307: entry(307, 'Re: Design specs & token spacing for Q4 UI review', 'Priya Raman', 'priya.raman@northwind.example', BUSINESS_EMAIL, 900,
    'Confirmed, the tokens ship with the next release.'),
};
const FALLBACK = entry(0, 'Weekly Product Updates and Highlights', 'Acme Corp', 'news@acme.example', ME, 3600,
  'This week at Acme: faster dashboards, a new API explorer and fixes.',
  '<h2>Weekly Product Updates</h2><p>This week at Acme: faster dashboards, a new <a href="https://example.com/api">API explorer</a> and fixes.</p>',
  { is_newsletter: true });
FALLBACK.message_id = '<sandbox-weekly@acme.example>';

function catalogueEntry(uid) {
  const e = CATALOGUE[Number(uid)] || FALLBACK;
  if (e.sender === null) {
    const account = e.sender_email === BUSINESS_EMAIL ? 'business' : 'personal';
    return { ...e, sender: you(account) };
  }
  return e;
}

export function sandboxEmail(uid, html = true) {
  const e = catalogueEntry(uid);
  return {
    uid: Number(uid),
    subject: e.subject,
    sender: e.sender,
    sender_email: e.sender_email,
    to: e.to,
    cc: null,
    bcc: null,
    timestamp: Math.floor(Date.now() / 1000) - e.age,
    body: html && e.html ? e.html : e.text,
    body_type: html && e.html ? 'text/html' : 'text/plain',
    message_id: e.message_id,
    references: null,
    reply_to: e.reply_to,
    attachments: [],
    is_newsletter: e.is_newsletter === true,
    list_unsubscribe: e.list_unsubscribe ?? null,
  };
}

export function sandboxRaw(uid) {
  const d = sandboxEmail(uid, true);
  const e = catalogueEntry(uid);
  const lines = [
    `From: ${d.sender}`,
    `To: ${d.to}`,
    `Subject: ${d.subject}`,
    `Date: ${new Date(d.timestamp * 1000).toUTCString()}`,
    `Message-ID: ${d.message_id}`,
    'MIME-Version: 1.0',
  ];
  if (d.reply_to) lines.push(`Reply-To: ${d.reply_to}`);
  if (e.text && e.html) {
    const id = String(d.message_id ?? '').replace(/[^A-Za-z0-9_-]/g, '');
    const boundary = `boundary-mock-${id || 'mock-msg'}`;
    lines.push(`Content-Type: multipart/alternative; boundary="${boundary}"`, '');
    lines.push(`--${boundary}`, 'Content-Type: text/plain; charset=utf-8', 'Content-Transfer-Encoding: 7bit', '', e.text, '');
    lines.push(`--${boundary}`, 'Content-Type: text/html; charset=utf-8', 'Content-Transfer-Encoding: 7bit', '', e.html);
    lines.push(`--${boundary}--`);
  } else if (e.html) {
    lines.push('Content-Type: text/html; charset=utf-8', 'Content-Transfer-Encoding: 7bit', '', e.html);
  } else {
    lines.push('Content-Type: text/plain; charset=utf-8', 'Content-Transfer-Encoding: 7bit', '', e.text);
  }
  return lines.join('\n');
}

function folderMetric(folder, fields) {
  return { folder, new_headers: 0, arrived_headers: 0, backfilled_headers: 0, flags_updated: 0, bodies_downloaded: 0,
    total_messages: 50, unread_messages: 1, cached_count: 50, ...fields };
}

function totals(account, folderResult, duration) {
  return {
    account: account || 'mock',
    folders: [folderResult],
    total_new_headers: folderResult.new_headers,
    total_arrived_headers: folderResult.arrived_headers,
    total_backfilled_headers: folderResult.backfilled_headers,
    total_flags_updated: folderResult.flags_updated,
    total_bodies_downloaded: folderResult.bodies_downloaded,
    duration_ms: duration,
  };
}

export function sandboxSync(options = {}) {
  const refresh = !!options.refresh_flags;
  const f = folderMetric(options.folder || 'INBOX', {
    flags_updated: refresh ? 12 : 0,
    bodies_downloaded: refresh ? 0 : options.number ?? 10,
  });
  if (refresh) f.flags_verified = 50;
  return totals(options.account, f, 400);
}

export function sandboxWarm(folder, uids, account) {
  const f = folderMetric(folder || 'INBOX', { bodies_downloaded: uids.length, targeted_uids: [...uids] });
  return totals(account, f, 200);
}

export function sandboxSearch({ query, folder, recipient, account } = {}) {
  const q = String(query ?? '').trim().toLowerCase();
  const r = String(recipient ?? '').trim().toLowerCase();
  const f = String(folder ?? 'INBOX').toUpperCase();
  const acct = account === 'business' ? 'business' : 'personal';
  const own = ownAddress(acct);
  const inSent = f === 'SENT';
  const senders = sandboxSenders(inSent ? 'Sent' : 'INBOX', acct);
  const hits = [];
  if (inSent && r) {
    for (const s of senders) {
      if (s.sender_email.toLowerCase() !== r && !s.sender.toLowerCase().includes(r)) continue;
      for (const e of s.emails) {
        if (q && !e.subject.toLowerCase().includes(q)) continue;
        hits.push({ uid: e.uid, subject: e.subject, sender: 'You', sender_email: own, timestamp: e.timestamp, read: true,
          folder: 'Sent', to: CATALOGUE[e.uid]?.to ?? s.sender_email });
      }
    }
    return hits;
  }
  if (!q) return [];
  for (const s of senders) {
    const senderMatch = [s.sender, s.sender_email, s.organization].some((v) => v.toLowerCase().includes(q));
    for (const e of s.emails) {
      if (!senderMatch && !e.subject.toLowerCase().includes(q)) continue;
      const hit = {
        uid: e.uid, subject: e.subject,
        sender: inSent ? 'You' : s.sender,
        sender_email: inSent ? own : s.sender_email,
        timestamp: e.timestamp, read: e.read, is_newsletter: !!e.is_newsletter,
        folder: inSent ? 'Sent' : 'INBOX',
      };
      if (inSent) hit.to = s.sender_email;
      hits.push(hit);
    }
  }
  return hits;
}

export function sandboxAddAccount(input = {}) {
  if (input.oauth2) {
    return { success: true, message: 'Device authorization initiated', status: 'pending_authorization',
      verification_uri: 'https://microsoft.com/devicelogin', user_code: 'NVRA-DEMO' };
  }
  const account = { name: input.name, email: input.email, default: !!input.is_default };
  accounts = [...accounts, account];
  return { success: true, message: `Account "${input.name}" added successfully`, status: 'created', account };
}

// The demo mailbox's "how to connect" message is replaced by the desktop's own guide.
const GUIDE_TEXT = [
  '⚡ Ready to use Nuvra with your actual email?',
  '',
  'Nuvra features a built-in Account Setup Wizard for connecting your email providers without needing the command line:',
  '',
  '1. Click "+ Connect Mailbox" in the Omnibar header or top banner.',
  '2. Choose your provider (Gmail, Outlook, iCloud, Fastmail, or custom IMAP/SMTP).',
  '3. Enter your email and password (or App-Specific Password).',
  '',
  'Nuvra will automatically detect IMAP/SMTP settings and verify connection credentials.',
  '',
  'Tip for providers like Gmail, Yahoo, or iCloud:',
  "- Generate an App-Specific Password from your provider's security settings.",
  '- Ensure 2-Factor Authentication (2FA) is enabled first.',
].join('\n');

const GUIDE_HTML = `<div style="padding:16px;border-radius:10px;background:#eef2ff">
<h2>⚡ Ready to use Nuvra with your real email?</h2>
<p>Nuvra includes an integrated, secure Account Setup Wizard with autodiscovery for Gmail, Microsoft Outlook, iCloud, Fastmail, and custom IMAP/SMTP accounts. No terminal commands or config files required!</p>
<p><a href="#action:connect" style="display:inline-block;padding:8px 14px;background:#4f46e5;color:#fff;border-radius:6px;text-decoration:none">+ Connect Email Account</a></p>
</div>
<h3>Quick Setup in 3 Easy Steps</h3>
<ol>
<li>Click the button above or "+ Connect Mailbox" in the Omnibar header.</li>
<li>Select your provider; Nuvra fills in the server names and ports.</li>
<li>Enter your credentials; they are saved with machine-bound AES-256-GCM encryption.</li>
</ol>
<div style="padding:10px;border-left:3px solid #f59e0b;background:#fffbeb">Tip: for Gmail, iCloud and Yahoo use an app-specific password, with two-factor authentication enabled.</div>`;

export function isOnboardingDetail(detail) {
  if (!detail) return false;
  const from = String(detail.sender_email ?? '').trim().toLowerCase();
  const subject = String(detail.subject ?? '').trim().toLowerCase();
  return from === DEMO_ONBOARDING_SENDER || subject === 'how to connect your real email account' || subject.includes('connect your real email');
}

export function applyOnboardingRewrite(detail, html) {
  if (!isOnboardingDetail(detail)) return detail;
  return { ...detail, subject: '⚡ How to connect your email account in Nuvra', body: html ? GUIDE_HTML : GUIDE_TEXT,
    body_type: html ? 'text/html' : 'text/plain' };
}
