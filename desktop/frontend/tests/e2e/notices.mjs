// What the page tells the user: a warning that came with a sent message, how to give a changed
// password, toasts that leave the composer's buttons free and go when their news is stale, and
// the account button while its menu is open.
import assert from 'node:assert/strict';
import { calls, detail, openInShell, release, scrollSettled, sender } from './fake-shell.mjs';

const WORK = { name: 'work', email: 'me@work.example', default: true };
const ALICE = [sender('Alice', 'alice@x.example', [[2002, 5, 'Budget']])];
const box = (locator) => locator.boundingBox();

async function openReply(page) {
  await page.getByTestId('email-card').first().locator('[aria-label=Reply]').click();
  await page.getByTestId('reply-text').fill('Thanks, looks good.');
}

export const tests = {
  async 'a reply whose Sent copy failed shows qel\'s warning, and it stays past the other toasts\' time'({ page, url }) {
    const warning = 'Warning: the message was sent, but its copy could not be saved in "Sent" (Could not connect to IMAP); '
      + 'it is kept in /home/me/.local/share/qel/unsent/2026-03-05-1.eml';
    await openInShell(page, url, { accounts: [WORK], senders: { INBOX: ALICE }, defaultSenders: { INBOX: [] },
      details: { 2002: detail(2002, 'Budget', 'alice@x.example', 'Numbers.') },
      answers: { reply_email: { message: 'Email sent successfully to alice@x.example.', warning } } });
    await openReply(page);
    await page.getByTestId('reply-text').press('Control+Enter');
    await page.getByRole('button', { name: 'Send Reply' }).click();
    const toast = page.getByTestId('toast').filter({ hasText: 'Reply sent to' });
    await toast.waitFor();
    assert.equal(await toast.getByTestId('toast-detail').textContent(), warning);
    assert.match(await toast.getAttribute('class'), /toast-warning/);
    await page.waitForTimeout(5500);
    assert.equal(await toast.count(), 1, 'the warning went away by itself');
    // It covers none of the cards' Reply, Star and Delete.
    const covered = await page.evaluate(() => {
      const hit = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      const toasts = [...document.querySelectorAll('[data-testid=toast]')].map((t) => t.getBoundingClientRect());
      return [...document.querySelectorAll('[data-card-actions] button')]
        .filter((b) => toasts.some((t) => hit(t, b.getBoundingClientRect()))).map((b) => b.getAttribute('aria-label'));
    });
    assert.deepEqual(covered, []);
    await toast.getByRole('button', { name: 'Dismiss' }).click();
    assert.equal(await toast.count(), 0);
  },

  async 'a toast stands clear of the newest message\'s Reply, Star and Delete'({ page, url }) {
    const many = [sender('Alice', 'alice@x.example', Array.from({ length: 14 }, (_, i) => [3000 + i, 14 - i, `Update ${i}`]))];
    await openInShell(page, url, { accounts: [WORK], senders: { INBOX: many }, defaultSenders: { INBOX: [] } });
    await page.getByTestId('sender-card').first().click();
    const newest = page.locator('[data-card-actions]').last();
    await newest.waitFor();
    await scrollSettled(page, '[data-testid=timeline]');
    await newest.locator('[aria-label=Star]').click();
    await page.getByTestId('toast').filter({ hasText: 'Email starred' }).waitFor();
    const covered = await page.evaluate(() => {
      const hit = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      const toasts = [...document.querySelectorAll('[data-testid=toast]')].map((t) => t.getBoundingClientRect());
      return [...document.querySelectorAll('[data-card-actions] button')]
        .filter((b) => toasts.some((t) => hit(t, b.getBoundingClientRect()))).map((b) => b.getAttribute('aria-label'));
    });
    assert.deepEqual(covered, []);
  },

  async 'a message that could not be marked read shows unread again and says why, once'({ page, url }) {
    await openInShell(page, url, { accounts: [WORK], senders: { INBOX: [sender('Alice', 'alice@x.example', [[2002, 5, 'Budget', false], [2003, 4, 'Plans', false]])] },
      defaultSenders: { INBOX: [] } });
    await page.getByTestId('sender-card').first().waitFor();
    const refused = 'Error: Could not connect to IMAP server imap.work.example:993: Connection refused';
    for (const uid of [2002, 2003]) {
      await page.evaluate(([u, error]) => window.__emit('flag-failed', { uid: u, flag: 'read', folder: 'INBOX', account: 'work', error }),
        [uid, refused]);
    }
    const said = page.getByTestId('toast').filter({ hasText: 'stays unread' });
    await said.waitFor();
    assert.equal(await said.count(), 1);
    assert.match(await said.textContent(), /Connection refused/);
  },

  async 'a Sent-copy warning shows whole, without qel\'s console note'({ page, url }) {
    const note = '[offline] Connection refused by imap.work.example:993. Displaying cached mail.';
    const lines = ['Warning: the message was sent, but its copy could not be saved in "Sent" (Could not connect to IMAP).',
      'It is kept in /home/me/.local/share/qel/unsent/2026-03-05-1.eml and filed in the Sent folder at the next sync.',
      'Run qel sync to file it now.', 'Nothing was lost.', 'The last line of the warning.'];
    await openInShell(page, url, { accounts: [WORK], senders: { INBOX: ALICE }, defaultSenders: { INBOX: [] },
      details: { 2002: detail(2002, 'Budget', 'alice@x.example', 'Numbers.') },
      answers: { reply_email: { message: 'Email sent successfully to alice@x.example.', warning: [note, ...lines].join('\n') } } });
    await openReply(page);
    await page.getByTestId('reply-text').press('Control+Enter');
    await page.getByRole('button', { name: 'Send Reply' }).click();
    const shown = page.getByTestId('toast').filter({ hasText: 'Reply sent to' }).getByTestId('toast-detail');
    await shown.waitFor();
    const text = await shown.textContent();
    assert.ok(!text.includes('[offline]') && !text.includes('Displaying cached'), text);
    assert.ok(text.endsWith('The last line of the warning.'), text);
    // Every line is drawn: nothing is scrolled away or cut at the bottom of the window.
    const fits = await shown.evaluate((el) => el.scrollHeight <= el.clientHeight + 1 && el.getBoundingClientRect().bottom <= innerHeight);
    assert.ok(fits, 'the warning is cut');
  },

  async 'replying shows no toast over the composer and no message number'({ page, url }) {
    await openInShell(page, url, { accounts: [WORK], senders: { INBOX: ALICE }, defaultSenders: { INBOX: [] },
      details: { 2002: detail(2002, 'Budget', 'alice@x.example', 'Numbers.') } });
    await openReply(page);
    await page.waitForTimeout(300);
    const texts = await page.getByTestId('toast').allTextContents();
    assert.deepEqual(texts.filter((t) => /Targeting|#2002/.test(t)), []);
    for (const name of ['Send', 'Discard']) {
      const button = page.getByTestId('composer').getByRole('button', { name, exact: true });
      const covered = await button.evaluate((el) => {
        const r = el.getBoundingClientRect();
        return !el.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
      });
      assert.equal(covered, false, `"${name}" is covered`);
    }
  },

  async 'at 1280x800 the reply header keeps "Reply All" on one line and the sender whole, also beside "Draft saved"'({ page, url }) {
    await page.setViewportSize({ width: 1280, height: 800 });
    const who = [sender('Alexandra Montgomery', 'alexandra.montgomery@longer-company-name.example', [[2002, 5, 'Budget for the next quarter and beyond']])];
    await openInShell(page, url, { accounts: [{ ...WORK, email: 'someone.with.a.long.address@work-example-company.example' }],
      senders: { INBOX: who }, defaultSenders: { INBOX: [] },
      details: { 2002: detail(2002, 'Budget for the next quarter and beyond', 'alexandra.montgomery@longer-company-name.example', 'Numbers.') } });
    await openReply(page);
    const composer = page.getByTestId('composer');
    const [reply, all] = await Promise.all(['Reply', 'Reply All'].map((name) => box(composer.getByRole('button', { name, exact: true }))));
    assert.equal(Math.round(all.height), Math.round(reply.height), '"Reply All" wraps inside its pill');
    const cut = () => composer.getByTestId('reply-target').locator('.ellipsis').evaluate((el) => el.scrollWidth > el.clientWidth);
    assert.equal(await cut(), false, 'the sender is cut');
    // "Draft saved" joins the row once the text is kept: the sender stays whole beside it.
    await composer.getByText('Draft saved').waitFor();
    assert.equal(await cut(), false, 'the sender is cut beside "Draft saved"');
  },

  async 'a manual sync that fails takes its "Syncing" toast away; a refused login takes the new password and syncs again'({ page, url }) {
    const refused = 'Error: IMAP login failed: [AUTHENTICATIONFAILED] Authentication failed.';
    await openInShell(page, url, { accounts: [WORK], senders: { INBOX: ALICE }, defaultSenders: { INBOX: [] },
      reject: { sync_mailbox: { error: refused, kind: 'login_refused' } }, hold: ['sync_mailbox:INBOX'],
      answers: { set_account_password: { success: true, message: 'Password of "work" updated', status: 'updated' } } });
    await release(page, 'sync_mailbox:INBOX');
    await page.locator('.pill-err', { hasText: 'Sync error' }).waitFor();
    await page.getByRole('button', { name: 'Sync active folder' }).click();
    const syncing = page.getByTestId('toast').filter({ hasText: 'Syncing INBOX...' });
    await syncing.waitFor();
    await release(page, 'sync_mailbox:INBOX');
    await page.locator('.pill-err', { hasText: 'Sync error' }).waitFor();
    await syncing.waitFor({ state: 'detached', timeout: 2000 });
    assert.equal(await page.locator('.pill-err').textContent(), 'Sync error');
    // The new password is typed in the window, never shown, and handed to qel; a sync follows.
    const field = page.getByTestId('new-password');
    assert.equal(await field.getAttribute('type'), 'password');
    await field.fill('n3w secret');
    const before = (await calls(page)).filter((c) => c.command === 'sync_mailbox').length;
    await page.getByTestId('password-hint').getByRole('button', { name: 'Save and sync' }).click();
    await page.getByTestId('toast').filter({ hasText: 'New password stored for work' }).waitFor();
    await page.waitForFunction((n) => window.__calls.filter((c) => c.command === 'sync_mailbox').length > n, before);
    const stored = (await calls(page)).filter((c) => c.command === 'set_account_password');
    assert.deepEqual(stored.map((c) => c.args), [{ accountName: 'work', password: 'n3w secret' }]);
    assert.ok(!(await page.evaluate(() => (window.__logs || []).join('\n'))).includes('n3w'));
    // Any other failure shows no such hint.
    const p = await page.context().newPage();
    await openInShell(p, url, { accounts: [WORK], senders: { INBOX: ALICE }, defaultSenders: { INBOX: [] },
      reject: { sync_mailbox: 'Error: Network I/O Error: connection refused' } });
    await p.getByTestId('sync-error').waitFor();
    assert.equal(await p.getByTestId('password-hint').count(), 0);
    await p.close();
  },

  async 'the wizard: an address already added offers the password command; a refusal reads one server a line, fields in view'({ page, url }) {
    await page.setViewportSize({ width: 1280, height: 600 });
    const refusal = 'Pre-flight verification failed for one or more services.\nIMAP: NO Response: [AUTHENTICATIONFAILED] Authentication failed.'
      + '\n\nPossible Causes & Troubleshooting:\n  - Incorrect Credentials: check them.\n  - 2-Factor Authentication (2FA): use an App Password.'
      + '\n  - Basic/Legacy Authentication: enable IMAP access.\nSMTP: SMTP connection error: 535 5.7.8 Error: authentication failed'
      + '\nTroubleshooting: Check that your username/password are correct.';
    await openInShell(page, url, { accounts: [WORK], senders: { INBOX: ALICE }, defaultSenders: { INBOX: [] },
      answers: { add_account: { success: false, message: refusal, status: 'failed', account: null } } });
    await page.locator('[data-menu-trigger=account]').click();
    await page.getByText('Add Account...').click();
    const wizard = page.getByRole('dialog', { name: 'Account wizard' });
    await page.getByTestId('wizard-email').fill('Me@Work.example');
    assert.equal(await wizard.getByTestId('password-command').textContent(), 'qel account edit work --password-stdin');
    await page.getByTestId('wizard-email').fill('me@other.example');
    await page.getByTestId('wizard-password').fill('wrong');
    await wizard.getByRole('button', { name: 'Connect Account' }).click();
    const error = wizard.locator('.error-box');
    await error.waitFor();
    const text = await error.innerText();
    assert.ok(!text.includes('.:'), text);
    assert.match(text, /services\.\nIMAP: NO Response/);
    for (const field of [page.getByTestId('wizard-email'), page.getByTestId('wizard-password')]) {
      const b = await box(field);
      const visible = await field.evaluate((el) => {
        const r = el.getBoundingClientRect();
        return el === document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      });
      assert.ok(b.y >= 0 && b.y + b.height <= 600 && visible, 'a field the user filled in is out of view');
    }
  },

  async 'the account button keeps the account name while its menu is open'({ page, url }) {
    const bob = { name: 'bob', email: 'bob.builder@construction-company.example', default: true };
    await openInShell(page, url, { accounts: [bob, WORK], senders: { INBOX: ALICE }, defaultSenders: { INBOX: [] } });
    await page.locator('[data-menu-trigger=account]').click();
    await page.getByRole('menu').waitFor();
    const name = page.locator('[data-menu-trigger=account] > span').first();
    const [scroll, client] = await name.evaluate((e) => [e.scrollWidth, e.clientWidth]);
    assert.ok(scroll <= client, `the name is cut to ${client} of ${scroll} px`);
  },

  // qel's outcomes cross as kinds: the page decides on them and shows qel's words as they are.
  async 'a search qel answered from its cache says so, with the reason the server was not searched'({ page, url }) {
    const hits = Array.from({ length: 20 }, (_, i) => ({ uid: 100 + i, subject: `Invoice ${i}`, sender: 'Alice', sender_email: 'alice@x.example',
      timestamp: 1_700_000_000 - i * 60, read: true, starred: false, folder: 'INBOX', is_newsletter: false }));
    const why = 'Connection refused by imap.work.example:993.';
    await openInShell(page, url, { accounts: [WORK], senders: { INBOX: ALICE }, defaultSenders: { INBOX: [] },
      answers: { search_mailbox: { emails: hits, source: 'cache', fallback: { kind: 'connection_lost', error: why } } } });
    await page.getByRole('button', { name: 'Search senders' }).click();
    await page.getByPlaceholder('Search senders...').fill('budget');
    await page.getByRole('button', { name: /Search mail server for/ }).click();
    const summary = page.getByTestId('search-summary');
    await summary.waitFor();
    const text = await summary.innerText();
    assert.equal(text.includes('from the mail server'), false, text);
    assert.match(text, /^20 matches from the mail kept on this computer: the mail server was not searched\./);
    assert.equal(await summary.getByTestId('search-fallback').textContent(), why);
  },

  async 'a Sent copy the server refuses to file is told once over several syncs, in qel\'s words'({ page, url }) {
    const notice = (t) => `Could not file the kept sent message /home/me/.local/share/qel/sent_1.eml in the Sent folder (NO [OVERQUOTA] Quota exceeded at 17:0${t}:12); it stays for the next sync.`;
    const answer = (t) => ({ account: 'work', folders: [{ folder: 'INBOX', new_headers: 0, flags_updated: 0, bodies_downloaded: 0 }],
      total_new_headers: 0, total_flags_updated: 0, total_bodies_downloaded: 0, duration_ms: 1, notices: [notice(t)], notice_kinds: ['sent_copy_unfiled'] });
    await openInShell(page, url, { accounts: [WORK], senders: { INBOX: ALICE }, defaultSenders: { INBOX: [] }, answers: { sync_mailbox: answer(1) } });
    const warnings = page.getByTestId('toast').filter({ hasText: 'Could not file the kept sent message' });
    await warnings.first().waitFor();
    for (const t of [2, 3, 4]) {
      await page.evaluate((a) => window.__setAnswer('sync_mailbox', a), answer(t));
      const before = (await calls(page)).filter((c) => c.command === 'sync_mailbox').length;
      await page.getByRole('button', { name: 'Sync active folder' }).click();
      await page.waitForFunction((n) => window.__calls.filter((c) => c.command === 'sync_mailbox').length > n, before);
      await page.getByTestId('toast').filter({ hasText: 'Synced INBOX' }).first().waitFor();
    }
    assert.equal(await warnings.count(), 1);
    assert.equal(await warnings.getAttribute('data-kind'), 'sent_copy_unfiled');
    assert.equal(await warnings.locator('.toast-message').innerText(), notice(1));
  },

  async 'a reply that fails to send says the send\'s cause'({ page, url }) {
    const cause = 'The SMTP server refused the message: 554 5.7.1 Relay access denied.';
    await openInShell(page, url, { accounts: [WORK], senders: { INBOX: ALICE }, defaultSenders: { INBOX: [] },
      details: { 2002: detail(2002, 'Budget', 'alice@x.example', 'Numbers.') },
      reject: { reply_email: { error: cause, kind: 'send_refused', account: 'work' } } });
    await openReply(page);
    await page.getByTestId('reply-text').press('Control+Enter');
    await page.getByRole('button', { name: 'Send Reply' }).click();
    const toast = page.getByTestId('toast').filter({ hasText: 'SMTP server refused' });
    await toast.waitFor();
    assert.equal(await toast.locator('.toast-message').innerText(), cause);
  },

  async 'a new password the server refuses says the login was refused'({ page, url }) {
    const refused = 'Login refused by imap.work.example (IMAP) and smtp.work.example (SMTP): the password is not right.';
    await openInShell(page, url, { accounts: [WORK], senders: { INBOX: ALICE }, defaultSenders: { INBOX: [] },
      reject: { sync_mailbox: { error: refused, kind: 'login_refused', account: 'work' } },
      answers: { set_account_password: { success: false, message: refused, status: 'failed', kind: 'login_refused' } } });
    await page.getByTestId('new-password').fill('still wrong');
    await page.getByTestId('password-hint').getByRole('button', { name: 'Save and sync' }).click();
    const error = page.getByTestId('password-error');
    await error.waitFor();
    assert.equal(await error.textContent(), `The mail server refused this password; it was not stored. ${refused}`);
  },
};
