// Browser tests of the preview build in Debian's Chromium (headless), driven by playwright-core.
import { chromium } from 'playwright-core';
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serve } from './server.mjs';
import { tests as basics } from './cases.mjs';
import { tests as selection } from './selection.mjs';
import { tests as keys } from './keys.mjs';
import { tests as firstPaint } from './first-paint.mjs';
import { tests as layout } from './layout.mjs';
import { tests as links } from './links.mjs';
import { tests as olderMail } from './older-mail.mjs';
import { tests as steadyList } from './steady-list.mjs';
import { tests as notices } from './notices.mjs';
import { tests as atOnce } from './at-once.mjs';

const tests = { ...basics, ...selection, ...keys, ...firstPaint, ...layout, ...links, ...olderMail, ...steadyList, ...notices, ...atOnce };

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const only = process.argv[2];

const { server, url } = await serve(join(root, 'dist'));
const userDataDir = await mkdtemp(join(tmpdir(), 'nuvra-e2e-'));
await mkdir(join(root, 'test-results'), { recursive: true });
const context = await chromium.launchPersistentContext(userDataDir, {
  executablePath: process.env.CHROMIUM_BIN || '/usr/bin/chromium',
  headless: true,
  viewport: { width: 1280, height: 800 },
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});

let failed = 0;
for (const [name, fn] of Object.entries(tests)) {
  if (only && !name.includes(only)) continue;
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (process.env.E2E_CONSOLE) page.on('console', (m) => console.log('  console:', m.text().slice(0, 140)));
  const started = Date.now();
  try {
    await fn({ page, url, shot: (n) => page.screenshot({ path: join(root, 'test-results', `${n}.png`) }) });
    if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
    console.log(`ok   ${name} (${Date.now() - started} ms)`);
  } catch (e) {
    failed++;
    console.log(`FAIL ${name}: ${e.stack || e}`);
    await page.screenshot({ path: join(root, 'test-results', `fail-${name.replace(/\W+/g, '_')}.png`) }).catch(() => {});
  }
  await page.close();
  await context.clearCookies();
}
await context.close();
server.close();
await rm(userDataDir, { recursive: true, force: true });
console.log(failed ? `${failed} browser test(s) failed` : 'all browser tests passed');
process.exit(failed ? 1 : 0);
