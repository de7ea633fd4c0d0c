// Click latency of the Nuvra page beside a static page's click, in the same rounds.
//
//   node bench/click_latency.mjs [--rounds 9] [--latency 150] [--baseline OTHER_DIST]
//
// Needs the built front-end (desktop/frontend/dist: scripts/build-frontend.sh) and Debian's
// chromium (CHROMIUM_BIN to use another). The page runs inside the browser tests' stand-in shell
// (desktop/frontend/tests/e2e/fake-shell.mjs), whose every answer takes `--latency` ms, as a
// run of qel does; the static page's click only changes its own DOM. Each round loads every
// page afresh and measures, from the click's event time to the first frame that shows the
// result:
//   static           a row of a static page of sender rows: its name in the pane beside it
//   sender new/seen  a sender's conversation with its sent reply (a Sent lookup of qel)
//   folder new/seen  the folder's sender list, not loading
//   account new/seen the account's sender list, not loading
// "new" is the first visit of the page, "seen" a visit after another one. `--baseline` measures
// another build of the page (e.g. main's dist) in the same rounds. Prints every round and the
// medians.
import { createRequire } from 'node:module';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir, loadavg } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const frontend = join(root, 'desktop/frontend');
const { chromium } = createRequire(join(frontend, 'package.json'))('playwright-core');
const { serve } = await import(join(frontend, 'tests/e2e/server.mjs'));
const { installShell, sender } = await import(join(frontend, 'tests/e2e/fake-shell.mjs'));

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const rounds = Number(arg('rounds', 9));
const latency = Number(arg('latency', 150));
const builds = [['page', join(frontend, 'dist')]];
if (arg('baseline')) builds.push(['baseline', resolve(arg('baseline'))]);

const WORK = { name: 'work', email: 'me@work.example', default: true };
const HOME = { name: 'home', email: 'me@home.example', default: false };
const people = (prefix, n) => Array.from({ length: n }, (_, i) => sender(`${prefix} ${i}`, `${prefix.toLowerCase()}${i}@x.example`,
  Array.from({ length: 6 }, (_, k) => [i * 10 + k + 1, i * 60 + k * 7, `Subject ${i}.${k}`])));
const INBOX = people('Person', 30);
const ARCHIVE = people('Archived', 20);
const sent = Object.fromEntries(INBOX.map((s) => [s.sender_email, [{ uid: 9000 + s.emails[0].uid, subject: `Re: ${s.latest_subject}`,
  timestamp: s.latest_timestamp + 60, sender: 'You', sender_email: 'me@work.example' }]]));
const config = { accounts: [WORK, HOME], folders: ['INBOX', 'Archive', 'Sent'], senders: { INBOX, Archive: ARCHIVE },
  defaultSenders: { INBOX }, sent, latency };

const STATIC = `<!doctype html><meta charset="utf-8"><style>body{margin:0;display:flex;font:14px system-ui}
#list{width:320px;height:100vh;overflow:auto}.row{padding:8px 12px;border-bottom:1px solid #eee;cursor:pointer}
#pane{flex:1;padding:16px}</style><div id="list">${INBOX.map((s) => `<div class="row">${s.sender}</div>`).join('')}</div>
<div id="pane"></div><script>document.getElementById('list').addEventListener('click', (e) => {
const row = e.target.closest('.row'); if (row) document.getElementById('pane').innerHTML = '<h2>' + row.textContent + '</h2>'; });</script>`;

// Clicks `locator` and gives the time from the click's event to the first frame in which
// `done()` (run in the page) holds. The frames are watched from before the click, and the time is
// taken in the frame's callback, so the figure is that frame's, however long the page stays busy
// after it.
async function click(page, locator, done, arg0) {
  await page.evaluate(([source, a]) => {
    window.__clickAt = null;
    window.__lat = null;
    document.addEventListener('click', (e) => { window.__clickAt ??= e.timeStamp; }, { capture: true, once: true });
    // eslint-disable-next-line no-new-func
    const test = new Function('arg', source);
    const limit = performance.now() + 20000;
    const frame = () => {
      const now = performance.now();
      if (window.__clickAt !== null && test(a)) window.__lat = now - window.__clickAt;
      else if (now < limit) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }, [done, arg0]);
  await locator.click();
  const shown = await page.waitForFunction(() => (window.__lat === null ? null : { ms: window.__lat }), null, { timeout: 20000 });
  return (await shown.jsonValue()).ms;
}

const conversationOf = `const h = document.querySelector('.conv-name-text, .conv-name');
  return !!h && h.textContent.includes(arg) && [...document.querySelectorAll('[data-testid=email-card]')].some((c) => c.textContent.includes('Re: '));`;
// The list of the folder (or account) chosen: its first sender, under the account's name.
const listOf = `const first = document.querySelector('[data-testid=sender-card] .sc-name');
  const account = document.querySelector('[data-menu-trigger=account]')?.textContent ?? '';
  return !!first && first.textContent.startsWith(arg[0]) && account.includes(arg[1]);`;

async function choose(page, trigger, item, done, name) {
  await page.locator(`[data-menu-trigger=${trigger}]`).click();
  return click(page, page.getByRole('menuitem', { name: item }), done, name);
}

async function measurePage(context, url) {
  const page = await context.newPage();
  await page.addInitScript(installShell, config);
  await page.goto(url);
  await page.evaluate(() => { localStorage.clear(); localStorage.setItem('nuvra_onboarding_dismissed', 'true'); });
  await page.reload();
  await page.locator('.sender-card.selected').waitFor();
  await page.waitForFunction(() => !document.querySelector('[aria-label="Sync active folder"]')?.disabled);
  await page.waitForTimeout(latency * 4);
  const card = (name) => page.locator('[data-testid=sender-card]', { hasText: name }).first();
  const r = {};
  r['sender new'] = await click(page, card('Person 3'), conversationOf, 'Person 3');
  await click(page, card('Person 5'), conversationOf, 'Person 5');
  r['sender seen'] = await click(page, card('Person 3'), conversationOf, 'Person 3');
  r['folder new'] = await choose(page, 'folder', 'Archive', listOf, ['Archived', 'work']);
  await page.waitForTimeout(latency * 3);
  r['folder seen'] = await choose(page, 'folder', 'Inbox', listOf, ['Person', 'work']);
  await page.waitForTimeout(latency * 3);
  r['account new'] = await choose(page, 'account', /home/, listOf, ['Person', 'home']);
  await page.waitForTimeout(latency * 3);
  r['account seen'] = await choose(page, 'account', /work/, listOf, ['Person', 'work']);
  await page.close();
  return r;
}

async function measureStatic(context) {
  const page = await context.newPage();
  await page.setContent(STATIC);
  const t = await click(page, page.locator('.row').nth(3), "return document.querySelector('#pane h2')?.textContent === arg", 'Person 3');
  await page.close();
  return t;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const servers = await Promise.all(builds.map(([, dir]) => serve(dir)));
const userDataDir = await mkdtemp(join(tmpdir(), 'nuvra-click-'));
const context = await chromium.launchPersistentContext(userDataDir, {
  executablePath: process.env.CHROMIUM_BIN || '/usr/bin/chromium', headless: true, viewport: { width: 1260, height: 840 },
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update'],
});
const samples = {};
const add = (name, v) => (samples[name] ||= []).push(v);
console.log(`click latency, simulated qel answer ${latency} ms, ${rounds} rounds (round 0 warms up), load ${loadavg()[0].toFixed(1)}`);
for (let round = 0; round <= rounds; round++) {
  const line = [`round ${round}:`];
  const order = round % 2 ? [...builds.keys()].reverse() : [...builds.keys()];
  const s = await measureStatic(context);
  line.push(`static ${s.toFixed(0)}`);
  if (round > 0) add('static', s);
  for (const b of order) {
    const r = await measurePage(context, servers[b].url);
    for (const [k, v] of Object.entries(r)) {
      line.push(`${builds[b][0]} ${k} ${v.toFixed(0)}`);
      if (round > 0) add(`${builds[b][0]} ${k}`, v);
    }
  }
  console.log(line.join(', '));
}
console.log(`\nmedians (ms from the click's event to the frame that shows it; load ${loadavg()[0].toFixed(1)}):`);
const floor = median(samples.static);
for (const [k, v] of Object.entries(samples)) console.log(`  ${k.padEnd(24)} ${median(v).toFixed(1).padStart(7)}  (${(median(v) / floor).toFixed(1)}x static)`);
await context.close();
servers.forEach(({ server }) => server.close());
await rm(userDataDir, { recursive: true, force: true });
