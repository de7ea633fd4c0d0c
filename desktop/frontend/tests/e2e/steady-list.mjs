// The sender list stays put under the pointer while the user reads and answers, and what sits
// around it follows a search.
import assert from 'node:assert/strict';
import { detail, openInShell, sender } from './fake-shell.mjs';

const WORK = { name: 'work', email: 'me@work.example', default: true };
const names = (page) => page.locator('[data-testid=sender-card] .sc-name').allTextContents();

export const tests = {
  async 'unread first: reading and replying keep the list in its order until the user reloads'({ page, url }) {
    const alice = (read) => sender('Alice', 'alice@x.example', [[31, 5, 'Budget', read]]);
    const bob = sender('Bob', 'bob@x.example', [[20, 60, 'Lunch?', false]]);
    const carol = sender('Carol', 'carol@x.example', [[10, 90, 'Notes', true]]);
    await openInShell(page, url, { accounts: [WORK], senders: { INBOX: [alice(false), bob, carol] }, defaultSenders: { INBOX: [] },
      details: { 31: detail(31, 'Budget', 'alice@x.example', 'The budget is attached.') } });
    await page.locator('.pill-ok', { hasText: 'Synced' }).waitFor();
    assert.deepEqual(await names(page), ['Alice', 'Bob', 'Carol']);
    // Alice's message is read: qel now lists her after the unread ones.
    await page.getByTestId('email-card').first().locator('.ec-head').click();
    await page.getByText('The budget is attached.').waitFor();
    await page.evaluate((list) => window.__setSenders('INBOX', list), [bob, carol, alice(true)]);
    const top = await page.getByTestId('sender-list').evaluate((e) => e.scrollTop);
    const loads = await page.evaluate(() => window.__calls.filter((c) => c.command === 'get_senders').length);
    await page.getByTestId('email-card').first().locator('[aria-label=Reply]').click();
    await page.getByTestId('reply-text').fill('Thanks, looks good.');
    await page.getByTestId('reply-text').press('Control+Enter');
    await page.getByRole('button', { name: 'Send Reply' }).click();
    await page.getByText(/Reply sent to/).waitFor();
    await page.waitForFunction((n) => window.__calls.filter((c) => c.command === 'get_senders').length > n, loads);
    await page.waitForTimeout(200);
    assert.deepEqual(await names(page), ['Alice', 'Bob', 'Carol']);
    assert.equal(await page.getByTestId('sender-list').evaluate((e) => e.scrollTop), top);
    assert.equal(await page.locator('.sender-card.selected .sc-name').textContent(), 'Alice');
    // A reload the user asks for shows qel's order.
    await page.getByRole('button', { name: 'Sync active folder' }).click();
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid=sender-card] .sc-name')].map((n) => n.textContent).join() === 'Bob,Carol,Alice');
  },

  async 'a search moves the stream counts and the conversation shown to its results'({ page, url }) {
    const news = (name, address, uid) => ({ ...sender(name, address, [[uid, uid, `Issue ${uid}`]]), newsletter_count: 1, is_newsletter: true });
    const list = [sender('Alice', 'alice@x.example', [[50, 1, 'Hello']]), news('Acme News', 'news@acme.example', 40),
      sender('Bob', 'bob@x.example', [[30, 3, 'Lunch?']]), news('Bobcat Weekly', 'weekly@bobcat.example', 20),
      sender('Carl', 'carl@x.example', [[10, 5, 'Bobsleigh trip']])];
    await openInShell(page, url, { accounts: [WORK], senders: { INBOX: list }, defaultSenders: { INBOX: [] } });
    const tabs = () => page.locator('[role=tab]').allTextContents();
    const shown = () => page.locator('.conv-name').textContent();
    await page.locator('.conv-name', { hasText: 'Alice' }).waitFor();
    assert.deepEqual(await tabs(), ['All 5', 'Direct 3', 'Lists 2']);
    await page.getByRole('button', { name: 'Search senders' }).click();
    await page.getByPlaceholder('Search senders...').fill('bob');
    await page.locator('.conv-name', { hasText: 'Bob' }).waitFor();
    assert.deepEqual(await tabs(), ['All 3', 'Direct 2', 'Lists 1']);
    assert.match(await shown(), /^Bob/);
    // Nothing matches: no conversation is shown.
    await page.getByPlaceholder('Search senders...').fill('nothing here');
    await page.getByRole('heading', { name: 'No Conversations' }).waitFor();
    assert.equal(await page.locator('.conv-name').count(), 0);
  },
};
