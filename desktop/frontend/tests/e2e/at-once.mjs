// What a click shows before qel answers (a folder, an account, a message seen before), how a
// message is named to the user, and the layout of names: right-to-left names cut at their end,
// one line for the conversation header, one width for the account button.
import assert from 'node:assert/strict';
import { detail, openInShell, release, sender } from './fake-shell.mjs';
import { KEPT_PAGES } from '../../src/hooks/useListPages.js';

const WORK = { name: 'work', email: 'me@work.example', default: true };
const HOME = { name: 'home', email: 'me@home.example', default: false };
const FOLDERS = ['INBOX', 'Archive', 'Sent'];
const INBOX = [sender('Alice', 'alice@x.example', [[3002, 5, 'Budget'], [3008, 3, 'Budget, again']])];
const ARCHIVE = [sender('Carol', 'carol@x.example', [[7, 900, 'Old thread']])];
const ARABIC = 'محمد عبد الرحمن الأحمدي';

const names = (page) => page.locator('[data-testid=sender-card] .sc-name').allTextContents();

async function choose(page, trigger, name) {
  await page.locator(`[data-menu-trigger=${trigger}]`).click();
  await page.getByRole('menuitem', { name }).click();
}

export const tests = {
  async 'a folder or account seen before shows its last list at once, and qel\'s new answer replaces it'({ page, url }) {
    await openInShell(page, url, { accounts: [WORK, HOME], folders: FOLDERS, senders: { INBOX, Archive: ARCHIVE },
      defaultSenders: { INBOX }, hold: ['get_senders:INBOX'] });
    await release(page, 'get_senders:INBOX');
    await page.locator('.sender-card.selected', { hasText: 'Alice' }).waitFor();
    await choose(page, 'folder', 'Archive');
    await page.locator('.sender-card.selected', { hasText: 'Carol' }).waitFor();
    assert.deepEqual(await names(page), ['Carol'], 'the list left is not in the page');
    // Back to the inbox: Alice shows while qel's answer is held back, with no loading state, and only
    // the inbox's cards are in the page.
    await choose(page, 'folder', 'Inbox');
    await page.locator('.sender-card.selected', { hasText: 'Alice' }).waitFor();
    assert.deepEqual(await names(page), ['Alice']);
    await page.waitForFunction(() => window.__heldCount('get_senders:INBOX') > 0);
    assert.equal(await page.getByLabel('Sync active folder').isDisabled(), false, 'the list shown is not loading');
    await page.evaluate((list) => window.__setSenders('INBOX', list),
      [...INBOX, sender('Dan', 'dan@x.example', [[3010, 1, 'New']])]);
    await release(page, 'get_senders:INBOX');
    await page.locator('[data-testid=sender-card]', { hasText: 'Dan' }).waitFor();
    // A sender with new mail comes first, as after any reload the user did not ask for.
    assert.deepEqual(await names(page), ['Dan', 'Alice']);
    assert.equal(await page.locator('.sender-card.selected .sc-name').textContent(), 'Alice', 'the selection stays');
    // The cards of a list shown again answer clicks and keys.
    await page.locator('[data-testid=sender-card]', { hasText: 'Dan' }).click();
    await page.locator('.conv-name-text', { hasText: 'Dan' }).waitFor();
    await page.keyboard.press('ArrowDown');
    await page.locator('.sender-card.selected', { hasText: 'Alice' }).waitFor();
    // The same for an account.
    await choose(page, 'account', /home/);
    await release(page, 'get_senders:INBOX');
    await choose(page, 'account', /work/);
    await page.locator('.sender-card.selected', { hasText: 'Alice' }).waitFor();
    assert.ok(await page.evaluate(() => window.__heldCount('get_senders:INBOX')) > 0, 'shown before qel answered');
    await release(page, 'get_senders:INBOX');
  },

  async 'a list switched back to is put back whole in its first frame; one remembered but no longer kept fills its box first'({ page, url }) {
    const list = (name, n) => Array.from({ length: n }, (_, i) => sender(`${name} ${i}`, `${name.toLowerCase()}${i}@x.example`,
      [[i + 1, i * 60, `Subject ${i}`]]));
    const inbox = list('Person', 40);
    const others = Array.from({ length: KEPT_PAGES }, (_, i) => `Folder ${i}`);
    await openInShell(page, url, { accounts: [WORK], folders: [...FOLDERS, ...others],
      senders: { INBOX: inbox, Archive: list('Archived', 25), ...Object.fromEntries(others.map((f) => [f, list(f, 2)])) },
      defaultSenders: { INBOX: inbox } });
    await page.locator('.sender-card.selected').waitFor();
    const scrollToEnd = () => page.evaluate(() => new Promise((done) => {
      const el = document.querySelector('[data-testid=sender-list]');
      el.scrollTop = el.scrollHeight;
      setTimeout(done, 300);
    }));
    // Every frame of the switch that shows `name`'s list: its cards, whether they fill the list's
    // box and whether the first is the Inbox's card from before.
    const watch = (name) => page.evaluate((n) => {
      window.__frames = [];
      const end = performance.now() + 1500;
      const frame = () => {
        const box = document.querySelector('[data-testid=sender-list]').getBoundingClientRect();
        const cards = [...document.querySelectorAll('[data-testid=sender-card]')];
        if (cards[0]?.textContent.includes(n)) {
          window.__frames.push({ cards: cards.length, filled: cards.at(-1).getBoundingClientRect().bottom >= box.bottom,
            same: cards[0] === window.__inboxCard });
        }
        if (performance.now() < end) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    }, name);
    const frames = () => page.evaluate(() => window.__frames);

    await page.evaluate(() => { window.__inboxCard = document.querySelector('[data-testid=sender-card]'); });
    await choose(page, 'folder', 'Archive');
    await page.locator('.sender-card.selected', { hasText: 'Archived 0' }).waitFor();
    assert.equal(await page.evaluate(() => window.__inboxCard.isConnected), false, 'the Inbox\'s cards are out of the page');
    await scrollToEnd();
    await watch('Person');
    await choose(page, 'folder', 'Inbox');
    await page.waitForFunction(() => window.__frames.length > 2);
    const back = await frames();
    assert.ok(back.every((f) => f.cards === 40 && f.filled && f.same), `the Inbox's own cards, all of them: ${JSON.stringify(back[0])}`);
    assert.deepEqual(await names(page), inbox.map((s) => s.sender));

    // Other lists shown since: the Inbox is remembered, its cards are not kept; scrolled to the end of
    // the list left, the Inbox's first frame fills the box from there, the next ones have every card.
    for (const f of others) {
      await choose(page, 'folder', f);
      await page.locator('.sender-card.selected', { hasText: `${f} 0` }).waitFor();
    }
    await choose(page, 'folder', 'Archive');
    await page.locator('.sender-card.selected', { hasText: 'Archived 0' }).waitFor();
    await scrollToEnd();
    await watch('Person');
    await choose(page, 'folder', 'Inbox');
    await page.waitForFunction(() => window.__frames.at(-1)?.cards === 40);
    const redrawn = await frames();
    assert.ok(redrawn[0].cards < 40, `the first frame draws the cards in view, not all (${redrawn[0].cards})`);
    assert.ok(redrawn.every((f) => f.filled && !f.same), 'every frame fills the list\'s box, with cards built again');
    assert.deepEqual(await names(page), inbox.map((s) => s.sender));
  },

  async 'the frame of a switch draws the list alone: the conversation shown stays, the new list\'s comes next'({ page, url }) {
    await openInShell(page, url, { accounts: [WORK], folders: FOLDERS, senders: { INBOX, Archive: ARCHIVE }, defaultSenders: { INBOX } });
    await page.locator('.conv-name-text', { hasText: 'Alice' }).waitFor();
    await choose(page, 'folder', 'Archive');
    await page.locator('.conv-name-text', { hasText: 'Carol' }).waitFor();
    // Every frame that shows the Inbox's list: whether the conversation is Carol's own element,
    // and whose conversation the pane shows.
    await page.evaluate(() => {
      window.__shown = document.querySelector('.conversation');
      window.__frames = [];
      // Until the Inbox's conversation has shown in two frames (a busy machine takes its time).
      const end = performance.now() + 15000;
      const frame = () => {
        if (document.querySelector('[data-testid=sender-card] .sc-name')?.textContent === 'Alice') {
          window.__frames.push({ same: document.querySelector('.conversation') === window.__shown,
            name: document.querySelector('.conv-name-text')?.textContent ?? null });
        }
        const last = window.__frames.slice(-2);
        if (last.length === 2 && last.every((f) => f.name === 'Alice')) return;
        if (performance.now() < end) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    });
    await choose(page, 'folder', 'Inbox');
    await page.waitForFunction(() => window.__frames.slice(-2).filter((f) => f.name === 'Alice').length === 2, null, { timeout: 20000 });
    const frames = await page.evaluate(() => window.__frames);
    assert.deepEqual(frames[0], { same: true, name: 'Carol' }, 'the list\'s frame leaves the conversation as it was drawn');
    assert.ok(frames.every((f) => f.name !== null), `the pane is never empty: ${JSON.stringify(frames)}`);
    assert.equal(frames.at(-1).name, 'Alice');
    // The conversation drawn next is the Inbox's, and it answers.
    await page.getByTestId('email-card').first().locator('.ec-head').click();
    assert.equal(await page.locator('.conv-name-text').textContent(), 'Alice');
  },

  async 'a conversation never shows the sent replies of the one shown before it, not even for a frame'({ page, url }) {
    const people = Array.from({ length: 30 }, (_, i) => sender(`Person ${i}`, `p${i}@x.example`,
      Array.from({ length: 6 }, (_, k) => [i * 10 + k + 1, i * 60 + k * 7, `Subject ${i}.${k}`])));
    const sent = Object.fromEntries(people.map((p) => [p.sender_email, [{ uid: 9000 + p.emails[0].uid, subject: `Re: ${p.latest_subject}`,
      timestamp: p.latest_timestamp + 60, sender: 'You', sender_email: 'me@work.example' }]]));
    await openInShell(page, url, { accounts: [WORK], folders: FOLDERS, senders: { INBOX: people }, defaultSenders: { INBOX: people }, sent,
      latency: 150 });
    const open = async (name) => {
      await page.locator('[data-testid=sender-card]', { hasText: name }).first().click();
      await page.getByTestId('email-card').filter({ hasText: `Re: Subject ${name.split(' ')[1]}.` }).waitFor();
    };
    await open('Person 0');
    // Every frame from here on: no conversation holds a reply to another sender.
    await page.evaluate(() => {
      window.__mixed = [];
      const end = performance.now() + 3000;
      const frame = () => {
        const name = document.querySelector('.conv-name-text')?.textContent ?? '';
        const number = /Person (\d+)/.exec(name)?.[1];
        for (const c of document.querySelectorAll('[data-testid=email-card]')) {
          const re = /Re: Subject (\d+)\./.exec(c.textContent)?.[1];
          if (re !== undefined && re !== number) window.__mixed.push(`${name}: Re: ${re}`);
        }
        if (performance.now() < end) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    });
    for (const name of ['Person 3', 'Person 5', 'Person 3']) await open(name);
    assert.deepEqual(await page.evaluate(() => window.__mixed), []);
  },

  async 'a message opened before shows at once; the texts name messages by sender, subject and date, never by UID'({ page, url }) {
    await openInShell(page, url, { accounts: [WORK], folders: FOLDERS, senders: { INBOX }, defaultSenders: { INBOX },
      details: { 3008: detail(3008, 'Budget, again', 'alice@x.example', 'The numbers.'),
        3002: { ...detail(3002, 'Budget', 'alice@x.example', 'First.'), attachments: [{ filename: 'tiny.txt', size: 312 }] } } });
    const card = page.getByTestId('email-card').last();
    await card.locator('.ec-head').click();
    await card.getByText('The numbers.').waitFor();
    await card.locator('.ec-head').click();
    // Opened again: from memory, no second get_email.
    const asked = () => page.evaluate(() => window.__calls.filter((c) => c.command === 'get_email').length);
    const before = await asked();
    await card.locator('.ec-head').click();
    await card.getByText('The numbers.').waitFor();
    assert.equal(await asked(), before);
    await page.getByTestId('email-card').first().locator('.ec-head').click();
    await page.getByText('tiny.txt (312 B)').waitFor();

    const texts = [];
    await card.locator('[aria-label=Reply]').click();
    await page.getByTestId('reply-text').fill('Thanks.');
    texts.push(await page.getByTestId('reply-target').evaluate((e) => `${e.textContent} ${e.title}`));
    await page.getByTestId('composer').getByRole('button', { name: 'Send', exact: true }).click();
    const confirm = page.getByRole('dialog').filter({ hasText: 'In reply to' });
    texts.push(await confirm.innerText());
    assert.match(texts[1], /In reply to: Alice, "Budget, again", \d\d \w{3} \d{4}/);
    await confirm.getByRole('button', { name: 'Keep Editing' }).click();
    await card.locator('[aria-label=Forward]').click();
    const forward = page.getByRole('dialog', { name: 'Forward Email' });
    texts.push(await forward.innerText());
    assert.match(texts[2], /From: Alice/);
    await forward.getByRole('button', { name: 'Cancel' }).click();
    await card.locator('[aria-label=Delete]').click();
    const del = page.getByRole('dialog', { name: 'Delete Email' });
    texts.push(await del.innerText());
    assert.match(texts[3], /From: Alice/);
    for (const t of texts) assert.doesNotMatch(t, /#\d|UID|3008/, t);
  },

  async 'a right-to-left name is cut at its end, and the conversation header stays one line'({ page, url }) {
    await page.setViewportSize({ width: 900, height: 700 });
    const long = `${ARABIC} ${ARABIC} ${ARABIC}`;
    await openInShell(page, url, { accounts: [WORK], senders: { INBOX: [sender(long, 'm@x.example', [[1, 5, `مرحبا بكم ${ARABIC} ${ARABIC}`]])] },
      defaultSenders: { INBOX: [] } });
    const name = page.locator('[data-testid=sender-card] .sc-name').first();
    await name.waitFor();
    const cut = await name.evaluate((e) => ({ dir: getComputedStyle(e).direction, over: e.scrollWidth > e.clientWidth }));
    assert.deepEqual(cut, { dir: 'rtl', over: true });
    // A cut name and a cut subject keep two gaps (12 px) from what follows them in their row.
    const gaps = await page.locator('[data-testid=sender-card]').first().evaluate((card) => {
      const box = (e) => e.getBoundingClientRect();
      const px = (e, side) => parseFloat(getComputedStyle(e)[`padding${side}`]);
      const [nameEl, time, subject] = ['.sc-name', '.sc-time', '.sc-subject'].map((q) => card.querySelector(q));
      const next = subject.nextElementSibling;
      return { subjectCut: subject.scrollWidth > subject.clientWidth,
        name: Math.round(box(time).left + px(time, 'Left') - box(nameEl).right),
        subject: Math.round(box(next).left - (box(subject).right - px(subject, 'Right'))) };
    });
    assert.deepEqual(gaps, { subjectCut: true, name: 12, subject: 12 });
    const header = await page.locator('.conv-name').evaluate((e) => {
      const text = e.querySelector('.conv-name-text');
      return { height: e.getBoundingClientRect().height, line: parseFloat(getComputedStyle(e).lineHeight) || 20,
        dir: getComputedStyle(text).direction, over: text.scrollWidth > text.clientWidth };
    });
    assert.ok(header.height < header.line * 1.6, `the header name takes ${header.height} px`);
    assert.equal(header.dir, 'rtl');
  },

  async 'the account button keeps one width: menu open, a long name, after a switch'({ page, url }) {
    const long = { name: 'correspondence-archive-of-the-board', email: 'board-archive@very-long-domain.example', default: false };
    await openInShell(page, url, { accounts: [{ ...WORK, name: 'ali', email: 'alice@example.org' }, long],
      senders: { INBOX }, defaultSenders: { INBOX } });
    await page.locator('.sender-card.selected').waitFor();
    const trigger = page.locator('[data-menu-trigger=account]');
    const width = async () => Math.round((await trigger.boundingBox()).width);
    const widths = [await width()];
    await trigger.click();
    await page.getByRole('menu').waitFor();
    widths.push(await width());
    await page.getByRole('menuitem', { name: /correspondence/ }).click();
    await page.locator('.sender-card.selected').waitFor();
    widths.push(await width());
    await trigger.click();
    await page.getByRole('menu').waitFor();
    widths.push(await width());
    assert.deepEqual(widths, [widths[0], widths[0], widths[0], widths[0]]);
  },
};
