// A server restart: the page shows the offline overlay while the server is
// away and reloads itself once it is back.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, screenshot, startServer } from './harness.mjs';

let server;
let browser;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

test('a restarted server brings the page back by reloading it', { timeout: 60000 }, async () => {
  const pages = [];
  try {
    for (const scheme of ['light', 'dark']) pages.push({ scheme, ...(await openPage(browser, server, { colorScheme: scheme })) });
    for (const { page } of pages) {
      await page.evaluate(() => { window.__beforeRestart = true; });
    }
    await server.stop();
    for (const { page, scheme } of pages) {
      await page.waitForSelector('#__offline__');
      assert.equal(await page.evaluate(() => document.body.classList.contains('pointer-events-none')), true);
      assert.equal(await page.evaluate(() => document.getElementById('__offline__').textContent),
        'OfflineTrying to reconnect\u2026');
      await page.waitForFunction(() => getComputedStyle(document.getElementById('__offline__')).opacity === '1');
      await screenshot(page, `offline-${scheme}`);
    }
    const reloads = pages.map(({ page }) => page.waitForEvent('load', { timeout: 20000 }));
    server = await startServer(server.port);
    await Promise.all(reloads);
    for (const { page } of pages) {
      await page.waitForSelector('#page');
      assert.equal(await page.evaluate(() => window.__beforeRestart), undefined, 'the page was reloaded');
      assert.equal(await page.evaluate(() => document.getElementById('__offline__')), null);
      assert.equal(await page.evaluate(() => document.body.classList.contains('pointer-events-none')), false);
    }
  } finally {
    for (const { context } of pages) await context.close();
  }
});
