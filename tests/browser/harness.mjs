// Shared pieces of the browser tests: the toolkit page server (a child
// process on 127.0.0.1 with an ephemeral port), the system's Chromium driven
// by playwright-core, and small waiting helpers. Everything is bounded in time.
import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const pageProgram = process.env.VARLO_TOOLKIT_PAGE;
export const screenshotDir = process.env.VARLO_SCREENSHOT_DIR || '';
const chromiumPath = process.env.VARLO_CHROMIUM || '/usr/bin/chromium';

// Starts the toolkit page; resolves once it printed its port.
export function startServer(port = 0) {
  if (!pageProgram) throw new Error('VARLO_TOOLKIT_PAGE names the toolkit page program');
  return new Promise((resolve, reject) => {
    const child = spawn(pageProgram, [String(port)], { stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error('toolkit page did not start within 10 s'));
    }, 10000);
    child.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`toolkit page ended with ${code} before listening: ${out}`));
    });
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /listening (\d+)/.exec(out);
      if (!m) return;
      clearTimeout(timer);
      child.removeAllListeners('exit');
      const server = {
        port: Number(m[1]),
        url: `http://127.0.0.1:${m[1]}`,
        // Ends the process and resolves once it is gone.
        stop() {
          return new Promise((done) => {
            if (child.exitCode !== null || child.signalCode !== null) return done();
            child.once('exit', () => done());
            child.kill('SIGKILL');
          });
        },
      };
      resolve(server);
    });
  });
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    timeout: 30000,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--disable-quic'],
  });
}

// A fresh context and page; with `clock`, the page's timers are fake from
// the first script on (the test advances them).
export async function openPage(browser, server, { clock = false, colorScheme = 'light', init, beforeGoto } = {}) {
  const context = await browser.newContext({ colorScheme, viewport: { width: 900, height: 560 } });
  context.setDefaultTimeout(15000);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) errors.push(m.text());
  });
  if (clock) await page.clock.install();
  if (init) await page.addInitScript(init);
  if (beforeGoto) await beforeGoto(page);
  await page.goto(server.url + '/');
  await page.waitForSelector('#page');
  return { context, page, errors };
}

// Stops the page's clock a second from now: from then on only runFor moves it.
export async function pauseClock(page) {
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 1000);
}

// Counts every loading overlay that ever appears on the page.
export async function watchLoader(page) {
  await page.evaluate(() => {
    window.__seenLoaders = 0;
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) {
          if (n.id === '__loader__') window.__seenLoaders++;
        }
      }
    }).observe(document.documentElement, { childList: true, subtree: true });
  });
}

export async function screenshot(page, name) {
  if (!screenshotDir) return;
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, name + '.png') });
}

// Live-channel frames the page sends and receives, parsed, in order. Call
// before the page loads (openPage's beforeGoto).
export function recordFrames(page) {
  const frames = { sent: [], received: [] };
  const parse = (f) => {
    try {
      return JSON.parse(f.payload);
    } catch {
      return { raw: String(f.payload) };
    }
  };
  page.on('websocket', (ws) => {
    ws.on('framesent', (f) => frames.sent.push(parse(f)));
    ws.on('framereceived', (f) => frames.received.push(parse(f)));
  });
  return frames;
}

// Resolves once `test()` holds, checking every 20 ms; fails after `ms`.
export async function until(test, what, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await test()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

export const responses = (frames) => frames.received.filter((m) => m.type === 'response').length;
