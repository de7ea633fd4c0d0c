// "Load older conversations" reaches mail the cache does not hold yet: the folder is synced that
// deep first (with the sync status), then the list grows, and the button stays while the server
// has older mail.
import assert from 'node:assert/strict';
import { calls, openInShell, release } from './fake-shell.mjs';

const WORK = { name: 'work', email: 'me@work.example', default: true };
const cards = (page) => page.locator('[data-testid=sender-card]');
const loadOlder = (page) => page.getByRole('button', { name: /older conversations/ });
const deeperSyncs = async (page) => (await calls(page))
  .filter((c) => c.command === 'sync_mailbox' && c.args.options.folder === 'INBOX' && c.args.options.number > 250)
  .map((c) => [c.args.options.number, c.args.options.incremental]);

export const tests = {
  async 'load older conversations: a cache of 250 under a server of 2,000 is synced deeper and the list grows'({ page, url }) {
    await openInShell(page, url, { accounts: [WORK], defaultSenders: { INBOX: [] }, hold: ['sync_mailbox:INBOX'],
      deepMailbox: { server: 2000, cached: 250, perSender: 50 } });
    await cards(page).first().waitFor();
    assert.equal(await cards(page).count(), 5);
    await release(page, 'sync_mailbox:INBOX'); // the first sync: 250 of 2,000 messages cached
    await loadOlder(page).click();
    // The deeper window is synced first, under the sync status.
    await page.waitForFunction(() => window.__heldCount('sync_mailbox:INBOX') > 0);
    assert.deepEqual(await deeperSyncs(page), [[500, false]]);
    await page.locator('.pill-sync', { hasText: 'Syncing...' }).waitFor();
    assert.equal(await loadOlder(page).textContent(), 'Loading older conversations...');
    assert.equal(await cards(page).count(), 5);
    await release(page, 'sync_mailbox:INBOX');
    await page.getByTestId('toast').filter({ hasText: 'Scanned 500 emails (10 senders)' }).waitFor();
    assert.equal(await cards(page).count(), 10);
    // Older senders come after the ones shown, and the server still has older mail.
    assert.deepEqual((await page.locator('[data-testid=sender-card] .sc-name').allTextContents()).slice(0, 6),
      ['Sender 0', 'Sender 1', 'Sender 2', 'Sender 3', 'Sender 4', 'Sender 5']);
    await page.locator('.pill-ok', { hasText: 'Synced' }).waitFor();
    await loadOlder(page).click();
    await release(page, 'sync_mailbox:INBOX');
    await page.getByTestId('toast').filter({ hasText: 'Scanned 750 emails (15 senders)' }).waitFor();
    assert.equal(await cards(page).count(), 15);
    assert.equal(await loadOlder(page).textContent(), 'Load older conversations');
  },

  async 'load older conversations: a cache that holds the window is only scanned, and the button goes at the end of the folder'({ page, url }) {
    await openInShell(page, url, { accounts: [WORK], defaultSenders: { INBOX: [] },
      deepMailbox: { server: 400, cached: 400, perSender: 50 } });
    await cards(page).first().waitFor();
    await page.locator('.pill-ok', { hasText: 'Synced' }).waitFor();
    await loadOlder(page).click();
    // 400 messages are all there is: 400 scanned, whatever the window.
    await page.getByTestId('toast').filter({ hasText: 'Scanned 400 emails (8 senders)' }).waitFor();
    assert.equal(await cards(page).count(), 8);
    assert.deepEqual(await deeperSyncs(page), []);
    assert.equal(await loadOlder(page).count(), 0);
  },
};
