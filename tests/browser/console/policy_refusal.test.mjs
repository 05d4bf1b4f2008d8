// After the central server's sql.exec was refused and the policy file was
// damaged (by the console_policy_browser_tests program): the refusal in
// Activity with its rule, the damage in red at the top of the console, and
// the file mended by saving a setting in the service panel's Policy card,
// which asks first since every call but the status is refused meanwhile.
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

before(async () => {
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

describe('policy refusals and a damaged file', { timeout: 240000 }, () => {
  test('the damaged file is shown in red at the top, saying why', async () => {
    const banner = page.locator('#policy-banner');
    await banner.getByText('The policy file cannot be used', { exact: false }).waitFor();
    assert.match(await banner.innerText(), /cannot parse policy\.json/);
    await page.locator('.access-badge', { hasText: 'Policy file damaged' }).waitFor();
    await shots('policy-damaged');
  });

  test('the refused sql.exec is in Activity with its rule', async () => {
    await page.getByText('insights', { exact: true }).first().click();
    await page.locator('#activity-calls').waitFor();
    const refused = page.locator('#activity-calls .activity-refused').first();
    await refused.waitFor();
    const text = await refused.innerText();
    assert.match(text, /sql\.exec/);
    assert.match(text, /refused/);
    assert.match(text, /rule: read only/);
    assert.ok(text.includes(`sql.exec is not allowed on instance ${party} (read only)`), text);
    await shots('policy-refusal-activity');
    await page.getByText('arrow_back', { exact: true }).click();
    await page.getByText('Service Health').waitFor();
  });

  test('saving a setting in the service panel mends the file after a confirmation', async () => {
    const agent = page.locator('#policy-agent');
    await agent.locator('.policy-damaged').waitFor();
    await agent.locator('.policy-option.policy-restart[value="refused"]').click();
    const confirm = agent.locator('.policy-confirm');
    await confirm.waitFor();
    const gains = await confirm.locator('li').allInnerTexts();
    assert.ok(gains.some((g) => g.includes('read this agent\'s whole log')), gains.join('\n'));
    assert.ok(!gains.some((g) => g.includes('restart this agent')), 'restart stays refused');
    await shots('policy-mend-confirm');
    await confirm.locator('.policy-confirm-allow').click();
    await page.getByText('Policy saved').waitFor();
    await until(async () => (await page.locator('#policy-banner').innerText()).trim() === '', 'the banner to go', 10000);
    assert.equal(await agent.locator('.policy-damaged').count(), 0);
    assert.equal(
      await agent.locator('.policy-option-current.policy-restart').getAttribute('value'), 'refused');
  });
});
