// A scriptable stand-in for the desktop shell's bridge, installed before the page's scripts run.
// It records every command with its arguments, answers from a table keyed by command (and
// folder, and account), and can hold answers back until the test releases them, so a test
// decides the order in which answers arrive without relying on timing.

const NOW = Math.floor(Date.now() / 1000);

// A sender record as `qel senders` gives it; `messages` are [uid, age in minutes, subject, read].
export function sender(name, address, messages) {
  const emails = messages.map(([uid, minutes, subject, read = true]) => ({ uid, timestamp: NOW - minutes * 60, subject, read }));
  const latest = emails.reduce((a, b) => (b.timestamp > a.timestamp ? b : a));
  return {
    sender: name, sender_email: address, organization: address.split('@')[1], email_count: emails.length,
    unread_count: emails.filter((e) => !e.read).length, latest_timestamp: latest.timestamp, latest_subject: latest.subject, emails,
  };
}

// A message detail for get_email.
export function detail(uid, subject, address, body) {
  return { uid, subject, sender: `Sender <${address}>`, sender_email: address, to: 'me@work.example', cc: null, bcc: null,
    timestamp: NOW - 60, body, message_id: `<m${uid}@test>`, references: null, reply_to: address, attachments: [],
    is_newsletter: false, list_unsubscribe: null };
}

// Installed with page.addInitScript(installShell, config). config:
//   accounts            get_accounts answer
//   folders             get_folders answer (default ['INBOX'])
//   senders             { folder: list } for calls that name an account
//   defaultSenders      { folder: list } for calls without an account (qel's default account)
//   details             { uid: EmailDetail } for get_email
//   sent                { recipient: hits } for search_mailbox (the sent replies of a conversation);
//                       window.__setSent(recipient, hits) changes it
//   reject              { command: error } answered as a rejection: a text, or qel's failure
//                       object as the shell hands it on ({ error, kind, folder, ... })
//   answers             { command: value } answered as given (before the table below);
//                       window.__setAnswer(command, value) changes it
//   deepMailbox         { server, cached, perSender }: a folder of `server` messages of which qel's
//                       cache holds the newest `cached`; message i (0 the newest) comes from sender
//                       "Sender <i / perSender>". get_senders of INBOX lists the newest
//                       min(scan, cached) of them for `number` senders; a sync of `number`
//                       messages (not incremental) caches that many and answers the folder's
//                       total_messages and, with refresh_flags, its cached_count
//   window.__setSenders(folder, list) changes the answer for calls that name an account
//   hold                [key, ...] answers kept back until window.__release(key); a key is
//                       "command" or "command:folder"
//   latency             milliseconds every answer (log lines aside) takes, as a run of qel would
export function installShell(config) {
  const calls = [];
  const held = new Map();
  const handlers = {};
  window.__calls = calls;
  window.__emit = (event, payload) => (handlers[event] || []).forEach((h) => h({ event, payload }));
  window.__release = (key) => {
    const list = held.get(key) || [];
    held.delete(key);
    list.forEach((go) => go());
    return list.length;
  };
  window.__heldCount = (key) => (held.get(key) || []).length;
  window.__setSent = (recipient, hits) => { config.sent = { ...(config.sent || {}), [recipient]: hits }; };
  window.__setSenders = (folder, list) => { config.senders = { ...(config.senders || {}), [folder]: list }; };
  window.__setAnswer = (command, value) => { config.answers = { ...(config.answers || {}), [command]: value }; };

  const deep = config.deepMailbox;
  const deepSenders = ({ scan, number }) => {
    const now = Math.floor(Date.now() / 1000);
    const groups = new Map();
    for (let i = 0; i < Math.min(scan ?? 250, deep.cached); i++) {
      const name = `Sender ${Math.floor(i / deep.perSender)}`;
      if (!groups.has(name)) groups.set(name, []);
      groups.get(name).push({ uid: deep.server - i, timestamp: now - i * 600, subject: `Message ${deep.server - i}`, read: true });
    }
    return [...groups].slice(0, number ?? 50).map(([name, emails]) => ({
      sender: name, sender_email: `${name.replace(' ', '').toLowerCase()}@deep.example`, organization: 'deep.example',
      email_count: emails.length, unread_count: 0, latest_timestamp: emails[0].timestamp, latest_subject: emails[0].subject, emails }));
  };
  const deepSync = (options) => {
    const before = deep.cached;
    if (!options.incremental && options.number) deep.cached = Math.max(deep.cached, Math.min(options.number, deep.server));
    const folder = { folder: options.folder, new_headers: deep.cached - before, flags_updated: 0, bodies_downloaded: deep.cached - before,
      total_messages: deep.server };
    if (options.refresh_flags) folder.cached_count = deep.cached;
    return { account: 'x', folders: [folder], total_new_headers: deep.cached - before, total_flags_updated: 0,
      total_bodies_downloaded: deep.cached - before, duration_ms: 1 };
  };

  const sync = (folder) => ({ account: 'x', folders: [{ folder, new_headers: 0, flags_updated: 0, bodies_downloaded: 0 }],
    total_new_headers: 0, total_flags_updated: 0, total_bodies_downloaded: 0, duration_ms: 1 });
  const answer = (command, args) => {
    if (config.answers && command in config.answers) return config.answers[command];
    switch (command) {
      case 'check_cli': return { installed: true, path: '/usr/bin/qel', version: 'qel 0.6.2', outdated: false, min_version: '0.6.2' };
      case 'check_app_update': return { update_available: false, current_version: '0.3.5', latest_version: '0.3.5' };
      case 'get_accounts': return config.accounts;
      case 'get_folders': return config.folders || ['INBOX'];
      case 'get_senders': {
        if (deep && args.folder === 'INBOX') return deepSenders(args);
        const table = args.account ? config.senders : config.defaultSenders;
        return (table && table[args.folder]) || [];
      }
      case 'sync_mailbox': return deep && args.options?.folder === 'INBOX' ? deepSync(args.options) : sync(args.options?.folder);
      case 'warm_sender_cache': return sync(args.folder);
      case 'get_email': return (config.details || {})[args.uid] || null;
      case 'search_mailbox': return (config.sent || {})[args.recipient] || [];
      case 'flag_email': return 'ok';
      case 'delete_email': return 'Deleted';
      case 'send_email': case 'reply_email': case 'forward_email': return 'Sent';
      case 'log_ui': return null;
      // Kept lists live in the page's own storage, so a second page of the same browser (a
      // restart) finds them.
      case 'kept_list': {
        const kept = localStorage.getItem(`fake_kept:${args.account}`);
        return kept === null ? null : JSON.parse(kept);
      }
      case 'keep_list': localStorage.setItem(`fake_kept:${args.account}`, JSON.stringify(args.list)); return null;
      default: throw new Error(`no answer for ${command}`);
    }
  };

  window.__NUVRA_IPC__ = {
    invoke(command, args) {
      if (command !== 'log_ui') calls.push({ command, args });
      else (window.__logs ||= []).push(args.message);
      const folder = args?.folder ?? args?.options?.folder;
      const run = () => {
        if (config.reject && command in config.reject) return Promise.reject(config.reject[command]);
        try {
          return Promise.resolve(answer(command, args || {}));
        } catch (e) {
          return Promise.reject(String(e.message));
        }
      };
      const key = (config.hold || []).find((k) => k === command || k === `${command}:${folder}`);
      if (!key && config.latency && command !== 'log_ui') return new Promise((r) => setTimeout(r, config.latency)).then(run);
      if (!key) return run();
      return new Promise((resolve) => {
        if (!held.has(key)) held.set(key, []);
        held.get(key).push(() => resolve(run()));
      });
    },
    listen(event, handler) {
      (handlers[event] ||= []).push(handler);
      return () => { handlers[event] = handlers[event].filter((h) => h !== handler); };
    },
    getVersion: () => Promise.resolve('0.3.5'),
  };
}

// The commands the page sent so far (log lines excluded).
export const calls = (page) => page.evaluate(() => window.__calls);

// Waits until an answer is being held for `key`, then releases it.
export async function release(page, key) {
  await page.waitForFunction((k) => window.__heldCount(k) > 0, key);
  await page.evaluate((k) => window.__release(k), key);
}

// Records, from the first paint on, every distinct list of sender names the sender list shows,
// and how many sender lists had been asked for when the first one showed (not counting the
// reload after a sync).
export function recordSenderLists() {
  window.__lists = [];
  const note = () => {
    const names = [...document.querySelectorAll('[data-testid=sender-card] .sc-name')].map((n) => n.textContent).join('|');
    if (window.__lists[window.__lists.length - 1] !== names) window.__lists.push(names);
    if (names && window.__askedAtFirstList === undefined) {
      const calls = window.__calls || [];
      const sync = calls.findIndex((c) => c.command === 'sync_mailbox');
      window.__askedAtFirstList = calls.slice(0, sync < 0 ? calls.length : sync).filter((c) => c.command === 'get_senders').length;
    }
  };
  new MutationObserver(note).observe(document, { childList: true, subtree: true, characterData: true });
}

// Opens the page inside the fake shell with a clean store (the onboarding wizard dismissed
// unless asked otherwise). `before` runs as an init script too, after the shell is installed.
export async function openInShell(page, url, config, { dismissWizard = true, before = null } = {}) {
  await page.addInitScript(installShell, config);
  if (before) await page.addInitScript(before);
  await page.goto(url);
  await page.evaluate((d) => {
    localStorage.clear();
    if (d) localStorage.setItem('nuvra_onboarding_dismissed', 'true');
  }, dismissWizard);
  await page.reload();
}

// Waits until the scroll position of `selector` has stayed the same for ten animation frames.
export function scrollSettled(page, selector) {
  return page.evaluate((sel) => new Promise((resolve) => {
    let last = -1;
    let same = 0;
    const tick = () => {
      const top = document.querySelector(sel)?.scrollTop ?? 0;
      same = top === last ? same + 1 : 0;
      last = top;
      if (same >= 10) resolve(top);
      else requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }), selector);
}
