// The console in the browser against the running agent (prepared by the
// console_browser_tests program): every screen, its actions and what they
// store or announce. The steps share one agent and run in order.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, screenshot, until } from '../harness.mjs';

const url = process.env.VARLO_CONSOLE_URL;
const workDir = process.env.VARLO_WORK_DIR;
const messagesFile = process.env.VARLO_MESSAGES;
const sql = {
  port: process.env.VARLO_SQL_PORT,
  user: process.env.VARLO_SQL_USER,
  password: process.env.VARLO_SQL_PASSWORD,
};

// The storage file as the agent wrote it; before the first write there is none.
const readData = () => {
  const file = path.join(workDir, 'data');
  if (!existsSync(file)) return { instances: [], identifiers: [] };
  const data = JSON.parse(readFileSync(file, 'utf8'));
  return { ...data, instances: data.instances ?? [], identifiers: data.identifiers ?? [] };
};
const messages = () => readFileSync(messagesFile, 'utf8').split('\n').filter((l) => l !== '');
const count = (subject) => messages().filter((l) => l.startsWith(subject + ' ')).length;

let browser;
let context;
let page;
let partyId;

// Waits for a notification with this text that no earlier call has seen and
// returns its variant. A row stays on screen for 5 s, so without the mark a
// second save within that time would be answered by the first save's row.
async function notification(text) {
  const row = page.locator('#__messages__ [role=status]:not([data-seen])', { hasText: text }).last();
  await row.waitFor({ timeout: 15000 });
  const variant = await row.getAttribute('data-variant');
  await page.evaluate(() => document.querySelectorAll('#__messages__ [role=status]')
    .forEach((r) => r.setAttribute('data-seen', '')));
  return variant;
}

// The page id of an instance's row: its party id in hexadecimal.
const rowId = (party) => 'instance-' + Buffer.from(party, 'utf8').toString('hex');

async function dashboard() {
  await page.getByText('Service Health').waitFor();
}

// Both themes of the screen as it stands.
// (The colours ease over 0.2 s; each picture waits for that to end.)
async function shots(name) {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => window.setTheme && window.setTheme(t), theme);
    await page.waitForTimeout(400);
    await screenshot(page, `${name}-${theme}`);
  }
  await page.evaluate(() => window.setTheme && window.setTheme('light'));
}

async function waitForConsole() {
  await until(async () => {
    try {
      const r = await fetch(url + '/');
      return r.ok;
    } catch {
      return false;
    }
  }, 'the console to answer', 60000);
}

before(async () => {
  await waitForConsole();
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  context.setDefaultTimeout(20000);
  page = await context.newPage();
  await page.goto(url + '/');
  await dashboard();
});
after(async () => {
  await context?.close();
  await browser?.close();
});

describe('console', { timeout: 300000 }, () => {
  test('the empty dashboard', async () => {
    assert.equal(await page.title(), 'VARLO Agent');
    await page.getByText('No Instances Configured').waitFor();
    assert.equal(await page.getByText('0 active').count(), 1);
    await page.getByText('ONLINE').waitFor();
    await shots('dashboard-empty');
  });

  test('adding an instance, testing it, saving it', async () => {
    await page.getByText('Add Instance').first().click();
    await page.getByText('New Instance').waitFor();
    const form = {
      MssqlHost: '127.0.0.1', MssqlPort: sql.port, MssqlPrefix: 'X1', MssqlUser: sql.user, MssqlPwd: sql.password,
      PohodaExe: workDir, PohodaUser: 'admin', PohodaPwd: 'app-secret',
    };
    for (const [name, value] of Object.entries(form)) await page.locator(`input[name=${name}]`).fill(value);
    await shots('editor-new');

    await page.locator('button[value=test]').click();
    await page.getByText('Test Results').waitFor();
    // The card names the server it tested, then one line per check.
    const tested = await page.locator('#test-results .test-server').textContent();
    assert.equal(tested, `127.0.0.1:${sql.port}, user ${sql.user}, databases X1`);
    const lines = await page.locator('#test-results .font-mono:not(.test-server)').allTextContents();
    assert.deepEqual(lines, [
      'OK - MSSQL connection',
      'OK - POHODA executable found',
      'SKIP - POHODA documents not configured',
      'SKIP - POHODA login test (requires manual verification)',
    ]);
    assert.equal(readData().instances.length, 0, 'a test stores nothing');
    await shots('editor-test-results');

    // The test kept the values; the passwords are typed again.
    await page.locator('input[name=MssqlPwd]').fill(sql.password);
    await page.locator('input[name=PohodaPwd]').fill('app-secret');
    await page.locator('button[value=save]').click();
    assert.equal(await notification('Instance saved'), 'success');
    await page.getByText('STOPPED').first().waitFor();
    const stored = readData().instances;
    assert.equal(stored.length, 1);
    partyId = stored[0].party_id;
    assert.match(partyId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(await page.getByText(partyId).count(), 1);
    const source = await page.content();
    assert.ok(!source.includes(sql.password) && !source.includes('app-secret'), 'no stored password on the page');
    await shots('dashboard-rows');
  });

  test('editing keeps the stored passwords unless new ones are typed', async () => {
    const before = readData().instances[0];
    await page.getByText('edit', { exact: true }).first().click();
    await page.getByText('Edit Instance').waitFor();
    assert.equal(await page.locator('input[name=MssqlPwd]').inputValue(), '');
    assert.equal(await page.locator('input[name=PohodaPwd]').inputValue(), '');
    await shots('editor-edit');
    await page.locator('input[name=PohodaUser]').fill('admin2');
    await page.locator('button[value=save]').click();
    assert.equal(await notification('Instance saved'), 'success');
    let after = readData().instances[0];
    assert.equal(after.pohoda_user, 'admin2');
    // The cipher is deterministic: the same password gives the same text.
    assert.equal(after.mssql_pwd, before.mssql_pwd, 'database password kept');
    assert.equal(after.pohoda_pwd, before.pohoda_pwd, 'program password kept');

    await page.getByText('edit', { exact: true }).first().click();
    await page.getByText('Edit Instance').waitFor();
    await page.locator('input[name=PohodaPwd]').fill('typed-new');
    await page.locator('button[value=save]').click();
    await notification('Instance saved');
    after = readData().instances[0];
    assert.notEqual(after.pohoda_pwd, before.pohoda_pwd, 'a typed password replaces the stored one');
    assert.ok(!JSON.stringify(after).includes('typed-new'), 'stored enciphered');
  });

  test('enabling an instance without an endpoint asks for a restart', async () => {
    await page.getByText('Enable', { exact: false }).first().click();
    assert.equal(await notification('You need to restart the service in order to make it available.'), 'success');
    await page.getByText('ACTIVE').first().waitFor();
    await page.getByText('1 active').waitFor();
    assert.equal(readData().instances[0].status, 'running');
  });

  test('restart from the panel brings the instance online and the page back', async () => {
    const onlineBefore = count('endpoint.online');
    await page.evaluate(() => { window.__beforeRestart = true; });
    await page.getByText('Restart', { exact: true }).click();
    await page.locator('#service-notice').waitFor();
    await screenshot(page, 'service-restarting');
    await until(() => page.evaluate(() => window.__beforeRestart !== true).catch(() => false),
      'the page to reload', 90000);
    await dashboard();
    await page.getByText('ONLINE').waitFor();
    await until(() => count('endpoint.online') > onlineBefore, 'the instance to come online', 60000);
    assert.ok(messages().some((l) => l.startsWith('endpoint.online ') && l.includes(partyId)));
    await shots('dashboard-after-restart');
  });

  test('disable and enable of a running instance announce it', async () => {
    const offline = count('endpoint.offline');
    const online = count('endpoint.online');
    const updates = count('events.update');
    await page.getByText('Disable').first().click();
    await page.getByText('0 active').waitFor();
    await until(() => count('endpoint.offline') > offline, 'endpoint.offline');
    await page.getByText('Enable').first().click();
    await page.getByText('1 active').waitFor();
    await until(() => count('endpoint.online') > online && count('events.update') > updates,
      'endpoint.online and events.update');
  });

  test('a narrow window: the row wraps and nothing scrolls sideways', async () => {
    await page.setViewportSize({ width: 420, height: 860 });
    await page.getByText('1 active').waitFor();
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => window.setTheme && window.setTheme(t), theme);
      const [scrollWidth, clientWidth] = await page.evaluate(
        () => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
      assert.ok(scrollWidth <= clientWidth, `${theme}: the page is ${scrollWidth} px wide in a ${clientWidth} px window`);
    }
    await page.evaluate(() => window.setTheme && window.setTheme('light'));
    await shots('dashboard-narrow');
    await page.setViewportSize({ width: 1280, height: 860 });
  });

  test('the logo is the page icon', async () => {
    const icon = await fetch(url + '/favicon.ico');
    assert.equal(icon.status, 200);
    assert.equal(icon.headers.get('content-type'), 'image/svg+xml');
    assert.ok((await icon.text()).startsWith('<svg '));
    assert.equal(await page.locator('link[rel=icon]').getAttribute('href'), '/favicon.ico');
  });

  test('companies, UIDs and the escaped name', async () => {
    await page.getByText(/^Companies/).first().click();
    await page.getByText('2 companies found').waitFor();
    assert.equal(await page.getByText('Alfa <b>&amp; Syn</b> s.r.o.', { exact: true }).count(), 1);
    assert.equal(await page.getByText('Alfa 2023').count(), 0);
    await shots('companies');

    // A second window shows the same page before the first generates.
    const other = await context.newPage();
    await other.goto(url + '/');
    await other.getByText('Service Health').waitFor();
    await other.getByText(/^Companies/).first().click();
    await other.getByText('2 companies found').waitFor();

    const updates = count('events.update');
    await page.getByText('Generate UID').first().click();
    assert.equal(await notification('UID generated'), 'success');
    const identifiers = readData().identifiers;
    assert.equal(identifiers.length, 1);
    assert.match(identifiers[0].uid, /^[0-9a-z]{8}-[0-9a-z]{4}-[0-9a-z]{8}$/);
    await page.getByText(identifiers[0].uid).waitFor();
    await until(() => count('events.update') > updates, 'events.update after the UID');
    assert.ok(messages().filter((l) => l.startsWith('events.update ')).pop().includes(identifiers[0].uid));

    await other.getByText('Generate UID').first().click();
    const row = other.locator('#__messages__ [role=status]',
      { hasText: 'Failed to generate UID: identifier already exists for this company' });
    await row.waitFor();
    assert.equal(await row.getAttribute('data-variant'), 'error');
    assert.equal(readData().identifiers.length, 1);
    await other.close();
    await shots('companies-with-uid');
  });

  test('an unknown party id shows the error panel', async () => {
    await page.getByText('arrow_back', { exact: true }).first().click();
    await dashboard();
    // The call a row's Companies button makes, for a party id no longer stored.
    await page.evaluate(() => {
      const target = document.getElementById('__content__').firstElementChild.id;
      window.__post(null, 'inline', target, '/console-agent-companies', [
        { name: 'PartyID', value: 'no-such-party', type: 'string' },
        { name: 'Type', value: 'pohoda_sk', type: 'TPartyType' },
      ]);
    });
    await page.getByText('Error Loading Companies').waitFor();
    await page.getByText('instance not found: no-such-party').waitFor();
    await shots('companies-error');
    await page.goto(url + '/');
    await dashboard();
  });

  test('logs: shown, reloaded, cleared, closed with Escape', async () => {
    await page.getByText('View Logs').click();
    await page.locator('#logs-overlay').waitFor();
    const shown = await page.locator('#logs-pane').textContent();
    assert.ok(shown.includes('UI routes registered, starting on :8642'), shown.slice(0, 200));
    await shots('logs');
    await page.locator('#logs-overlay').getByText('reload').click();
    await page.locator('#logs-pane').waitFor();
    await page.locator('#logs-overlay').getByText('clear').click();
    assert.equal(await notification('Logs cleared'), 'success');
    await page.locator('#logs-pane').getByText('No logs available').waitFor();
    await shots('logs-empty');
    await page.keyboard.press('Escape');
    await page.locator('#logs-overlay').waitFor({ state: 'detached' });
    await dashboard();
  });

  test('the party id is copied from the dashboard whole', async () => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(url).origin });
    const row = page.locator('#' + rowId(partyId));
    await row.getByText(partyId, { exact: true }).waitFor();
    await row.getByTitle('Copy party id').click();
    assert.equal(await notification('Party id copied'), 'success');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), partyId);
  });

  test('enable and disable at 100 instances answer with the row and the counter in place', async () => {
    // 99 more instances, stopped, written as the console writes them.
    const data = JSON.parse(readFileSync(path.join(workDir, 'data'), 'utf8'));
    for (let i = 1; i <= 99; i++) {
      data.instances.push({ party_id: `bulk-${String(i).padStart(2, '0')}`, type: 'pohoda_sk', status: 'stopped',
        mssql_host: '127.0.0.1', mssql_port: 1433, mssql_user: 'sa', mssql_prefix: 'ESO9' });
    }
    writeFileSync(path.join(workDir, 'data'), JSON.stringify(data));
    await page.goto(url + '/');
    await dashboard();
    await page.locator('#' + rowId('bulk-99')).waitFor();
    // A second console, in a session of its own, watches the same rows.
    const other = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    const otherPage = await other.newPage();
    await otherPage.goto(url + '/');
    await otherPage.getByText('1 active').waitFor();
    // Every element of the page is marked; what an answer replaces loses its mark.
    const mark = () => page.evaluate(() => document.querySelectorAll('#__content__ *').forEach((e) => { e.__kept = true; }));
    const replaced = () => page.evaluate(() => [...document.querySelectorAll('#__content__ *')]
      .filter((e) => !e.__kept && !e.parentElement.closest('[id^="instance-"], #instances-active'))
      .map((e) => e.id || e.tagName));
    for (const [button, after, state] of [['Enable', '2 active', 'ACTIVE'], ['Disable', '1 active', 'STOPPED']]) {
      const row = page.locator('#' + rowId('bulk-50'));
      await mark();
      await row.getByText(button, { exact: false }).click();
      await page.getByText(after).waitFor();
      await row.getByText(state).waitFor();
      assert.deepEqual((await replaced()).sort(), [rowId('bulk-50'), 'instances-active'].sort(),
        `${button}: only the row and the counter are replaced`);
      await otherPage.getByText(after).waitFor();
      await otherPage.locator('#' + rowId('bulk-50')).getByText(state).waitFor();
    }
    assert.equal(readData().instances.find((i) => i.party_id === 'bulk-50').status, 'stopped');
    await other.close();
    await shots('dashboard-100');
  });

  // The program that runs these steps checks that the service is gone.
  test('stop and remove from the panel', async () => {
    await page.getByText('power_settings_new', { exact: true }).click();
    await page.locator('#service-notice', { hasText: 'The service is being stopped and removed.' }).waitFor();
    await screenshot(page, 'service-removing');
  });
});
