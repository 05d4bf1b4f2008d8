// The instance editor's Policy card in the browser against the running agent
// (prepared by the console_policy_browser_tests program): narrowing to read
// only applies at once and the login is proven; widening back asks first,
// saying what the central server would then be able to do; the dashboard's
// badge shows the access. Both themes, and a narrow window.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, screenshot, until } from '../harness.mjs';

const url = process.env.VARLO_CONSOLE_URL;
const party = process.env.VARLO_PARTY;

let browser;
let context;
let page;

async function shots(name) {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => window.setTheme && window.setTheme(t), theme);
    await page.waitForTimeout(400);
    await screenshot(page, `${name}-${theme}`);
  }
  await page.evaluate(() => window.setTheme && window.setTheme('light'));
}

async function narrowFits(name) {
  await page.setViewportSize({ width: 420, height: 860 });
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => window.setTheme && window.setTheme(t), theme);
    const [scrollWidth, clientWidth] = await page.evaluate(
      () => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
    assert.ok(scrollWidth <= clientWidth, `${name} ${theme}: ${scrollWidth} px wide in a ${clientWidth} px window`);
  }
  await page.evaluate(() => window.setTheme && window.setTheme('light'));
  await shots(`${name}-narrow`);
  await page.setViewportSize({ width: 1280, height: 860 });
}

const card = () => page.locator('#policy-instance');
const option = (word) => card().locator(`.policy-option.policy-access[value="${word}"]`);
const current = () => card().locator('.policy-option-current').getAttribute('value');

before(async () => {
  await until(async () => {
    try {
      return (await fetch(url + '/')).ok;
    } catch {
      return false;
    }
  }, 'the console to answer', 60000);
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  context.setDefaultTimeout(20000);
  page = await context.newPage();
  await page.goto(url + '/');
  await page.getByText('Service Health').waitFor();
});
after(async () => {
  await context?.close();
  await browser?.close();
});

describe('policy', { timeout: 240000 }, () => {
  test('the dashboard shows full access, the service panel the agent-wide settings', async () => {
    await page.locator('.access-badge', { hasText: 'Full access' }).waitFor();
    const agent = page.locator('#policy-agent');
    await agent.waitFor();
    for (const [setting, word] of [['restart', 'allowed'], ['update', 'any'], ['logs', 'allowed']]) {
      assert.equal(await agent.locator(`.policy-option-current.policy-${setting}`).getAttribute('value'), word);
    }
  });

  test('read only in the editor applies at once and proves the login', async () => {
    await page.getByText('edit', { exact: true }).first().click();
    await card().waitFor();
    assert.equal(await current(), 'full');
    await option('read-only').click();
    await page.getByText('Policy saved').waitFor();
    await until(async () => (await current()) === 'read-only', 'read only to be in force', 10000);
    assert.equal(await card().locator('.policy-confirm').count(), 0, 'narrowing asks nothing');
    await card().locator('.policy-proof', { hasText: 'enforced by SQL Server' }).waitFor();
    const script = await card().locator('.policy-login-script').innerText();
    assert.match(script, /CREATE LOGIN/);
    assert.match(script, /db_datareader/);
    assert.match(script, /QUOTENAME\(@login\)/);
    await shots('policy-read-only');
    await narrowFits('policy-read-only');
  });

  test('widening back asks first and says what the central server could then do', async () => {
    await option('full').click();
    const confirm = card().locator('.policy-confirm');
    await confirm.waitFor();
    const gains = await confirm.locator('li').allInnerTexts();
    assert.deepEqual(gains, [`read and change any data of instance ${party}, and run any statement with sql.exec`]);
    assert.equal(await current(), 'read-only', 'nothing changes before the confirmation');
    await shots('policy-widening');
    await confirm.locator('.policy-confirm-keep').click();
    await until(async () => (await card().locator('.policy-confirm').count()) === 0, 'the question to go', 10000);
    assert.equal(await current(), 'read-only');
  });

  test('the dashboard badge says read only, enforced by SQL Server', async () => {
    await page.getByText('arrow_back', { exact: true }).click();
    await page.locator('.access-badge', { hasText: 'Read only: enforced by SQL Server' }).waitFor();
    await shots('policy-badge');
    await narrowFits('policy-badge');
  });
});
