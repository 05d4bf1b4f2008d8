// Action calls from a real page: the loading overlay, the socket check, the
// 30-second timeout, reporting of vanished patch targets and form collection.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, openPage, pauseClock, recordFrames, responses, screenshot, startServer, until, watchLoader,
} from './harness.mjs';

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

// A click through the DOM: no waiting on animation frames, which the fake
// clock holds while it is paused.
const tap = (page, selector) => page.evaluate((s) => document.querySelector(s).click(), selector);
const text = (page, id) => page.evaluate((i) => document.getElementById(i)?.textContent ?? null, id);
const loaderShown = (page) => page.evaluate(() => document.querySelectorAll('[aria-busy]').length);
const seenLoaders = (page) => page.evaluate(() => window.__seenLoaders);
const pendingCalls = (page) => page.evaluate(() => Object.keys(window.__teskPending || {}).length);

describe('loading overlay', { timeout: 60000 }, () => {
  test('a call answered within 80 ms never shows it', async () => {
    const { context, page, errors } = await openPage(browser, server, { clock: true });
    try {
      await pauseClock(page);
      await watchLoader(page);
      await tap(page, '#fast');
      await page.clock.runFor(80);
      await page.waitForFunction(() => document.getElementById('out').textContent === 'fast');
      await page.clock.runFor(2000);
      assert.equal(await seenLoaders(page), 0);
      assert.equal(await pendingCalls(page), 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  for (const scheme of ['light', 'dark']) {
    test(`two calls share one overlay, removed after both (${scheme})`, async () => {
      const { context, page } = await openPage(browser, server, { clock: true, colorScheme: scheme });
      try {
        await pauseClock(page);
        await watchLoader(page);
        await tap(page, '#slow-a');
        await tap(page, '#hold');
        await page.clock.runFor(119);
        assert.equal(await loaderShown(page), 0, 'not before 120 ms');
        await page.clock.runFor(100);
        assert.equal(await loaderShown(page), 1);
        await page.clock.runFor(200);
        await screenshot(page, `loader-${scheme}`);
        await page.waitForFunction(() => document.getElementById('out-a').textContent === 'slow 300');
        await page.clock.runFor(500);
        assert.equal(await loaderShown(page), 1, 'still shown while the held call waits');
        await tap(page, '#release');
        await page.waitForFunction(() => document.getElementById('out-b').textContent === 'held');
        await page.waitForFunction(() => document.getElementById('out-r').textContent === 'released');
        await page.clock.runFor(159);
        assert.equal(await page.evaluate(() => document.querySelectorAll('.z-50').length), 1, 'fading out');
        await page.clock.runFor(2);
        assert.equal(await loaderShown(page), 0);
        assert.equal(await page.evaluate(() => document.querySelectorAll('.z-50').length), 0, 'removed after 160 ms');
        assert.equal(await seenLoaders(page), 1);
        assert.equal(await pendingCalls(page), 0);
      } finally {
        await context.close();
      }
    });
  }
});

describe('failed calls', { timeout: 90000 }, () => {
  test('a click with the socket closed shows "Connection not available" and leaves no loader', async () => {
    const { context, page } = await openPage(browser, server, { clock: true });
    try {
      await pauseClock(page);
      await watchLoader(page);
      await page.evaluate(() => {
        window.__teskWS.close();
        document.getElementById('fast').click();
      });
      assert.equal(await text(page, '__error_text__'), 'Connection not available');
      await page.clock.runFor(500);
      assert.equal(await seenLoaders(page), 0);
      assert.equal(await pendingCalls(page), 0);
      assert.equal(await text(page, 'out'), '-');
    } finally {
      await context.close();
    }
  });

  test('an unanswered call times out after exactly 30 s; its late answer changes nothing', async () => {
    let frames;
    const { context, page } = await openPage(browser, server, {
      clock: true, beforeGoto: (p) => { frames = recordFrames(p); },
    });
    try {
      await pauseClock(page);
      const before = responses(frames);
      await tap(page, '#silent');
      await page.clock.runFor(29999);
      assert.equal(await text(page, '__error_toast__'), null, 'no toast before 30 s');
      assert.equal(await loaderShown(page), 1, 'the loader stays while waiting');
      await page.clock.runFor(2);
      assert.equal(await text(page, '__error_text__'), 'Request timeout');
      await page.clock.runFor(200);
      assert.equal(await loaderShown(page), 0);
      assert.equal(await pendingCalls(page), 0);
      await until(() => responses(frames) > before, 'the late answer');
      await page.clock.runFor(1000);
      assert.equal(await text(page, 'out'), '-');
      assert.equal(await page.evaluate(() => document.getElementById('__messages__').children.length), 1,
        'only the error toast, no late notification');
      assert.equal(await text(page, '__error_text__'), 'Request timeout');
    } finally {
      await context.close();
    }
  });
});

describe('patch targets', { timeout: 60000 }, () => {
  test('the second consecutive miss of a target reports it; a hit resets the count', async () => {
    let frames;
    const { context, page } = await openPage(browser, server, { beforeGoto: (p) => { frames = recordFrames(p); } });
    try {
      const invalids = () => frames.sent.filter((m) => m.type === 'invalid');
      const press = async () => {
        const n = responses(frames);
        await tap(page, '#ghost');
        await until(() => responses(frames) > n, 'the ghost answer');
        // The page handles the answer in the same task that receives it.
        await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
      };
      await press();
      assert.equal(invalids().length, 0, 'the first miss sends nothing');
      await press();
      assert.deepEqual(invalids(), [{ type: 'invalid', id: 'ghost-target' }]);

      await page.evaluate(() => {
        const d = document.createElement('div');
        d.id = 'ghost-target';
        document.getElementById('page').appendChild(d);
      });
      await press();
      assert.equal(await text(page, 'ghost-target'), 'found');
      await page.evaluate(() => document.getElementById('ghost-target').remove());
      await press();
      assert.equal(invalids().length, 1, 'a miss after a hit starts counting again');
      await press();
      assert.equal(invalids().length, 2);
    } finally {
      await context.close();
    }
  });
});

describe('call values', { timeout: 60000 }, () => {
  test('values come back into the record as rendered, from the page and from an answer', async () => {
    const want = ['Jan    Novak', 'D:/Data/*old', 'C:/*/Pohoda.exe',
      'X]) "q" \'a\' <b>&amp; \\ \u010cu\u010doriedka //  '];
    const { context, page, errors } = await openPage(browser, server);
    try {
      // The page's own button (compacted with the page, run by the browser),
      // then the one in the answer (read into the element tree and bound).
      for (const button of ['#values', '#values-again']) {
        await page.evaluate(() => document.getElementById('values-echo')?.remove());
        await tap(page, button);
        await page.waitForFunction(() => document.getElementById('values-echo') !== null);
        assert.deepEqual(JSON.parse(await text(page, 'values-echo')), want, button);
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('form collection', { timeout: 60000 }, () => {
  const cases = [
    { button: '#save', submit: { name: 'go', type: 'submit', value: 'save' } },
    { button: '#plain', submit: null },
  ];
  for (const c of cases) {
    test(`fields sent when submitted with ${c.button}`, async () => {
      const { context, page } = await openPage(browser, server);
      try {
        await tap(page, c.button);
        await page.waitForFunction(() => document.getElementById('echo').textContent !== '');
        const items = JSON.parse(await text(page, 'echo'));
        const pick = (it) => ({ name: it.name, type: it.type, value: it.value });
        const expected = [
          { name: 'given', type: 'text', value: 'g' },
          { name: 'dup', type: 'text', value: 'second' },
          { name: 'on', type: 'checkbox', value: 'true' },
          { name: 'off', type: 'checkbox', value: 'false' },
          { name: 'pick', type: 'radio', value: 'b' },
          { name: 'count', type: 'number', value: '7' },
          { name: 'choice', type: 'text', value: 'q' },
        ];
        if (c.submit) expected.push(c.submit);
        assert.deepEqual(items.map(pick), expected);
        assert.equal(page.url(), server.url + '/', 'the browser did not submit the form itself');
      } finally {
        await context.close();
      }
    });
  }
});

describe('file fields', { timeout: 60000 }, () => {
  test('a chosen file travels as Base64 with its name and type; an empty file field as an empty item', async () => {
    const { context, page } = await openPage(browser, server);
    try {
      await page.setInputFiles('#doc', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hello, files') });
      await tap(page, '#send');
      await page.waitForFunction(() => document.getElementById('echo').textContent !== '');
      const echo = JSON.parse(await text(page, 'echo'));
      assert.deepEqual(JSON.parse(echo.body).map((it) => [it.name, it.type, it.value]), [['note', 'text', 'n']]);
      assert.deepEqual(echo.files, [{
        name: 'doc', filename: 'notes.txt', content_type: 'text/plain', value: Buffer.from('hello, files').toString('base64'),
      }, { name: 'empty', filename: '', content_type: '', value: '' }]);
    } finally {
      await context.close();
    }
  });
});

describe('pushed patches', { timeout: 60000 }, () => {
  test('a patch pushed to the session replaces the placeholder', async () => {
    const { context, page, errors } = await openPage(browser, server);
    try {
      await page.waitForFunction(() => window.__teskWS && window.__teskWS.readyState === 1);
      await tap(page, '#later');
      await page.waitForFunction(() => document.getElementById('later-wait') !== null);
      await tap(page, '#push');
      await page.waitForFunction(() => document.getElementById('later-done')?.textContent === 'pushed');
      assert.equal(await text(page, 'later-wait'), null);
      // The push goes out before the call's own answer.
      await page.waitForFunction(() => document.getElementById('out-p').textContent === 'pushed to 1');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
