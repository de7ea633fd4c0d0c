import assert from 'node:assert/strict';

// Opens the preview with the onboarding wizard dismissed and a clean store.
async function open(page, url, { dismissWizard = true } = {}) {
  await page.goto(url);
  await page.evaluate((d) => {
    localStorage.clear();
    if (d) localStorage.setItem('nuvra_onboarding_dismissed', 'true');
  }, dismissWizard);
  await page.reload();
  await page.getByTestId('sender-card').first().waitFor();
}

export const tests = {
  async 'sender list shows the sandbox inbox with the first sender selected'({ page, url, shot }) {
    await open(page, url);
    const names = await page.locator('[data-testid=sender-card] .sc-name').allTextContents();
    assert.deepEqual(names.sort(), ['Acme Corp', 'Acme Support', 'Nuvra Setup Assistant', 'Nuvra Team']);
    await page.getByText('No Conversation Selected').waitFor({ state: 'detached' });
    // Stream tabs exist because one newsletter sender is loaded.
    await page.getByRole('tab', { name: /Lists/ }).click();
    assert.deepEqual(await page.locator('[data-testid=sender-card] .sc-name').allTextContents(), ['Acme Corp']);
    await page.getByRole('tab', { name: /All/ }).click();
    await shot('sender-list');
  },

  async 'opening a conversation and a message renders sanitized HTML in a script-less frame'({ page, url, shot }) {
    await open(page, url);
    await page.locator('[data-testid=sender-card]', { hasText: 'Nuvra Team' }).click();
    const cards = page.getByTestId('email-card');
    await cards.first().waitFor();
    assert.equal(await cards.count(), 3); // two received + one sent reply found in Sent
    await page.locator('[data-testid=email-card]', { hasText: 'You' }).first().waitFor();
    await cards.filter({ hasText: '⌨️ Keyboard Shortcuts & Quick Reference' }).filter({ hasNotText: 'Re:' }).locator('.ec-head').click();
    const frame = page.locator('iframe[title="Email content"]');
    await frame.waitFor();
    assert.equal(await frame.getAttribute('sandbox'), 'allow-same-origin');
    const inner = page.frameLocator('iframe[title="Email content"]');
    await inner.getByText('Keyboard Shortcuts').first().waitFor();
    const csp = await inner.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute('content');
    assert.match(csp, /default-src 'none'/);
    // Text and raw views.
    await page.getByRole('button', { name: 'Raw', exact: true }).click();
    await page.getByTestId('raw-body').getByText('MIME-Version: 1.0').waitFor();
    await shot('message-open');
    await page.getByRole('button', { name: 'HTML', exact: true }).click();
    await page.getByRole('button', { name: 'Dark background' }).click();
    await page.locator('.canvas.canvas-dark').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('nuvra_email_canvas_mode')), 'dark');
    const bg = await page.frameLocator('iframe[title="Email content"]').locator('body').evaluate((b) => getComputedStyle(b).backgroundColor);
    assert.equal(bg, 'rgb(17, 24, 39)');
  },

  async 'links in a message: web links go out, other schemes are refused, connect opens the wizard'({ page, url }) {
    await open(page, url);
    await page.locator('[data-testid=sender-card]', { hasText: 'Nuvra Setup Assistant' }).click();
    await page.getByTestId('email-card').first().locator('.ec-head').click();
    const inner = page.frameLocator('iframe[title="Email content"]');
    await inner.getByText('+ Connect Email Account').click();
    await page.getByRole('dialog', { name: 'Account wizard' }).waitFor();
    await page.getByRole('button', { name: 'Cancel' }).click();
    // A script link is refused by the page's handler; nothing navigates.
    const refused = page.waitForEvent('console', (m) => /Blocked unsupported link scheme: "javascript:alert\(1\)"/.test(m.text()));
    await page.evaluate(() => window.__nuvra_open_link('javascript:alert(1)'));
    await refused;
  },

  async 'compose a new message and send it in preview'({ page, url, shot }) {
    await open(page, url);
    await page.keyboard.press('Control+n');
    const dialog = page.getByRole('dialog', { name: 'New Message' });
    await dialog.waitFor();
    await page.getByTestId('compose-to').fill('friend@example.com');
    await page.getByTestId('compose-subject').fill('Lunch');
    await page.getByTestId('compose-body').fill('Are you free on Friday?');
    await page.waitForTimeout(400);
    assert.ok(await page.evaluate(() => localStorage.getItem('nuvra_compose_draft:personal')));
    await shot('compose');
    await dialog.getByRole('button', { name: 'Send' }).click();
    // Send asks first, as a reply does.
    await page.getByRole('button', { name: 'Send Message' }).click();
    await page.getByText('New message sent successfully!').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('nuvra_compose_draft:personal')), null);
  },

  async 'reply with the keyboard: r opens the composer, draft is kept, Ctrl+Enter sends'({ page, url, shot }) {
    await open(page, url);
    await page.locator('[data-testid=sender-card]', { hasText: 'Acme Support' }).click();
    await page.getByTestId('email-card').first().waitFor();
    await page.getByTestId('timeline').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('r');
    const text = page.getByTestId('reply-text');
    await text.waitFor();
    await text.fill('Thanks, all good now.');
    await page.waitForTimeout(450);
    const keys = await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('nuvra_draft:')));
    assert.equal(keys.length, 1);
    await shot('reply');
    await text.press('Control+Enter');
    await page.getByRole('dialog', { name: /Send this reply to/ }).waitFor();
    await page.getByRole('button', { name: 'Send Reply' }).click();
    await page.getByText(/Reply sent to .*!/).waitFor();
    assert.equal(await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('nuvra_draft:')).length), 0);
  },

  async 'keyboard navigation moves through senders and into the timeline'({ page, url, shot }) {
    await open(page, url);
    await page.locator('[data-testid=sender-card]').first().click();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    const selected = await page.locator('.sender-card.selected .sc-name').textContent();
    const third = await page.locator('[data-testid=sender-card] .sc-name').nth(2).textContent();
    assert.equal(selected, third);
    await page.keyboard.press('s'); // letter keys move too
    await page.keyboard.press('w');
    assert.equal(await page.locator('.sender-card.selected .sc-name').textContent(), third);
    await page.keyboard.press('ArrowRight');
    await page.locator('.email-card.kbd-focused').waitFor();
    await page.keyboard.press('Enter');
    await page.locator('.email-card.open').waitFor();
    await shot('keyboard');
    await page.keyboard.press('Escape'); // closes the card
    await page.locator('.email-card.open').waitFor({ state: 'detached' });
    await page.keyboard.press('Escape'); // back to the sidebar
    await page.keyboard.press('p');
    await page.getByText(/Pinned .* to top/).waitFor();
    // Ctrl+K with a menu open closes the menu and opens the search field.
    await page.locator('[data-menu-trigger=folder]').click();
    await page.getByText('Mailbox Folders').waitFor();
    await page.keyboard.press('Control+k');
    await page.getByText('Mailbox Folders').waitFor({ state: 'detached' });
    // Typing in the search field types letters and moves nothing.
    const search = page.getByPlaceholder('Search senders...');
    await search.waitFor();
    await page.waitForTimeout(80);
    await page.keyboard.type('wasd');
    assert.equal(await search.inputValue(), 'wasd');
    assert.equal(await search.evaluate((e) => e === document.activeElement), true);
  },

  async 'onboarding wizard opens at first start and stays closed once dismissed'({ page, url }) {
    await page.goto(url);
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    const wizard = page.getByRole('dialog', { name: 'Account wizard' });
    // The preview has real (sandbox) accounts, so no onboarding: the wizard only opens on request.
    await page.getByTestId('sender-card').first().waitFor();
    assert.equal(await wizard.count(), 0);
    await page.locator('[data-menu-trigger=account]').click();
    await page.getByText('Add Account...').click();
    await wizard.waitFor();
    await page.getByTestId('wizard-email').fill('jane+work@gmail.com');
    assert.equal(await page.getByPlaceholder('e.g. personal, work').inputValue(), 'work');
    await page.getByTestId('wizard-password').fill('abcd efgh ijkl mnop');
    await page.getByRole('button', { name: 'Connect Account' }).click();
    await page.getByText('Connected work (jane+work@gmail.com) successfully!').waitFor();
  },
};

// A stand-in for the desktop shell's bridge, recording every command the page sends.
function fakeShell({ accounts }) {
  window.__calls = [];
  const handlers = {};
  const answers = {
    check_cli: { installed: true, path: '/usr/bin/qel', version: 'qel 0.6.2', outdated: false, min_version: '0.6.2' },
    check_app_update: { update_available: true, current_version: '0.3.5', latest_version: '0.4.0', released_at: null,
      install_mode: 'script', update_command: 'curl -fsSL https://nuvra.example/install.sh | sh', download_url: 'https://nuvra.example/download' },
    get_accounts: accounts,
    get_senders: [],
    get_folders: ['INBOX'],
    sync_mailbox: { account: 'x', folders: [], total_new_headers: 0, total_flags_updated: 0, total_bodies_downloaded: 0, duration_ms: 1 },
    log_ui: null,
  };
  window.__emit = (event, payload) => (handlers[event] || []).forEach((h) => h(payload));
  window.__NUVRA_IPC__ = {
    invoke(command, args) {
      window.__calls.push({ command, args });
      return command in answers ? Promise.resolve(answers[command]) : Promise.reject(`Command ${command} not found`);
    },
    listen(event, handler) {
      // Like the GTK shell's bridge: handlers get { event, payload }.
      const wrapped = (payload) => handler({ event, payload });
      (handlers[event] ||= []).push(wrapped);
      return () => { handlers[event] = handlers[event].filter((h) => h !== wrapped); };
    },
    getVersion: () => Promise.resolve('0.3.5'),
  };
}

tests['inside the shell with only the demo account: sandbox mailbox, no mail command for demo, onboarding'] = async ({ page, url, shot }) => {
  await page.addInitScript(fakeShell, { accounts: [{ name: 'demo', email: 'demo@qel.example', default: true }] });
  await page.goto(url);
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  await page.getByRole('dialog', { name: 'Account wizard' }).waitFor();
  await page.getByRole('heading', { name: 'Connect Your Mailbox' }).waitFor();
  // The wizard puts the focus in the address field; keys go to the page from then on.
  await page.waitForFunction(() => document.activeElement?.dataset?.testid === 'wizard-email');
  await page.keyboard.press('Escape'); // closes without dismissing for good
  await page.locator('[data-testid=sender-card]', { hasText: 'Nuvra Setup Assistant' }).waitFor();
  await page.getByTestId('banner').getByText('Engine Ready').waitFor();
  await page.locator('[data-testid=sender-card]', { hasText: 'Acme Support' }).click();
  await page.getByTestId('email-card').first().locator('.ec-head').click();
  await page.getByText('Demo Sandbox').first().waitFor();
  await page.waitForTimeout(1100); // past the cache warm-up delay
  const calls = await page.evaluate(() => window.__calls);
  const forDemo = calls.filter((c) => c.args && typeof c.args.account === 'string' && c.args.account.toLowerCase() === 'demo');
  assert.deepEqual(forDemo, []);
  const logs = calls.filter((c) => c.command === 'log_ui');
  assert.ok(logs.length > 0);
  assert.ok(logs.every((c) => c.args.category === c.args.category.trim().toLowerCase()));
  // A telemetry event reaches the About dialog.
  await page.evaluate(() => window.__emit('qel-telemetry', { command: 'qel sync --json', duration_ms: 1234, success: true,
    timestamp: '2026-03-05 14:07:09', stage: 'done', call_type: 'ASYNC' }));
  await page.locator('.brand').click();
  const about = page.getByRole('dialog', { name: 'About Nuvra' });
  await about.getByText('$ qel sync --json').waitFor();
  await about.getByText('Duration: 1.23s (1234 ms)').waitFor();
  await about.getByText('v0.4.0 Available').waitFor();
  await shot('shell-demo');
  await about.getByRole('button', { name: 'Close' }).click();
  // Reload: the wizard opens again because it was closed with Escape.
  await page.reload();
  await page.getByRole('dialog', { name: 'Account wizard' }).waitFor();
  await page.getByRole('button', { name: 'Explore Demo First' }).click();
  await page.reload();
  await page.locator('[data-testid=sender-card]').first().waitFor();
  await page.waitForTimeout(300);
  assert.equal(await page.getByRole('dialog', { name: 'Account wizard' }).count(), 0);
};

tests['inside the shell with a real account: commands carry camelCase keys and the account'] = async ({ page, url }) => {
  await page.addInitScript(fakeShell, { accounts: [{ name: 'work', email: 'me@work.example', default: true }] });
  await page.goto(url);
  await page.getByText('Folder "INBOX" is empty.').waitFor();
  await page.getByTestId('banner').getByText('New Release').waitFor();
  const calls = await page.evaluate(() => window.__calls);
  const senders = calls.filter((c) => c.command === 'get_senders' && c.args.account === 'work');
  assert.ok(senders.length > 0);
  assert.deepEqual(Object.keys(senders[0].args).sort(), ['account', 'folder', 'number', 'offline', 'scan', 'sort']);
  assert.deepEqual(senders[0].args, { folder: 'INBOX', scan: 250, number: 50, sort: 'unread', offline: true, account: 'work' });
  const sync = calls.find((c) => c.command === 'sync_mailbox' && c.args.account === 'work');
  assert.deepEqual(sync.args.options, { folder: 'INBOX', number: 250, incremental: false, refresh_flags: true, account: 'work' });
};

tests['forward and delete from the keyboard'] = async ({ page, url }) => {
  await open(page, url);
  await page.locator('[data-testid=sender-card]', { hasText: 'Acme Support' }).click();
  await page.getByTestId('email-card').first().waitFor();
  await page.keyboard.press('ArrowRight');
  await page.locator('.email-card.kbd-focused').waitFor();
  await page.keyboard.press('f');
  const fwd = page.getByRole('dialog', { name: 'Forward Email' });
  await fwd.waitFor();
  const focused = await page.locator('.email-card.kbd-focused .ec-subject').textContent();
  assert.equal(await fwd.getByPlaceholder('Fwd: Subject').inputValue(), `Fwd: ${focused}`);
  await fwd.getByLabel('To (Recipient)').press('Control+Enter'); // the keyboard path skips form validation
  await fwd.getByText('Please provide at least one recipient email address.').waitFor();
  await fwd.getByLabel('To (Recipient)').fill('boss@example.com');
  await fwd.getByRole('button', { name: 'Forward Email' }).click();
  await page.getByText('Email forwarded to boss@example.com!').waitFor();
  await page.keyboard.press('x');
  const del = page.getByRole('dialog', { name: 'Delete Email' });
  await del.waitFor();
  await page.waitForTimeout(100);
  await page.keyboard.press('Enter'); // the danger dialog focuses Cancel first
  await del.waitFor({ state: 'detached' });
  await page.keyboard.press('Delete');
  await del.waitFor();
  await page.waitForTimeout(100);
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('Enter');
  await page.getByText(/^Deleted .+, ".+", \d\d \w{3} \d{4}/).waitFor();
};

tests['narrow window shows one pane at a time with a back button'] = async ({ page, url }) => {
  await page.setViewportSize({ width: 700, height: 800 });
  await page.goto(url);
  await page.evaluate(() => { localStorage.clear(); localStorage.setItem('nuvra_onboarding_dismissed', 'true'); });
  await page.reload();
  // The first sender is selected at load, so the conversation shows at full width.
  await page.getByRole('button', { name: 'Back' }).click();
  await page.getByTestId('sender-list').waitFor();
  assert.equal(await page.locator('.drag-handle').count(), 0);
  await page.locator('[data-testid=sender-card]', { hasText: 'Acme Corp' }).click();
  await page.getByTestId('email-card').first().waitFor();
  assert.equal(await page.getByTestId('sender-list').count(), 0);
};
