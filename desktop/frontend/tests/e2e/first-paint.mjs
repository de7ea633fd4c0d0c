// The first paint: a skeleton before the script runs, a sender list that does not wait for the
// dialogs' code, the right list painted once, and banners that do not move it.
import assert from 'node:assert/strict';
import { calls, installShell, openInShell, recordSenderLists, release, sender } from './fake-shell.mjs';

const WORK = { name: 'work', email: 'me@work.example', default: true };
const DEMO = { name: 'demo', email: 'demo@qel.example', default: true };
const ALICE = [sender('Alice', 'alice@x.example', [[131, 5, 'Quarterly numbers', false]])];

// The entry script and the files index.html loads up front; every other script is loaded later.
async function upfront(url) {
  const html = await (await fetch(url)).text();
  const refs = [...html.matchAll(/(?:src|href)="\.?\/?(assets\/[^"]+\.js)"/g)].map((m) => m[1]);
  const entry = /<script[^>]*type="module"[^>]*src="\.?\/?(assets\/[^"]+\.js)"/.exec(html)[1];
  return { entry, refs: new Set(refs) };
}

// A second page of the same browser (its storage kept: a restart), inside the fake shell.
async function browserPage(page, url, config, before = null) {
  const next = await page.context().newPage();
  await next.addInitScript(installShell, config);
  if (before) await next.addInitScript(before);
  await next.goto(url);
  return next;
}

export const tests = {
  async 'the page shows its skeleton before its script runs'({ page, url }) {
    const { entry } = await upfront(url);
    let go;
    const gate = new Promise((r) => { go = r; });
    await page.route(`**/${entry}`, async (route) => { await gate; await route.continue(); });
    await page.goto(url, { waitUntil: 'commit' });
    await page.getByTestId('boot-skeleton').waitFor();
    go();
    await page.getByTestId('sender-card').first().waitFor();
    assert.equal(await page.getByTestId('boot-skeleton').count(), 0);
  },

  async 'the sender list does not wait for the composer, the wizard and the dialogs'({ page, url }) {
    const { entry, refs } = await upfront(url);
    const code = await (await fetch(new URL(entry, url))).text();
    for (const text of ['Connect Your Mailbox', 'Write a reply to', 'Optional Note', 'Engine Activity', 'Discard draft and reset all fields']) {
      assert.equal(code.includes(text), false, `"${text}" is in the entry script`);
    }
    // Hold back every script loaded on demand: the list still paints.
    const held = [];
    await page.route('**/assets/*.js', (route) => {
      const path = new URL(route.request().url()).pathname.replace(/^\//, '');
      if (refs.has(path)) route.continue();
      else held.push(route);
    });
    await page.goto(url);
    await page.getByTestId('sender-card').first().waitFor();
    held.forEach((r) => r.continue());
  },

  async 'on the demo account only the demo mailbox list is painted'({ page, url }) {
    const qelDemo = [sender('Qel Tutorial', 'tour@qel.example', [[1, 5, 'Welcome to qel']])];
    await openInShell(page, url, { accounts: [DEMO], defaultSenders: { INBOX: qelDemo }, hold: ['get_accounts'] }, { before: recordSenderLists });
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'get_accounts'));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
    await release(page, 'get_accounts');
    await page.locator('[data-testid=sender-card]', { hasText: 'Nuvra Setup Assistant' }).waitFor();
    const lists = await page.evaluate(() => window.__lists);
    assert.deepEqual(lists.filter((l) => l.includes('Qel Tutorial')), []);
  },

  async 'the default account list is asked for once and painted once'({ page, url }) {
    // The account-less list (qel's default account) answers after the account list.
    await openInShell(page, url, { accounts: [WORK], senders: { INBOX: ALICE }, defaultSenders: { INBOX: ALICE },
      hold: ['get_accounts', 'get_senders', 'get_folders'] }, { before: recordSenderLists });
    await page.waitForFunction(() => window.__heldCount('get_accounts') > 0);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
    await release(page, 'get_accounts');
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'get_senders'));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
    // The folder list does not feed the first list: it is asked for once the list is painted.
    assert.equal(await page.evaluate(() => window.__calls.some((c) => c.command === 'get_folders')), false);
    await page.evaluate(() => window.__release('get_senders'));
    // The list shows from the one list asked for.
    await page.locator('[data-testid=sender-card]', { hasText: 'Alice' }).waitFor();
    await page.waitForFunction(() => window.__heldCount('get_folders') > 0);
    assert.equal(await page.evaluate(() => window.__askedAtFirstList), 1);
    await release(page, 'get_folders');
    await page.evaluate(() => { const t = setInterval(() => window.__release('get_senders'), 20); setTimeout(() => clearInterval(t), 2000); });
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'sync_mailbox'));
    const lists = await page.evaluate(() => window.__lists);
    assert.deepEqual(lists.filter((l) => l !== ''), ['Alice']);
    assert.equal(lists.lastIndexOf(''), lists.indexOf(''), 'the list disappeared after its first paint');
  },

  async 'the first list is painted on its own and the selected sender\'s conversation after it'({ page, url }) {
    const watch = () => new MutationObserver(() => {
      if (window.__timelineWithList !== undefined || !document.querySelector('[data-testid=sender-card]')) return;
      window.__timelineWithList = !!document.querySelector('[data-testid=timeline]');
    }).observe(document, { childList: true, subtree: true });
    // The conversation's code is in before the answers come.
    await openInShell(page, url, { accounts: [WORK], senders: { INBOX: ALICE }, defaultSenders: { INBOX: ALICE }, hold: ['get_accounts'] },
      { before: watch });
    await page.waitForFunction(() => performance.getEntriesByType('resource').some((e) => /Conversation-[^/]*\.js$/.test(e.name)));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
    await release(page, 'get_accounts');
    await page.getByTestId('timeline').waitFor();
    assert.equal(await page.evaluate(() => window.__timelineWithList), false);
  },

  async 'on a first start the account list runs alone before any other qel run'({ page, url }) {
    await openInShell(page, url, { accounts: [WORK], senders: { INBOX: ALICE }, defaultSenders: { INBOX: ALICE }, hold: ['get_accounts'] });
    await page.waitForFunction(() => window.__heldCount('get_accounts') > 0);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
    const early = (await calls(page)).map((c) => c.command);
    // Only commands that run no mail command of qel (its version, the update manifest) may start beside it.
    assert.deepEqual(early.filter((c) => !['check_cli', 'check_app_update', 'get_accounts'].includes(c)), []);
    await release(page, 'get_accounts');
    await page.getByTestId('sender-card').first().waitFor();
  },

  async 'a restart draws the list kept at the last start before qel answers, and qel\'s answer replaces it'({ page, url }) {
    const bob = sender('Bob', 'bob@x.example', [[120, 30, 'Old thread']]);
    const first = { accounts: [WORK], senders: { INBOX: [...ALICE, bob] }, defaultSenders: { INBOX: [...ALICE, bob] } };
    await openInShell(page, url, first);
    await page.locator('[data-testid=sender-card]', { hasText: 'Bob' }).click();
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'keep_list' && c.args.list.selected === 'bob@x.example'));
    await page.close();

    // Since then Bob's mail is gone and Carol wrote: the restart draws the kept list, then qel's.
    const carol = sender('Carol', 'carol@x.example', [[140, 1, 'New today', false]]);
    const again = await browserPage(page, url, { ...first, defaultSenders: { INBOX: [carol, ...ALICE] }, hold: ['get_senders'] }, () => {
      new MutationObserver(() => {
        if (window.__callsAtFirstList === undefined && document.querySelector('[data-testid=sender-card]')) {
          window.__callsAtFirstList = window.__calls.map((c) => c.command);
        }
      }).observe(document, { childList: true, subtree: true });
    });
    const names = () => again.evaluate(() => [...document.querySelectorAll('[data-testid=sender-card] .sc-name')].map((n) => n.textContent));
    await again.locator('[data-testid=sender-card]', { hasText: 'Bob' }).waitFor();
    assert.deepEqual(await names(), ['Alice', 'Bob']);
    assert.equal(await again.locator('.sender-card.selected').textContent().then((t) => t.includes('Bob')), true);
    // Nothing but the list's own calls ran before it was drawn: the engine check, the folder list
    // and the conversation's lookups wait for it.
    assert.deepEqual((await again.evaluate(() => window.__callsAtFirstList)).sort(), ['get_accounts', 'get_senders', 'kept_list']);
    await release(again, 'get_senders');
    await again.locator('[data-testid=sender-card]', { hasText: 'Carol' }).waitFor();
    assert.deepEqual(await names(), ['Carol', 'Alice']);
    assert.equal(await again.locator('.sender-card.selected').textContent().then((t) => t.includes('Carol')), true);
    await again.waitForFunction(() => window.__calls.some((c) => c.command === 'get_folders'));
    await again.close();
  },

  async 'banners: one arriving after the list does not move it, and none flashes before the account list'({ page, url }) {
    await openInShell(page, url, { accounts: [DEMO], hold: ['check_cli'] });
    const card = page.getByTestId('sender-card').first();
    await card.waitFor();
    const before = (await card.boundingBox()).y;
    await release(page, 'check_cli');
    await page.getByTestId('banner').getByText('Engine Ready').waitFor();
    assert.equal((await card.boundingBox()).y, before);
    // A banner known before the list takes its own space above it.
    const second = await page.context().newPage();
    await openInShell(second, url, { accounts: [DEMO], hold: ['get_accounts'] });
    await second.waitForFunction(() => window.__calls.some((c) => c.command === 'check_cli'));
    await release(second, 'get_accounts');
    const banner = second.getByTestId('banner');
    await banner.waitFor();
    const first = second.getByTestId('sender-card').first();
    await first.waitFor();
    assert.ok((await first.boundingBox()).y >= (await banner.boundingBox()).y + (await banner.boundingBox()).height);
    await second.close();
    // With a real account, no "no mailbox connected" banner shows while the account list loads.
    const third = await page.context().newPage();
    await openInShell(third, url, { accounts: [WORK], senders: { INBOX: ALICE }, defaultSenders: { INBOX: ALICE }, hold: ['get_accounts'] });
    await third.waitForFunction(() => window.__calls.some((c) => c.command === 'check_cli'));
    await third.evaluate(() => new Promise((r) => setTimeout(r, 100)));
    assert.equal(await third.getByTestId('banner').count(), 0);
    await release(third, 'get_accounts');
    await third.getByTestId('sender-card').first().waitFor();
    assert.equal(await third.getByTestId('banner').count(), 0);
    await third.close();
  },
};
