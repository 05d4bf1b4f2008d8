// The diagnostics screen in the browser against the running agent (prepared
// by the diagnostics_browser_tests program), in one of two stages:
//   VARLO_DIAG_STAGE=healthy  every peer up: no row fails;
//   VARLO_DIAG_STAGE=broken   the SQL server and the messaging server stopped,
//                             the client identity replaced by one that
//                             expires in 10 days: the rows say so.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { launchBrowser, screenshot, screenshotDir, until } from '../harness.mjs';

const url = process.env.VARLO_CONSOLE_URL;
const stage = process.env.VARLO_DIAG_STAGE;
const partyId = process.env.VARLO_PARTY_ID;
const sqlPassword = process.env.VARLO_SQL_PASSWORD;

let browser;
let page;

// Every row of the screen: its outcome, section, subject and finding.
async function rows() {
  return page.locator('#diagnostics-rows .diag-row').evaluateAll((els) => els.map((el) => ({
    outcome: el.querySelector('.diag-outcome').textContent.trim(),
    subject: el.querySelector('.diag-subject').textContent.trim(),
    found: el.querySelector('.diag-found').textContent.trim(),
    hint: el.querySelector('.diag-hint')?.textContent.trim() ?? '',
    text: el.textContent,
  })));
}

function row(all, section, subjectPart) {
  const found = all.find((r) => r.text.includes(section) && r.subject.includes(subjectPart));
  assert.ok(found, `a ${section} row for "${subjectPart}" in ${JSON.stringify(all, null, 1)}`);
  return found;
}

async function openDiagnostics() {
  await page.goto(url + '/');
  await page.getByText('Service Health').waitFor();
  await screenshot(page, `diagnostics-dashboard-${stage}`);
  await page.getByText('Diagnostics', { exact: false }).first().click();
  await page.locator('#diagnostics-rows .diag-row').first().waitFor({ timeout: 20000 });
}

async function shots(name) {
  for (const width of [1280, 420]) {
    await page.setViewportSize({ width, height: 900 });
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => window.setTheme && window.setTheme(t), theme);
      await page.waitForTimeout(400);
      const [scrollWidth, clientWidth] = await page.evaluate(
        () => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
      assert.ok(scrollWidth <= clientWidth, `${width} px, ${theme}: the page is ${scrollWidth} px wide`);
      if (screenshotDir) {
        mkdirSync(screenshotDir, { recursive: true });
        await page.screenshot({ path: path.join(screenshotDir, `diagnostics-${name}-${width}-${theme}.png`), fullPage: true });
      }
    }
  }
  await page.evaluate(() => window.setTheme && window.setTheme('light'));
  await page.setViewportSize({ width: 1280, height: 900 });
}

// One request on a connection of its own: a kept-alive connection would hold
// the test program open until the console closes it.
function consoleAnswers() {
  return new Promise((resolve) => {
    const request = http.get(url + '/', { agent: false }, (response) => {
      response.resume();
      resolve(response.statusCode === 200);
    });
    request.on('error', () => resolve(false));
  });
}

before(async () => {
  await until(consoleAnswers, 'the console to answer', 60000);
  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  context.setDefaultTimeout(20000);
  page = await context.newPage();
});
after(async () => {
  await browser?.close();
});

describe('diagnostics', { timeout: 120000 }, () => {
  test('healthy: every check passes, each peer named', { skip: stage !== 'healthy' }, async () => {
    await openDiagnostics();
    const all = await rows();
    assert.deepEqual(all.filter((r) => r.outcome === 'FAIL'), [], 'no failing row');
    assert.equal(row(all, 'Messaging', '127.0.0.1:4222').outcome, 'OK');
    assert.match(row(all, 'Messaging', '127.0.0.1:4222').found, /TCP connected in \d+ ms; TLSv1\.3 .*\(PONG\)/);
    const instance = row(all, 'Instance', partyId);
    assert.equal(instance.outcome, 'OK');
    assert.match(instance.found, /login as agent accepted; system database X1_sys present; 3 company databases; online in this process/);
    assert.equal(row(all, 'Client identity', 'Validity').outcome, 'OK');
    assert.match(row(all, 'Update server', '/varlo-agent.version').found, /offers version /);
    assert.match(row(all, 'Service', 'varlo-agent-stage').found, /registered, starts automatically, running/);
    assert.equal(await page.locator('#diagnostics-bundle').getAttribute('href'), '/support-bundle');
    assert.ok(!(await page.content()).includes(sqlPassword), 'no password on the page');
    await shots('healthy');
  });

  test('broken: the stopped servers and the expiring identity are named', { skip: stage !== 'broken' }, async () => {
    await openDiagnostics();
    let all = await rows();
    const instance = row(all, 'Instance', partyId);
    assert.equal(instance.outcome, 'FAIL');
    assert.match(instance.found, /not reachable: connection refused/);
    assert.ok(instance.hint.includes('Start SQL Server'), instance.hint);
    const messaging = row(all, 'Messaging', '127.0.0.1:4222');
    assert.equal(messaging.outcome, 'FAIL');
    assert.match(messaging.found, /connection refused/);
    const validity = row(all, 'Client identity', 'Validity');
    assert.equal(validity.outcome, 'WARN');
    assert.match(validity.found, /expires soon, 10 days left/);
    assert.equal(await page.locator('#diagnostics-overall .diag-outcome').textContent(), 'FAIL');
    await shots('broken');

    // Run again: the checks run anew and the screen is drawn again.
    await page.evaluate(() => { document.getElementById('diagnostics').dataset.old = '1'; });
    await page.locator('#diagnostics-run-again').click();
    await until(() => page.evaluate(() => {
      const screen = document.getElementById('diagnostics');
      return screen !== null && screen.dataset.old !== '1';
    }), 'the screen drawn again', 20000);
    all = await rows();
    assert.equal(row(all, 'Instance', partyId).outcome, 'FAIL');
  });
});
