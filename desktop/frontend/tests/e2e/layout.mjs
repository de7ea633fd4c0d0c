// Layout and wording: nothing overlaps or wraps where it should not, the wizard's buttons stay
// reachable, the delete dialog says where the message goes, errors show their text only.
import assert from 'node:assert/strict';
import { detail, openInShell, sender } from './fake-shell.mjs';

async function openPreview(page, url, settings = {}) {
  await page.goto(url);
  await page.evaluate((s) => {
    localStorage.clear();
    localStorage.setItem('nuvra_onboarding_dismissed', 'true');
    for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
  }, settings);
  await page.reload();
  await page.getByTestId('sender-card').first().waitFor();
}

const box = (locator) => locator.boundingBox();

export const tests = {
  async 'log lines: correspondents, subjects, search words and draft texts appear by their length only'({ page, url }) {
    const subject = 'Merger plans for Zanzibar';
    await openInShell(page, url, { accounts: [{ name: 'work', email: 'me@work.example', default: true }],
      senders: { INBOX: [sender('Alice', 'alice@x.example', [[1, 5, subject]])] }, defaultSenders: { INBOX: [] },
      details: { 1: detail(1, subject, 'alice@x.example', 'Secret body text') } });
    await page.getByTestId('email-card').first().waitFor();
    await page.getByTestId('email-card').first().getByRole('button', { name: 'Forward', exact: true }).click();
    await page.getByRole('dialog', { name: /Forward/ }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Search senders' }).click();
    await page.getByPlaceholder('Search senders...').fill('quokkaword');
    await page.getByPlaceholder('Search senders...').press('Enter');
    await page.keyboard.press('Control+n');
    const dialog = page.getByRole('dialog', { name: 'New Message' });
    await dialog.waitFor();
    await page.getByTestId('compose-subject').fill('Pelican subject');
    await page.getByTestId('compose-body').fill('Pelican body words');
    await page.waitForFunction(() => (window.__logs || []).some((l) => l.startsWith('Saved compose draft')));
    await page.waitForFunction(() => (window.__logs || []).some((l) => l.includes('qel search')));
    await page.waitForFunction(() => (window.__logs || []).some((l) => l.includes('Layout ready for')));
    const logs = (await page.evaluate(() => window.__logs)).join('\n');
    for (const secret of ['Alice', 'alice@', 'Merger', 'Zanzibar', 'quokka', 'Pelican', '***']) assert.equal(logs.includes(secret), false, secret);
    assert.ok(logs.includes('Selected sender <5 chars>'), logs);
    assert.ok(logs.includes(`subject: <${subject.length} chars>`), logs);
  },

  async 'a sync failure shows its one-line cause under the status until dismissed, not a raw toast'({ page, url }) {
    const raw = ['Error: IMAP login failed: [AUTHENTICATIONFAILED] Authentication failed.', '', 'Hints:',
      ...Array.from({ length: 9 }, (_, i) => `  - hint ${i + 1}`)].join('\n');
    await openInShell(page, url, { accounts: [{ name: 'work', email: 'me@work.example', default: true }],
      senders: { INBOX: [sender('Alice', 'alice@x.example', [[1, 5, 'Hello']])] }, defaultSenders: { INBOX: [] },
      reject: { sync_mailbox: raw } });
    const line = page.getByTestId('sync-error');
    await line.waitFor();
    assert.equal(await line.locator('.sync-error-text').innerText(), 'IMAP login failed: [AUTHENTICATIONFAILED] Authentication failed.');
    assert.equal((await line.innerText()).includes('hint'), false);
    assert.equal(await page.locator('.pill-err').innerText(), 'Sync error');
    // A manual sync that fails the same way: still the one line, no toast with the raw text.
    await page.getByRole('button', { name: 'Sync active folder' }).click();
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'sync_mailbox').length >= 2);
    await page.waitForTimeout(300);
    assert.equal(await page.getByTestId('toast').filter({ hasText: 'Hints' }).count(), 0);
    assert.equal(await line.count(), 1);
    await line.getByRole('button', { name: 'Dismiss' }).click();
    assert.equal(await line.count(), 0);
  },

  async 'spacious density: a long organization gives way to the sender name'({ page, url }) {
    await page.setViewportSize({ width: 1000, height: 700 });
    const name = 'Margaret Lee';
    await openInShell(page, url, { accounts: [{ name: 'work', email: 'me@work.example', default: true }],
      senders: { INBOX: [sender(name, 'news@marketing-department.international-newsletters.example.com', [[1, 5, 'Hello']])] },
      defaultSenders: { INBOX: [] } });
    await page.evaluate(() => localStorage.setItem('nuvra_sender_density', 'spacious'));
    await page.reload();
    const shown = page.locator('[data-testid=sender-card] .sc-name');
    await shown.waitFor();
    const [scroll, client] = await shown.evaluate((e) => [e.scrollWidth, e.clientWidth]);
    assert.ok(scroll <= client, `the name is cut to ${client} of ${scroll} px`);
  },

  async 'images: explicit width and height attributes are kept, others keep their own shape'({ page, url }) {
    // A 1 by 1 pixel PNG.
    const dot = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
    const html = `<p><img id="sized" src="${dot}" width="400" height="40"><img id="wide" src="${dot}" width="300"><img id="huge" src="${dot}" width="8000" height="800"></p>`;
    await openInShell(page, url, { accounts: [{ name: 'work', email: 'me@work.example', default: true }],
      senders: { INBOX: [sender('Alice', 'alice@x.example', [[1, 5, 'Pixels']])] }, defaultSenders: { INBOX: [] },
      details: { 1: detail(1, 'Pixels', 'alice@x.example', html) } });
    await page.getByTestId('email-card').first().locator('.ec-head').click();
    const frame = page.frameLocator('iframe[title="Email content"]');
    const size = (id) => frame.locator(`#${id}`).evaluate((img) => img.decode().then(() => [img.width, img.height]));
    assert.deepEqual(await size('sized'), [400, 40]);
    assert.deepEqual(await size('wide'), [300, 300]);
    // Wider than the frame: narrowed to it, in the shape given.
    const [w, h] = await size('huge');
    assert.ok(w < 8000 && Math.abs(h - w / 10) <= 1, `${w} by ${h}`);
  },

  async 'omnibar: the account address, the folder pill and the magnifier do not overlap; "1 msg" stays on one line'({ page, url }) {
    await openPreview(page, url, { nuvra_sender_density: 'spacious' });
    const lines = await page.locator('[data-testid=sender-card] .sc-row .muted.small').evaluateAll((els) =>
      els.map((e) => [e.textContent, e.getClientRects().length, Math.round(e.getBoundingClientRect().height)]));
    assert.ok(lines.length > 0);
    const lineHeight = lines[0][2];
    for (const [text, , height] of lines) assert.equal(height, lineHeight, `"${text}" wraps`);
    assert.ok(lines.some(([t]) => t === '1 msg'));
    const folder = page.locator('[data-menu-trigger=folder]');
    await page.locator('[data-menu-trigger=account]').click();
    const account = await box(page.locator('[data-menu-trigger=account]'));
    assert.ok(account.x + account.width <= (await box(folder)).x, 'the account trigger runs under the folder button');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Search senders' }).click();
    const magnifier = await box(page.locator('.search-box svg').first());
    const pill = await box(folder);
    assert.ok(pill.x + pill.width <= magnifier.x, 'the magnifier sits under the folder pill');
  },

  async 'wizard: the provider badge fits its text and the buttons stay in view with advanced settings open'({ page, url }) {
    await page.setViewportSize({ width: 1280, height: 600 });
    await openPreview(page, url);
    await page.locator('[data-menu-trigger=account]').click();
    await page.getByText('Add Account...').click();
    const wizard = page.getByRole('dialog', { name: 'Account wizard' });
    await page.getByTestId('wizard-email').fill('jane@gmail.com');
    const badge = await box(wizard.locator('label .badge'));
    const field = await box(page.getByTestId('wizard-email'));
    assert.ok(badge.width < field.width / 3, `badge is ${badge.width} px wide`);
    await wizard.getByRole('button', { name: 'Advanced Server Settings' }).click();
    await wizard.getByPlaceholder('587').waitFor();
    for (const name of ['Connect Account', 'Cancel']) {
      const button = wizard.getByRole('button', { name, exact: true });
      const b = await box(button);
      assert.ok(b.y >= 0 && b.y + b.height <= 600, `"${name}" is outside the window`);
      const hit = await button.evaluate((el) => {
        const r = el.getBoundingClientRect();
        return el.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
      });
      assert.equal(hit, true, `"${name}" is covered`);
    }
    // The fields scroll inside the dialog.
    await wizard.getByPlaceholder('587').scrollIntoViewIfNeeded();
    const port = await box(wizard.getByPlaceholder('587'));
    assert.ok(port.y + port.height <= 600);
  },

  async 'the delete dialog says whether the message goes to Trash'({ page, url }) {
    const WORK = { name: 'work', email: 'me@work.example', default: true };
    const list = [sender('Alice', 'alice@x.example', [[131, 5, 'Quarterly numbers']])];
    const cases = [
      [['INBOX', 'Trash'], 'INBOX', /moved to Trash/],
      [['INBOX', 'Deleted Items'], 'INBOX', /moved to Deleted Items/],
      [['INBOX', 'Trash'], 'Trash', /permanently delete/],
      [['INBOX', 'Archive'], 'INBOX', /permanently delete/],
    ];
    for (const [folders, folder, text] of cases) {
      const p = await page.context().newPage();
      await openInShell(p, url, { accounts: [WORK], folders, senders: { [folder]: list }, defaultSenders: { INBOX: list } });
      if (folder !== 'INBOX') {
        await p.locator('[data-menu-trigger=folder]').click();
        await p.getByRole('menuitem', { name: folder }).click();
      }
      await p.getByTestId('email-card').first().locator('[aria-label=Delete]').click();
      const dialog = p.getByRole('dialog', { name: 'Delete Email' });
      assert.match(await dialog.textContent(), text, `${folders} / ${folder}`);
      if (/Trash|Deleted/.test(String(text))) assert.doesNotMatch(await dialog.textContent(), /cannot be undone/);
      await p.close();
    }
  },

  async 'a failed send shows the error text, not the command line'({ page, url }) {
    const WORK = { name: 'work', email: 'me@work.example', default: true };
    const command = 'qel -a work send -t friend@example.com -s Plans -b secret plans failed: here -y';
    await openInShell(page, url, { accounts: [WORK], senders: { INBOX: [] }, defaultSenders: { INBOX: [] },
      reject: { send_email: `${command} failed: Error: SMTP server refused the connection` } });
    await page.getByText('Folder "INBOX" is empty.').waitFor();
    await page.evaluate((c) => window.__emit('qel-telemetry', { command: c, duration_ms: 12, success: false,
      timestamp: '2026-03-05 14:07:09', stage: 'failed', call_type: 'SYNC' }), command);
    await page.keyboard.press('Control+n');
    await page.getByTestId('compose-to').fill('friend@example.com');
    await page.getByTestId('compose-subject').fill('Plans');
    await page.getByTestId('compose-body').fill('secret plans failed: here');
    await page.getByRole('dialog', { name: 'New Message' }).getByRole('button', { name: 'Send' }).click();
    await page.getByRole('button', { name: 'Send Message' }).click();
    const alert = page.getByRole('dialog', { name: 'New Message' }).getByRole('alert');
    await alert.waitFor();
    assert.equal(await alert.textContent(), 'Error: SMTP server refused the connection');
  },

  async 'discarding a reply or a new message removes its stored text'({ page, url }) {
    await openPreview(page, url);
    const stored = () => page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('nuvra_draft:') || k.startsWith('nuvra_compose_draft:')));
    await page.locator('[data-testid=sender-card]', { hasText: 'Acme Support' }).click();
    await page.getByTestId('email-card').first().locator('[aria-label=Reply]').click();
    await page.getByTestId('reply-text').fill('A reply I will not send');
    await page.waitForFunction(() => Object.keys(localStorage).some((k) => k.startsWith('nuvra_draft:')));
    await page.getByTestId('composer').getByRole('button', { name: 'Discard' }).click();
    assert.deepEqual(await stored(), []);
    await page.keyboard.press('Control+n');
    await page.getByTestId('compose-body').fill('A message I will not send');
    await page.waitForFunction(() => Object.keys(localStorage).some((k) => k.startsWith('nuvra_compose_draft:')));
    await page.getByRole('dialog', { name: 'New Message' }).getByRole('button', { name: 'Discard' }).click();
    assert.deepEqual(await stored(), []);
  },
};
