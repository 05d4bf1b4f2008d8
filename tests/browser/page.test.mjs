// The page itself: client navigation, the theme, notifications and the error
// toast, value nesting, and the local assets with every other host blocked.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, pauseClock, screenshot, startServer } from './harness.mjs';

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

const text = (page, selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);

describe('navigation', { timeout: 60000 }, () => {
  test('a 404 content fetch shows the not-found view and leaves no loader', async () => {
    const { context, page } = await openPage(browser, server);
    try {
      await page.evaluate(() => {
        window.__routes['/gone'] = '/gone';
        window.__router.navigate('/gone?x=1', true);
      });
      await page.waitForFunction(() => document.title === '404 - Page not found');
      assert.equal(await text(page, '#__content__ h1'), '404 - Page not found');
      assert.equal(await text(page, '#__content__ p'), 'No route matched /gone?x=1');
      await page.waitForFunction(() => document.querySelectorAll('[aria-busy]').length === 0);
      assert.equal(await page.evaluate(() => document.getElementById('__error_toast__')), null);
    } finally {
      await context.close();
    }
  });

  test('paths in no manifest entry never reach the server; pattern routes do', async () => {
    const { context, page } = await openPage(browser, server);
    try {
      const requests = [];
      // The fetch goes to the manifest's address; the body names the path.
      page.on('request', (r) => requests.push(`${r.method()} ${new URL(r.url()).pathname} ${r.postData()}`));
      const cases = [
        { to: 'nowhere', shown: 'No route matched /nowhere' },
        { to: '/items/42/more', shown: 'No route matched /items/42/more' },
        { to: '/items', shown: 'No route matched /items' },
      ];
      for (const c of cases) {
        await page.evaluate((to) => window.__router.navigate(to, true), c.to);
        assert.equal(await text(page, '#__content__ p'), c.shown, c.to);
      }
      assert.deepEqual(requests, []);

      await page.evaluate(() => window.__router.navigate('/items/42?tab=2', true));
      await page.waitForSelector('#item');
      assert.equal(await text(page, '#item'), 'item 42');
      assert.deepEqual(requests, ['POST /items/%7Bid%7D {"path":"/items/42?tab=2"}']);
      assert.equal(await page.evaluate(() => location.pathname + location.search), '/items/42?tab=2');
      assert.equal(await page.title(), 'Item');
    } finally {
      await context.close();
    }
  });
});

describe('full-page load', { timeout: 60000 }, () => {
  test('__load swaps in another page, runs its scripts and shows its content', async () => {
    const { context, page } = await openPage(browser, server);
    try {
      await page.evaluate(() => { window.__stayed = true; });
      await page.evaluate(() => window.__load('/items/7'));
      await page.waitForSelector('#item');
      assert.equal(await text(page, '#item'), 'item 7');
      assert.equal(await page.evaluate(() => location.pathname), '/items/7');
      assert.equal(await page.evaluate(() => window.__stayed), true, 'no browser navigation');
      assert.equal(await page.title(), 'Item');
      await page.waitForFunction(() => document.querySelectorAll('[aria-busy]').length === 0);
    } finally {
      await context.close();
    }
  });
});

describe('theme', { timeout: 60000 }, () => {
  // Records whether the page was dark when the body element first appeared.
  const observe = (stored) => {
    if (stored === null) localStorage.removeItem('theme');
    else localStorage.setItem('theme', stored);
    new MutationObserver((records, observer) => {
      if (document.body) {
        window.__darkAtBody = document.documentElement.classList.contains('dark');
        observer.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  };
  const dark = (page) => page.evaluate(() => document.documentElement.classList.contains('dark'));
  const cases = [
    { stored: 'dark', system: 'light', first: true, afterSwitch: true },
    { stored: 'light', system: 'dark', first: false, afterSwitch: false },
    { stored: null, system: 'dark', first: true, afterSwitch: false },
    { stored: null, system: 'light', first: false, afterSwitch: true },
    { stored: 'system', system: 'light', first: false, afterSwitch: true },
  ];
  for (const c of cases) {
    test(`stored ${c.stored}, system ${c.system}`, async () => {
      const { context, page } = await openPage(browser, server, {
        colorScheme: c.system, init: { content: `(${observe})(${JSON.stringify(c.stored)})` },
      });
      try {
        assert.equal(await page.evaluate(() => window.__darkAtBody), c.first, 'before the body is drawn');
        assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme),
          c.first ? 'dark' : 'light');
        // A listener added now runs after the page's own (added at load), so
        // once it has seen the change the page has reacted to it.
        await page.evaluate(() => {
          window.__schemeChanged = new Promise((resolve) => matchMedia('(prefers-color-scheme: dark)')
            .addEventListener('change', () => resolve(true), { once: true }));
        });
        await page.emulateMedia({ colorScheme: c.system === 'dark' ? 'light' : 'dark' });
        await page.evaluate(() => window.__schemeChanged);
        assert.equal(await dark(page), c.afterSwitch, 'after the system preference changed');
      } finally {
        await context.close();
      }
    });
  }

  test('setTheme stores the mode; toggleTheme flips it', async () => {
    const { context, page } = await openPage(browser, server);
    try {
      const state = () => page.evaluate(() => [localStorage.getItem('theme'), document.documentElement.classList.contains('dark')]);
      await page.evaluate(() => window.setTheme('dark'));
      assert.deepEqual(await state(), ['dark', true]);
      await page.evaluate(() => window.toggleTheme());
      assert.deepEqual(await state(), ['light', false]);
      await page.evaluate(() => window.toggleTheme());
      assert.deepEqual(await state(), ['dark', true]);
    } finally {
      await context.close();
    }
  });
});

describe('notifications', { timeout: 60000 }, () => {
  const looks = [
    { variant: 'success', bg: 'rgb(220, 252, 231)', accent: 'rgb(22, 163, 74)', color: 'rgb(22, 101, 52)' },
    { variant: 'error', bg: 'rgb(254, 226, 226)', accent: 'rgb(220, 38, 38)', color: 'rgb(153, 27, 27)' },
    { variant: 'warning', bg: 'rgb(238, 242, 255)', accent: 'rgb(79, 70, 229)', color: 'rgb(55, 48, 163)' },
    { variant: 'info', bg: 'rgb(238, 242, 255)', accent: 'rgb(79, 70, 229)', color: 'rgb(55, 48, 163)' },
  ];

  for (const scheme of ['light', 'dark']) {
    test(`look by variant and lifetime (${scheme})`, async () => {
      const { context, page } = await openPage(browser, server, { clock: true, colorScheme: scheme });
      try {
        await pauseClock(page);
        await page.evaluate((list) => {
          for (const l of list) window.__notify(`A ${l.variant} message`, l.variant);
          window.__notify('Stays until reloaded by hand', 'error-reload');
        }, looks);
        const rows = () => page.evaluate(() => [...document.getElementById('__messages__').children].map((r) => {
          const s = getComputedStyle(r);
          return {
            text: r.textContent, bg: s.backgroundColor, accent: s.borderLeftColor, color: s.color,
            width: s.width, left: s.borderLeftWidth, button: r.querySelector('button')?.textContent ?? null,
          };
        }));
        const shown = await rows();
        assert.equal(shown.length, looks.length + 1);
        looks.forEach((l, i) => {
          assert.deepEqual(shown[i], {
            text: `A ${l.variant} message`, bg: l.bg, accent: l.accent, color: l.color, width: '340px', left: '4px', button: null,
          }, l.variant);
        });
        assert.equal(shown[looks.length].button, 'Reload');
        await page.evaluate(() => window.__error('A failure the user should see'));
        await screenshot(page, `notifications-${scheme}`);

        await page.clock.runFor(4990);
        assert.equal((await rows()).length, looks.length + 2, 'all still there before 5 s');
        await page.clock.runFor(20);
        assert.deepEqual((await rows()).map((r) => r.text),
          ['Stays until reloaded by hand' + 'Reload', 'A failure the user should see' + 'Reload']);
        await page.clock.runFor(83000);
        assert.equal((await rows()).length, 1, 'error-reload gone after 88 s; the error toast stays');
      } finally {
        await context.close();
      }
    });
  }

  test('an action queues a notification', async () => {
    const { context, page } = await openPage(browser, server);
    try {
      await page.evaluate(() => document.getElementById('notify').click());
      await page.waitForFunction(() => document.getElementById('__messages__')?.textContent === 'Saved');
      assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('__messages__').firstChild).backgroundColor),
        'rgb(220, 252, 231)');
    } finally {
      await context.close();
    }
  });

  test('the error toast is one, with the latest text', async () => {
    const { context, page } = await openPage(browser, server);
    try {
      const toasts = () => page.evaluate(() => [...document.querySelectorAll('#__error_toast__')].map((t) =>
        document.getElementById('__error_text__').textContent + '|' + t.querySelector('button').textContent));
      await page.evaluate(() => { window.__error('first'); window.__error('second'); });
      assert.deepEqual(await toasts(), ['second|Reload']);
      await page.evaluate(() => window.__error(''));
      assert.deepEqual(await toasts(), ['Something went wrong ...|Reload']);
    } finally {
      await context.close();
    }
  });
});

describe('value nesting', { timeout: 30000 }, () => {
  test('__stringify nests dotted names and converts by type', async () => {
    const { context, page } = await openPage(browser, server);
    try {
      const cases = [
        { items: [{ name: 'a', type: 'text', value: 'x' }], out: { a: 'x' } },
        { items: [{ name: 'a.b.c', type: 'float64', value: '2.5' }], out: { a: { b: { c: 2.5 } } } },
        { items: [{ name: 'on', type: 'checkbox', value: 'true' }, { name: 'off', type: 'bool', value: 'yes' }],
          out: { on: true, off: false } },
        { items: [{ name: 'd', type: 'date', value: '2024-02-03T00:00:00Z' }], out: { d: '2024-02-03T00:00:00.000Z' } },
        { items: [{ name: 'p.x', type: 'int', value: '1' }, { name: 'p.y', type: 'text', value: '2' }],
          out: { p: { x: '1', y: '2' } } },
        { items: [], out: {} },
      ];
      for (const c of cases) {
        const got = JSON.parse(await page.evaluate((items) => window.__stringify(items), c.items));
        assert.deepEqual(got, c.out, JSON.stringify(c.items));
      }
    } finally {
      await context.close();
    }
  });
});

describe('local assets', { timeout: 60000 }, () => {
  test('with every other host blocked the page is styled and its fonts load', async () => {
    const context = await browser.newContext({ viewport: { width: 900, height: 560 } });
    try {
      const own = new URL(server.url).host;
      const elsewhere = [];
      await context.route('**/*', (route) => {
        const url = new URL(route.request().url());
        if (url.host === own) return route.continue();
        elsewhere.push(url.href);
        return route.abort();
      });
      const page = await context.newPage();
      const assets = [];
      page.on('response', (r) => {
        if (new URL(r.url()).pathname.startsWith('/__assets/')) assets.push(r.status());
      });
      await page.goto(server.url + '/');
      await page.waitForSelector('#page');
      // Tailwind's browser build styles the utility classes.
      await page.waitForFunction(() => {
        const s = getComputedStyle(document.getElementById('styled'));
        return s.paddingTop === '16px' && s.borderTopLeftRadius === '8px' && s.backgroundColor === 'rgb(255, 255, 255)';
      });
      const fonts = await page.evaluate(async () => {
        const probes = [["24px 'Material Icons'", 'home'], ['800 16px Inter', 'Az'], ['800 16px Inter', 'ŽŁő'],
          ["500 16px 'JetBrains Mono'", 'Az'], ["600 16px 'Plus Jakarta Sans'", 'Az'], ["600 16px 'Plus Jakarta Sans'", 'čř']];
        const out = [];
        for (const [font, sample] of probes) {
          const faces = await document.fonts.load(font, sample);
          out.push(faces.length > 0 && faces.every((f) => f.status === 'loaded'));
        }
        return out;
      });
      assert.deepEqual(fonts, [true, true, true, true, true, true]);
      // The icon ligature turns the word into one 24 px glyph.
      await page.waitForFunction(() => document.getElementById('icon').getBoundingClientRect().width === 24);
      assert.deepEqual(elsewhere, []);
      assert.ok(assets.length >= 5 && assets.every((s) => s === 200), `asset statuses ${assets}`);
    } finally {
      await context.close();
    }
  });
});
