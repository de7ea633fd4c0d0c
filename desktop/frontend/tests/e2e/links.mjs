// Links in a message frame: every element with an href (image map areas too) goes through the
// page's link rules, whatever its target says; none navigates the frame or the page.
import assert from 'node:assert/strict';
import { detail, openInShell, sender } from './fake-shell.mjs';

// A 1 by 1 pixel PNG.
const DOT = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

export const tests = {
  async 'an image map area in a message goes through the link rules, never the frame'({ page, url }) {
    const html = `<p>Offer map</p><img id="pic" src="${DOT}" usemap="#m" width="200" height="80">`
      + '<map name="m"><area shape="rect" coords="0,0,200,80" href="http://127.0.0.1:9/offer" target="_top"></map>';
    await openInShell(page, url, { accounts: [{ name: 'work', email: 'me@work.example', default: true }],
      senders: { INBOX: [sender('Alice', 'alice@x.example', [[1, 5, 'Map']])] }, defaultSenders: { INBOX: [] },
      details: { 1: detail(1, 'Map', 'alice@x.example', html) } });
    await page.getByTestId('email-card').first().locator('.ec-head').click();
    const frame = page.frameLocator('iframe[title="Email content"]');
    await frame.locator('area').waitFor({ state: 'attached' });
    await frame.locator('#pic').click({ position: { x: 100, y: 40 } });
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'open_external_url'), null, { timeout: 5000 });
    const opened = (await page.evaluate(() => window.__calls)).filter((c) => c.command === 'open_external_url');
    assert.deepEqual(opened.map((c) => c.args.url), ['http://127.0.0.1:9/offer']);
    // The frame still shows the message, and the page is where it was.
    await page.waitForTimeout(300);
    assert.equal(await frame.locator('#pic').count(), 1);
    assert.equal(await page.frames()[1]?.url(), 'about:srcdoc');
    assert.equal(page.url(), url);
  },
};
