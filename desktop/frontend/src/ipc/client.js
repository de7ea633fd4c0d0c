// The IPC client: one operation per desktop command, sharing of identical reads in flight,
// the demo account's sandbox answers and the browser preview mode.
import { getBridge, isDesktopShell, listenEvent, shellAppVersion } from './bridge.js';
import { DEMO_ACCOUNT_EMAIL, DEMO_ACCOUNT_NAME, FRONTEND_VERSION, VERSION_REQUIREMENTS,
  DESKTOP_INSTALL_COMMAND, DESKTOP_DOWNLOAD_URL } from '../lib/constants.js';
import { isVersionOlder, rememberCommand } from '../lib/format.js';
import { whileSending } from '../lib/sending.js';
import * as sandbox from '../sandbox/data.js';
import { failureOf } from '../lib/outcomes.js';

const inFlight = new Map();

function shared(key, run) {
  if (inFlight.has(key)) return inFlight.get(key);
  const p = Promise.resolve().then(run);
  inFlight.set(key, p);
  const clear = () => {
    if (inFlight.get(key) === p) inFlight.delete(key);
  };
  p.then(clear, clear);
  return p;
}

const delay = (ms, value) => new Promise((r) => setTimeout(() => r(value), ms));
const orNull = (v) => (v === undefined || v === null || v === '' ? null : v);
const keyPart = (v) => (v === undefined || v === null ? '' : String(v));

// A failure qel reported with its kind rejects as a QelFailure (lib/outcomes.js), any other as the
// shell gave it.
function invoke(command, args) {
  const b = getBridge();
  try {
    return Promise.resolve(b.invoke(command, args)).catch((e) => { throw failureOf(e); });
  } catch (e) {
    return Promise.reject(failureOf(e));
  }
}

// A reading command's hits: the shell answers a list, or {emails, source, fallback} when qel said
// where the answer came from; the list is given back with `source` and `fallback` on it.
export function hitsOf(reply) {
  if (Array.isArray(reply)) return reply;
  const list = Array.isArray(reply?.emails) ? [...reply.emails] : [];
  if (reply?.source !== undefined) list.source = reply.source;
  if (reply?.fallback !== undefined) list.fallback = reply.fallback;
  return list;
}

export function accountName(account) {
  if (account === undefined || account === null) return null;
  if (typeof account === 'string') return account;
  return account.name ?? null;
}

export function isDemoAccount(account) {
  if (account === undefined || account === null) return false;
  const demoEmail = DEMO_ACCOUNT_EMAIL.toLowerCase();
  if (typeof account === 'string') {
    const t = account.trim().toLowerCase();
    return t === DEMO_ACCOUNT_NAME || t === demoEmail;
  }
  const name = String(account.name ?? '').trim().toLowerCase();
  const email = String(account.email ?? '').trim().toLowerCase();
  return name === DEMO_ACCOUNT_NAME || email === demoEmail;
}

export const realAccounts = (list) => (list || []).filter((a) => !isDemoAccount(a));
export const hasRealAccounts = (list) => realAccounts(list).length > 0;

// True when the call answers from the sandbox rather than the shell.
const sandboxed = (account) => !isDesktopShell() || isDemoAccount(account);

export function checkCli() {
  return shared('check_cli', async () => {
    const min = VERSION_REQUIREMENTS.min_qel_version;
    if (!isDesktopShell()) {
      return { installed: true, path: '/usr/local/bin/qel (browser mock)', version: 'qel 0.5.0', outdated: false, min_version: min };
    }
    const r = (await invoke('check_cli', {})) || {};
    return {
      ...r,
      outdated: typeof r.outdated === 'boolean' ? r.outdated : isVersionOlder(r.version, min),
      min_version: r.min_version ? r.min_version : min,
    };
  });
}

export function getAccounts() {
  return shared('get_accounts', async () => (isDesktopShell() ? invoke('get_accounts', {}) : sandbox.sandboxAccounts()));
}

export function getFolders(offline = true, account = null) {
  const name = accountName(account);
  return shared(`get_folders:${offline}:${keyPart(name)}`, async () => {
    if (sandboxed(account)) return sandbox.sandboxFolders();
    return invoke('get_folders', { offline, account: orNull(name) });
  });
}

export function getSenders({ folder = null, scan, number, sort, offline = null, account = null } = {}) {
  const name = accountName(account);
  const key = ['get_senders', folder, scan, number, sort, offline, name].map(keyPart).join(':');
  return shared(key, async () => {
    if (sandboxed(account)) return sandbox.sandboxSenders(folder, name);
    const hasAccount = !!orNull(name);
    const accountsExist = () => getAccounts().then((l) => (l || []).length > 0, () => false);
    try {
      const list = await invoke('get_senders', { folder: orNull(folder), scan, number, sort, offline, account: orNull(name) });
      if ((Array.isArray(list) && list.length > 0) || hasAccount) return list;
      return (await accountsExist()) ? [] : sandbox.sandboxSenders(folder, name);
    } catch (e) {
      if (hasAccount) {
        console.warn(`get_senders(${folder}, ${name}) failed or unpopulated:`, e);
        return [];
      }
      if (await accountsExist()) return [];
      console.warn('get_senders fallback to sandbox data:', e);
      return sandbox.sandboxSenders(folder, name);
    }
  });
}

// The Inbox list the account showed last, kept by the shell (lib/keptList.js); null when none is
// kept, for the demo account and outside the desktop shell. Never rejects.
export function keptList(account) {
  const name = accountName(account);
  if (!name || sandboxed(account)) return Promise.resolve(null);
  return shared(`kept_list:${name}`, () => invoke('kept_list', { account: name }).then((v) => v ?? null, () => null));
}

// Keeps `record` as the account's last Inbox list; a failure only means it is not kept.
export function keepList(account, record) {
  const name = accountName(account);
  if (!name || sandboxed(account)) return Promise.resolve(false);
  return invoke('keep_list', { account: name, list: record }).then(() => true, (e) => {
    console.warn('keep_list failed:', e);
    return false;
  });
}

// Forgets the kept lists of every account but `accounts` (qel's account list): an account removed
// outside the window (\`qel account delete\`) leaves no list for a later account of its name.
export function forgetOtherLists(accounts) {
  if (!isDesktopShell()) return Promise.resolve(false);
  const names = (accounts || []).filter((a) => !sandboxed(a)).map(accountName).filter(Boolean);
  return invoke('forget_other_lists', { accounts: names }).then(() => true, (e) => {
    console.warn('forget_other_lists failed:', e);
    return false;
  });
}

export function searchMailbox(queryOrRecord, folder, offline, account, limit, recipient, sender, participant) {
  let a;
  if (queryOrRecord && typeof queryOrRecord === 'object') a = { ...queryOrRecord };
  else a = { query: queryOrRecord, folder, offline, account, limit, recipient, sender, participant };
  const t = (v) => orNull(typeof v === 'string' ? v.trim() : v);
  const name = accountName(a.account);
  const args = {
    query: t(a.query), folder: orNull(a.folder), offline: a.offline ?? null, account: orNull(name),
    limit: a.limit ?? 50, recipient: t(a.recipient), sender: t(a.sender), participant: t(a.participant),
  };
  if (!args.query && !args.recipient && !args.sender && !args.participant) return Promise.resolve([]);
  const key = ['search_mailbox', args.query, args.folder, a.offline, args.account, args.limit, args.recipient, args.sender, args.participant]
    .map(keyPart).join(':');
  return shared(key, async () => {
    if (sandboxed(a.account)) return sandbox.sandboxSearch({ query: args.query, folder: args.folder, recipient: args.recipient, account: name });
    try {
      return hitsOf(await invoke('search_mailbox', args));
    } catch (e) {
      console.error('search_mailbox failed:', e);
      throw e;
    }
  });
}

export function syncMailbox(folderOrOptions, number = 10, account = null) {
  let options;
  if (folderOrOptions && typeof folderOrOptions === 'object') {
    options = { folder: 'INBOX', account: accountName(account), ...folderOrOptions };
  } else {
    options = { folder: folderOrOptions ?? 'INBOX', number, account: accountName(account) };
  }
  const acct = orNull(accountName(options.account));
  const key = ['sync_mailbox', options.folder, options.number, options.incremental, options.refresh_flags,
    options.headers_only, (options.uids || []).join(','), acct].map(keyPart).join(':');
  return shared(key, async () => {
    if (isDemoAccount(options.account)) return sandbox.sandboxSync({ ...options, account: acct });
    if (!isDesktopShell()) return delay(400, sandbox.sandboxSync({ ...options, account: acct }));
    return invoke('sync_mailbox', { options: { ...options, account: acct }, account: acct });
  });
}

export function warmSenderCache(folder, uids, account = null) {
  const name = orNull(accountName(account));
  const demo = isDemoAccount(account);
  const list = uids || [];
  if (list.length === 0) {
    return Promise.resolve({ account: name || 'mock', folders: [], total_new_headers: 0, total_flags_updated: 0,
      total_bodies_downloaded: 0, duration_ms: 0 });
  }
  const key = ['warm_sender_cache', folder, list.map(String).sort().join(','), name].map(keyPart).join(':');
  return shared(key, async () => {
    if (demo) return sandbox.sandboxWarm(folder, list, name);
    if (!isDesktopShell()) return delay(200, sandbox.sandboxWarm(folder, list, name));
    return invoke('warm_sender_cache', { folder: orNull(folder), uids: list, account: name });
  });
}

export function getEmail(uid, folder = null, html = true, account = null) {
  const name = orNull(accountName(account));
  return shared(['get_email', uid, folder, html, name].map(keyPart).join(':'), async () => {
    if (isDemoAccount(account)) return sandbox.sandboxEmail(uid, html);
    if (!isDesktopShell()) return sandbox.applyOnboardingRewrite(sandbox.sandboxEmail(uid, html), html);
    let detail;
    try {
      detail = await invoke('get_email', { uid, folder: orNull(folder), html, account: name });
    } catch (e) {
      if (name) {
        console.error(`get_email(${uid}, ${name}) failed:`, e);
        throw e;
      }
      console.warn(`get_email(${uid}) failed, checking sandbox fallback:`, e);
      detail = sandbox.sandboxEmail(uid, html);
    }
    return sandbox.applyOnboardingRewrite(detail, html);
  });
}

export function getEmailRaw(uid, folder = null, account = null) {
  const name = orNull(accountName(account));
  return shared(['get_email_raw', uid, folder, name].map(keyPart).join(':'), async () => {
    if (sandboxed(account)) return sandbox.sandboxRaw(uid);
    try {
      return await invoke('get_email_raw', { uid, folder: orNull(folder), account: name });
    } catch (e) {
      console.error(`get_email_raw(${uid}) failed:`, e);
      return sandbox.sandboxRaw(uid);
    }
  });
}

export async function saveAttachment(uid, target = null, folder = null, account = null) {
  if (!isDesktopShell()) {
    const destination_dir = '~/Downloads';
    const what = target ? `attachment "${target}"` : 'all attachments';
    return { success: true, destination_dir, target, message: `Saved ${what} to ${destination_dir}` };
  }
  return invoke('save_attachment', { uid, target: orNull(target), folder: orNull(folder), destinationDir: null,
    account: orNull(accountName(account)) });
}

// What the shell answered for a message that went out: its text, and qel's warning when qel
// warned while it still succeeded (the shell then answers {message, warning}); '' without one.
export function sentOutcome(reply) {
  if (reply && typeof reply === 'object') {
    const removed = Array.isArray(reply.removed_drafts) ? reply.removed_drafts.map(String) : [];
    return { message: String(reply.message ?? ''), warning: String(reply.warning ?? '').trim(), removedDrafts: removed };
  }
  return { message: String(reply ?? ''), warning: '', removedDrafts: [] };
}

// What the user is told when a send removed the drafts qel kept of this message when it failed to
// go out before (each would send it again); null when none was removed.
export function removedDraftsText(names) {
  if (!names || names.length === 0) return null;
  return names.length === 1
    ? `Removed the draft qel kept when sending failed (${names[0]}), so it cannot be sent a second time.`
    : `Removed the ${names.length} drafts qel kept when sending failed (${names.join(', ')}), so they cannot be sent a second time.`;
}

export async function replyEmail({ uid, body, to, cc, bcc, replyAll = false, folder, account, attachments } = {}) {
  if (sandboxed(account)) return 'Mock reply sent successfully';
  return whileSending({ kind: 'reply', to }, () => invoke('reply_email', { uid, body: orNull(body), to: orNull(to), cc: orNull(cc),
    bcc: orNull(bcc), replyAll, folder: orNull(folder), account: orNull(accountName(account)),
    attachments: attachments && attachments.length ? attachments : null }));
}

export async function forwardEmail({ uid, to, body, subject, cc, bcc, folder, account, noAttachments, asAttachment } = {}) {
  if (sandboxed(account)) return 'Mock forward sent successfully';
  return whileSending({ kind: 'forward', to, subject }, () => invoke('forward_email', { uid, to: orNull(to), body: orNull(body),
    subject: orNull(subject), cc: orNull(cc), bcc: orNull(bcc), folder: orNull(folder), account: orNull(accountName(account)),
    noAttachments: noAttachments ?? null, asAttachment: asAttachment ?? null }));
}

export async function sendEmail({ to, subject, body, account, cc, bcc, attachments } = {}) {
  if (sandboxed(account)) return 'Mock email sent successfully';
  return whileSending({ kind: 'send', to, subject }, () => invoke('send_email', { to: orNull(to), subject: orNull(subject),
    body: orNull(body), account: orNull(accountName(account)), cc: orNull(cc), bcc: orNull(bcc),
    attachments: attachments && attachments.length ? attachments : null }));
}

export async function flagEmail(uid, flag, folder = null, account = null) {
  if (sandboxed(account)) return `Mock flag ${flag} applied`;
  return invoke('flag_email', { uid, flag, folder: orNull(folder), account: orNull(accountName(account)) });
}

export async function deleteEmail(uid, folder = null, account = null) {
  if (sandboxed(account)) return 'Mock email deleted';
  return invoke('delete_email', { uid, folder: orNull(folder), account: orNull(accountName(account)) });
}

export async function addAccount(input) {
  if (!isDesktopShell()) return delay(500).then(() => sandbox.sandboxAddAccount(input));
  return invoke('add_account', { input });
}

// The new password goes to qel on its standard input (never an argument); qel checks it against
// the servers before it stores it. Resolves with the account action result.
export async function setAccountPassword(accountName, password) {
  if (!isDesktopShell()) return delay(300).then(() => ({ success: true, message: 'Password updated', status: 'updated' }));
  return invoke('set_account_password', { accountName, password });
}

export async function pickFiles(title) {
  if (!isDesktopShell()) {
    const answer = typeof window.prompt === 'function'
      ? window.prompt('Enter synthetic attachment file path to simulate attaching:', '/home/user/Documents/sample.pdf')
      : null;
    return answer ? [answer] : [];
  }
  return invoke('pick_files', { title });
}

export async function openFolder(path) {
  if (!isDesktopShell()) {
    console.log(`[Mock] Opening directory: ${path}`);
    return null;
  }
  return invoke('open_folder', { path });
}

export async function openExternalUrl(url) {
  const shell = isDesktopShell();
  console.log(`Opening external URL: ${url} (desktop shell: ${shell})`);
  if (!shell) {
    const w = window.open(url, '_blank', 'noopener,noreferrer');
    if (!w) console.warn('Pop-up blocked while opening', url);
    return null;
  }
  try {
    return await invoke('open_external_url', { url });
  } catch (e) {
    console.error('open_external_url failed:', e);
    throw e;
  }
}

export function checkAppUpdate() {
  return shared('check_app_update', async () => {
    if (!isDesktopShell()) {
      return { update_available: false, current_version: FRONTEND_VERSION, latest_version: FRONTEND_VERSION,
        install_mode: 'browser', update_command: DESKTOP_INSTALL_COMMAND, download_url: DESKTOP_DOWNLOAD_URL };
    }
    return invoke('check_app_update', {});
  });
}

export async function runAppUpdate() {
  if (!isDesktopShell()) return { success: true, message: 'Simulated update complete in browser preview mode.', restart_required: false };
  return invoke('run_app_update', {});
}

export async function getAppVersion() {
  if (!isDesktopShell()) return FRONTEND_VERSION;
  try {
    return await shellAppVersion();
  } catch {
    return FRONTEND_VERSION;
  }
}

export function subscribeTelemetry(handler) {
  if (!isDesktopShell()) return () => {};
  return listenEvent('qel-telemetry', (event) => {
    const e = (event && event.payload !== undefined ? event.payload : event) || {};
    const stage = String(e.stage || 'done').toUpperCase();
    const duration = stage === 'START' ? '' : ` (${e.duration_ms}ms)`;
    console.log(`[${e.timestamp}] [qel ${stage} (${e.call_type || 'SYNC'})] ${e.command}${duration}`);
    rememberCommand(e.command);
    handler(e);
  });
}

// A flag the shell set behind the page's back (marking an opened message read) that qel refused:
// handler({ uid, flag, folder, account, error }).
export function subscribeFlagFailures(handler) {
  if (!isDesktopShell()) return () => {};
  return subscribeEvent('flag-failed', handler);
}

export function subscribeEvent(name, handler) {
  return listenEvent(name, (event) => handler(event && event.payload !== undefined ? event.payload : event));
}

// For tests: forget every shared call.
export function __resetInFlight() {
  inFlight.clear();
}
