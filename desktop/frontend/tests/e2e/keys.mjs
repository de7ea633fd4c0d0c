// Keys and dialogs: a key that closes a dialog ends there, and shortcuts keep working after a
// click in a message body.
import assert from 'node:assert/strict';
import { detail, openInShell, sender } from './fake-shell.mjs';

async function openPreview(page, url) {
  await page.goto(url);
  await page.evaluate(() => { localStorage.clear(); localStorage.setItem('nuvra_onboarding_dismissed', 'true'); });
  await page.reload();
  await page.getByTestId('sender-card').first().waitFor();
}

export const tests = {
  async 'Escape on the search\'s All/Direct/Lists row closes the search, as from its field'({ page, url }) {
    await openPreview(page, url);
    await page.keyboard.press('Control+k');
    const box = page.getByPlaceholder('Search senders...');
    await box.waitFor();
    await box.fill('a');
    await page.getByRole('tab', { name: /^Direct/ }).focus();
    await page.keyboard.press('Escape');
    await box.waitFor({ state: 'detached' });
  },

  async 'the wizard says a bad port once, under its field, with the focus there'({ page, url }) {
    await openPreview(page, url);
    await page.locator('[data-menu-trigger=account]').click();
    await page.getByText('Add Account...').click();
    const wizard = page.getByRole('dialog', { name: 'Account wizard' });
    await page.getByTestId('wizard-email').fill('jane@example.org');
    await page.getByTestId('wizard-password').fill('secret');
    await wizard.getByRole('button', { name: 'Advanced Server Settings' }).click();
    await wizard.getByPlaceholder('587').fill('70000');
    await wizard.getByRole('button', { name: 'Connect Account' }).click();
    await page.waitForFunction(() => document.activeElement?.dataset.portField === 'smtp_port');
    assert.equal(await wizard.getByText('The SMTP port must be a number from 1 to 65535.').count(), 1);
  },

  async 'Ctrl+Enter in New Message asks first, as in a reply'({ page, url }) {
    await openPreview(page, url);
    await page.keyboard.press('Control+n');
    const compose = page.getByRole('dialog', { name: 'New Message' });
    await page.getByTestId('compose-to').fill('friend@example.com');
    await page.getByTestId('compose-subject').fill('Lunch');
    await page.getByTestId('compose-body').fill('Friday?');
    await page.keyboard.press('Control+Enter');
    const ask = page.getByRole('button', { name: 'Keep Editing' });
    await ask.waitFor();
    assert.equal(await page.getByText('New message sent successfully!').count(), 0);
    await ask.click();
    assert.equal(await page.getByTestId('compose-body').inputValue(), 'Friday?');
    await page.keyboard.press('Control+Enter');
    await page.getByRole('button', { name: 'Send Message' }).click();
    await page.getByText('New message sent successfully!').waitFor();
    await compose.waitFor({ state: 'detached' });
  },

  async 'Escape that closes a dialog leaves the open message card as it was'({ page, url }) {
    await openPreview(page, url);
    await page.locator('[data-testid=sender-card]', { hasText: 'Acme Support' }).click();
    await page.getByTestId('email-card').first().waitFor();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    const open = page.locator('.email-card.open');
    await open.waitFor();
    const dialogs = [
      ['Control+n', 'New Message'],
      ['f', 'Forward Email'],
      ['x', 'Delete Email'],
    ];
    for (const [key, name] of dialogs) {
      await page.keyboard.press(key);
      const dialog = page.getByRole('dialog', { name });
      await dialog.waitFor();
      // While the dialog is open no list or card key acts.
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      assert.equal(await open.count(), 1, `Escape in "${name}" closed the message card`);
    }
    // Without a dialog, Escape still closes the card.
    await page.keyboard.press('Escape');
    await open.waitFor({ state: 'detached' });
  },

  async 'shortcuts work after a click in the message body'({ page, url }) {
    await openPreview(page, url);
    await page.locator('[data-testid=sender-card]', { hasText: 'Nuvra Team' }).click();
    await page.getByTestId('email-card').filter({ hasText: '⌨️ Keyboard Shortcuts & Quick Reference' }).filter({ hasNotText: 'Re:' })
      .locator('.ec-head').click();
    const body = page.frameLocator('iframe[title="Email content"]').locator('body');
    await body.getByText('Keyboard Shortcuts').first().waitFor();
    await body.click({ position: { x: 5, y: 5 } });
    // The page takes the frame's keys in the task after the focus moved into it, as a person's
    // next key always comes after: let that task run first.
    await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
    await page.keyboard.press('Control+n');
    const compose = page.getByRole('dialog', { name: 'New Message' });
    await compose.waitFor();
    await page.keyboard.press('Escape');
    await compose.waitFor({ state: 'detached' });
    await body.click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Escape'); // closes the open card, as in the timeline
    await page.locator('.email-card.open').waitFor({ state: 'detached' });
  },

  async 'inside the shell, a key passed on from a message frame acts once, like a page key'({ page, url }) {
    const WORK = { name: 'work', email: 'me@work.example', default: true };
    const html = (n) => `<p>Message body number ${n}</p>`;
    await openInShell(page, url, { accounts: [WORK], senders: { INBOX: [sender('Alice', 'alice@x.example', [[1, 30, 'One'], [2, 20, 'Two'], [3, 10, 'Three']])] },
      defaultSenders: { INBOX: [] }, details: { 1: detail(1, 'One', 'alice@x.example', html(1)), 2: detail(2, 'Two', 'alice@x.example', html(2)),
        3: detail(3, 'Three', 'alice@x.example', html(3)) } });
    await page.getByTestId('email-card').filter({ hasText: 'Three' }).locator('.ec-head').click();
    const body = page.frameLocator('iframe[title="Email content"]').locator('body');
    await body.getByText('Message body number 3').click();
    // The key reaches the frame (as in any engine) and the shell passes it on to the page.
    const shellPasses = (init) => page.evaluate((i) => document.activeElement.dispatchEvent(
      new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...i })), init);
    await page.keyboard.press('ArrowUp');
    await shellPasses({ key: 'ArrowUp' });
    await page.locator('.email-card.kbd-focused', { hasText: 'Two' }).waitFor();
    await shellPasses({ key: 'n', ctrlKey: true });
    await page.getByRole('dialog', { name: 'New Message' }).waitFor();
  },
};
