// Opens an HTML file as a top-level page in Debian's headless Chromium, scripts allowed and no
// content security policy (as a page `qel read --html` wrote would be opened), clicks everything
// a reader could click, and prints as JSON what ran and what was asked for:
//   { "dialogs": [...], "requests": [{ "url", "type", "popup" }], "navigations": [...] }
// Every request is answered here (the page itself, an empty reply for anything else), so nothing
// leaves the machine.
//   node judge_page.mjs <playwright-core directory> <file.html>
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [playwrightDir, file] = process.argv.slice(2);
const { chromium } = await import(pathToFileURL(join(playwrightDir, 'index.mjs')).href);
const html = await readFile(file, 'utf8');
const PAGE = 'http://127.0.0.1:9/mail.html';

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_BIN || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--dns-prefetch-disable',
    '--proxy-server=127.0.0.1:9', '--proxy-bypass-list=<-loopback>'],
});
const report = { dialogs: [], requests: [], navigations: [] };
const context = await browser.newContext({ viewport: { width: 1000, height: 2000 } });
const page = await context.newPage();
await context.route('**/*', (route) => {
  const request = route.request();
  if (request.url() === PAGE) return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: html });
  // A window a link opened asks for its document before its frame exists.
  let popup = true;
  try { popup = request.frame().page() !== page; } catch { /* a new window */ }
  report.requests.push({ url: request.url(), type: request.resourceType(), popup });
  return route.fulfill({ status: 204, body: '' });
});
const watch = (p) => p.on('dialog', (dialog) => {
  report.dialogs.push(dialog.message());
  dialog.dismiss().catch(() => {});
});
watch(page);
context.on('page', watch);
page.on('framenavigated', (frame) => report.navigations.push(frame.url()));

await page.goto(PAGE);
await page.waitForTimeout(500);
// Links, images (image maps), and every part of an SVG drawing.
const targets = page.locator('a, img, svg *, button');
for (let i = 0, n = await targets.count(); i < n; i++) {
  await targets.nth(i).click({ force: true, timeout: 500 }).catch(() => {});
  if (page.url() !== PAGE) break;
}
await page.waitForTimeout(500);
await browser.close();
process.stdout.write(JSON.stringify(report));
