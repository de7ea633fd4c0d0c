// Which sender is selected, which folder each request about a message names, and where the
// timeline lands, whatever order the shell's answers arrive in.
import assert from 'node:assert/strict';
import { calls, detail, openInShell, release, scrollSettled, sender } from './fake-shell.mjs';

const WORK = { name: 'work', email: 'me@work.example', default: true };
const HOME = { name: 'home', email: 'me@home.example', default: false };
const FOLDERS = ['INBOX', 'Archive', 'Sent', 'Trash'];
const INBOX = [sender('Alice', 'alice@x.example', [[131, 5, 'Quarterly numbers', false]]),
  sender('Bob', 'bob@x.example', [[120, 90, 'Lunch?']])];
const ARCHIVE = [sender('Carol', 'carol@x.example', [[7, 900, 'Old thread']]), sender('Dan', 'dan@x.example', [[8, 990, 'Older']])];

const selectedName = (page) => page.locator('.sender-card.selected .sc-name').textContent();

async function chooseFolder(page, label) {
  await page.locator('[data-menu-trigger=folder]').click();
  await page.getByRole('menuitem', { name: label }).click();
}

async function chooseAccount(page, name) {
  await page.locator('[data-menu-trigger=account]').click();
  await page.getByRole('menuitem', { name }).click();
}

export const tests = {
  async 'a folder switch with a message open sends nothing about that message with the new folder'({ page, url }) {
    await openInShell(page, url, { accounts: [WORK], folders: FOLDERS, senders: { INBOX, Archive: ARCHIVE },
      defaultSenders: { INBOX }, details: { 131: detail(131, 'Quarterly numbers', 'alice@x.example', 'Numbers attached.') } });
    assert.equal(await selectedName(page), 'Alice');
    await page.getByTestId('email-card').first().locator('.ec-head').click();
    await page.getByText('Numbers attached.').waitFor();
    await chooseFolder(page, 'Archive');
    await page.locator('.sender-card.selected', { hasText: 'Carol' }).waitFor();
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'warm_sender_cache' && c.args.folder === 'Archive'));
    const about131 = (await calls(page)).filter((c) => c.args && (c.args.uid === 131 || (c.args.uids || []).includes(131)));
    assert.ok(about131.length > 0);
    assert.deepEqual(about131.filter((c) => c.args.folder !== 'INBOX'), []);
  },

  async 'the first sender is selected whatever order the answers arrive in'({ page, url }) {
    const scenarios = [
      // The account list arrives after the account-less sender list.
      { hold: ['get_accounts'], steps: [['release', 'get_accounts']], expect: 'Alice' },
      // A folder switch while the first sync runs: that sync ends after the new folder's list was asked for.
      { hold: ['sync_mailbox:INBOX', 'get_senders:Archive'],
        steps: [['wait', 'Alice'], ['folder', 'Archive'], ['release', 'sync_mailbox:INBOX'], ['release', 'get_senders:Archive']], expect: 'Carol' },
      // The same with the new folder's list answering first.
      { hold: ['sync_mailbox:INBOX', 'get_senders:Archive'],
        steps: [['wait', 'Alice'], ['folder', 'Archive'], ['release', 'get_senders:Archive'], ['release', 'sync_mailbox:INBOX']], expect: 'Carol' },
      // An account switch while the first sync runs.
      { hold: ['sync_mailbox:INBOX'], steps: [['wait', 'Alice'], ['account', 'home'], ['release', 'sync_mailbox:INBOX']], expect: 'Alice' },
    ];
    for (const [i, s] of scenarios.entries()) {
      const p = i === 0 ? page : await page.context().newPage();
      await openInShell(p, url, { accounts: [WORK, HOME], folders: FOLDERS, senders: { INBOX, Archive: ARCHIVE },
        defaultSenders: { INBOX }, hold: s.hold });
      for (const [what, arg] of s.steps) {
        if (what === 'release') await release(p, arg);
        else if (what === 'wait') await p.locator('.sender-card.selected', { hasText: arg }).waitFor();
        else if (what === 'folder') await chooseFolder(p, arg);
        else if (what === 'account') await chooseAccount(p, arg);
      }
      // Let every later answer through, then the selection must hold.
      await p.evaluate(() => { for (const k of ['get_senders:Archive', 'get_senders:INBOX', 'sync_mailbox:INBOX', 'sync_mailbox:Archive']) window.__release(k); });
      await p.locator('.sender-card.selected', { hasText: s.expect }).waitFor();
      await p.waitForFunction(() => window.__calls.filter((c) => c.command === 'sync_mailbox').length >= 1);
      await p.evaluate(() => new Promise((r) => setTimeout(r, 300)));
      assert.equal(await selectedName(p), s.expect, `scenario ${i}`);
      assert.equal(await p.getByText('No Conversation Selected').count(), 0, `scenario ${i}`);
      assert.equal(await p.locator('.sender-card.kbd-focused').count() <= 1, true);
      if (p !== page) await p.close();
    }
  },

  async 'selecting a sender lands on the newest message, long conversations too'({ page, url }) {
    const long = sender('Long Thread', 'long@x.example', Array.from({ length: 28 }, (_, i) => [500 + i, 60 * (28 - i), `Part ${i + 1}`]));
    const short = sender('Short', 'short@x.example', [[401, 5, 'Hello'], [402, 3, 'Again']]);
    await openInShell(page, url, { accounts: [WORK], folders: FOLDERS, senders: { INBOX: [short, long] }, defaultSenders: { INBOX: [short, long] },
      sent: { 'long@x.example': [{ uid: 900, subject: 'Re: Part 28', timestamp: Math.floor(Date.now() / 1000) - 10, sender: 'You',
        sender_email: 'me@work.example' }] }, hold: ['search_mailbox'] });
    await page.locator('.sender-card.selected', { hasText: 'Short' }).waitFor();
    // Put the keyboard focus on the short conversation's first card, then switch sender.
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowUp');
    await page.locator('[data-testid=sender-card]', { hasText: 'Long Thread' }).click();
    await page.locator('[data-testid=email-card]', { hasText: 'Part 28' }).waitFor();
    const atBottom = () => page.getByTestId('timeline').evaluate((t) => t.scrollTop + t.clientHeight >= t.scrollHeight - 2);
    await scrollSettled(page, '[data-testid=timeline]');
    assert.equal(await atBottom(), true);
    await page.evaluate(() => window.__release('search_mailbox'));
    await page.locator('[data-testid=email-card]', { hasText: 'Re: Part 28' }).waitFor();
    await scrollSettled(page, '[data-testid=timeline]');
    assert.equal(await atBottom(), true);
    // Again, coming back to it after another sender: the reply found last time shows at once,
    // while the lookup of the Sent folder is still held back.
    await page.locator('[data-testid=sender-card]', { hasText: 'Short' }).click();
    await page.locator('[data-testid=sender-card]', { hasText: 'Long Thread' }).click();
    await page.locator('[data-testid=email-card]', { hasText: 'Re: Part 28' }).waitFor();
    assert.ok(await page.evaluate(() => window.__heldCount('search_mailbox')) > 0, 'the reply waited for the lookup');
    await scrollSettled(page, '[data-testid=timeline]');
    assert.equal(await atBottom(), true);
  },

  async 'the user\'s replies: Sent is synced with the account, and a reply just sent shows at once, once'({ page, url }) {
    const now = Math.floor(Date.now() / 1000);
    await openInShell(page, url, { accounts: [WORK], folders: FOLDERS, senders: { INBOX }, defaultSenders: { INBOX },
      details: { 131: detail(131, 'Quarterly numbers', 'alice@x.example', 'Numbers attached.') }, hold: ['sync_mailbox:Sent'] });
    await page.locator('.sender-card.selected', { hasText: 'Alice' }).waitFor();
    // Sent is synced without the user opening it; the replies it brings show in the conversation.
    await page.waitForFunction(() => window.__heldCount('sync_mailbox:Sent') > 0);
    await page.evaluate((t) => window.__setSent('alice@x.example', [{ uid: 800, subject: 'Re: Earlier', timestamp: t - 3600,
      sender: 'You', sender_email: 'me@work.example' }]), now);
    await release(page, 'sync_mailbox:Sent');
    await page.locator('[data-testid=email-card]', { hasText: 'Re: Earlier' }).waitFor();
    // A reply sent from the conversation shows before the Sent folder has its copy...
    await page.getByTestId('email-card').filter({ hasText: 'Quarterly numbers' }).getByRole('button', { name: 'Reply', exact: true }).click();
    const text = page.getByTestId('reply-text');
    await text.fill('Thanks for the numbers.');
    await text.press('Control+Enter');
    await page.getByRole('button', { name: 'Send Reply' }).click();
    const mine = page.locator('[data-testid=email-card]', { hasText: 'Re: Quarterly numbers' });
    await mine.waitFor();
    await page.waitForFunction(() => window.__heldCount('sync_mailbox:Sent') > 0);
    await mine.locator('.ec-head').click();
    await mine.getByText('Thanks for the numbers.').waitFor();
    // ...and the copy takes its place: one card, not two.
    await page.evaluate((t) => window.__setSent('alice@x.example', [
      { uid: 800, subject: 'Re: Earlier', timestamp: t - 3600, sender: 'You', sender_email: 'me@work.example' },
      { uid: 801, subject: 'Re: Quarterly numbers', timestamp: t + 2, sender: 'You', sender_email: 'me@work.example' }]), now);
    await release(page, 'sync_mailbox:Sent');
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'search_mailbox')
      && document.querySelectorAll('[data-testid=email-card] .ec-actions').length === 3);
    assert.equal(await mine.count(), 1);
  },

  async 'an opened card, and the message being replied to, are brought into view'({ page, url }) {
    await page.setViewportSize({ width: 1280, height: 600 });
    const many = sender('Many', 'many@x.example', Array.from({ length: 14 }, (_, i) => [300 + i, 60 * (14 - i), `Note ${i + 1}`]));
    const text = Array.from({ length: 30 }, (_, i) => `line ${i + 1}`).join('\n');
    const details = Object.fromEntries(Array.from({ length: 14 }, (_, i) => [300 + i, detail(300 + i, `Note ${i + 1}`, 'many@x.example', text)]));
    await openInShell(page, url, { accounts: [WORK], folders: FOLDERS, senders: { INBOX: [many] }, defaultSenders: { INBOX: [many] }, details });
    const timeline = page.getByTestId('timeline');
    await page.locator('[data-testid=email-card]', { hasText: 'Note 14' }).waitFor();
    await timeline.evaluate((t) => { t.dispatchEvent(new WheelEvent('wheel')); t.scrollTop = 0; });
    // The lowest card whose head shows at the bottom of the timeline.
    const low = await page.evaluate(() => {
      const box = document.querySelector('[data-testid=timeline]').getBoundingClientRect();
      const cards = [...document.querySelectorAll('[data-testid=email-card]')];
      return cards.findLastIndex((c) => c.getBoundingClientRect().top + 20 < box.bottom);
    });
    const inView = (index) => page.evaluate((i) => {
      const box = document.querySelector('[data-testid=timeline]').getBoundingClientRect();
      const r = document.querySelectorAll('[data-testid=email-card]')[i].getBoundingClientRect();
      return r.top >= box.top - 1 && (r.bottom <= box.bottom + 1 || Math.abs(r.top - box.top) <= 1);
    }, index);
    const card = page.getByTestId('email-card').nth(low);
    await card.locator('.ec-head').click();
    await card.getByText('line 30').waitFor();
    await scrollSettled(page, '[data-testid=timeline]');
    assert.equal(await inView(low), true, 'the opened card is out of view');
    // Reply to the card above it: the reply box takes room under the timeline, the card stays in view.
    await card.locator('.ec-head').click();
    await timeline.evaluate((t) => { t.dispatchEvent(new WheelEvent('wheel')); t.scrollTop = 0; });
    const above = page.getByTestId('email-card').nth(low - 1);
    await above.hover();
    await above.getByRole('button', { name: 'Reply', exact: true }).click();
    await page.getByTestId('reply-text').waitFor();
    await scrollSettled(page, '[data-testid=timeline]');
    assert.equal(await inView(low - 1), true, 'the message replied to is hidden');
  },
};
