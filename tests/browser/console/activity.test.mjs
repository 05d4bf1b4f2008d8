// The activity screen in the browser against the running agent (prepared by
// the console_activity_browser_tests program, which made the calls): the
// calls newest first with their figures and outcome, the per-method table,
// and the screen in both themes at a wide and a narrow width.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launchBrowser, screenshot, until } from '../harness.mjs';

const url = process.env.VARLO_CONSOLE_URL;
const party = process.env.VARLO_PARTY;
const rowsQuery = process.env.VARLO_ROWS_QUERY;
const failingQuery = process.env.VARLO_FAILING_QUERY;
const manyReplyBytes = Number(process.env.VARLO_MANY_REPLY_BYTES);

let browser;
let context;
let page;

// Both themes of the screen as it stands (the colours ease over 0.2 s).
async function shots(name) {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => window.setTheme && window.setTheme(t), theme);
    await page.waitForTimeout(400);
    await screenshot(page, `${name}-${theme}`);
  }
  await page.evaluate(() => window.setTheme && window.setTheme('light'));
}

// The calls on the screen, newest first: method, result, figures, query, error.
async function calls() {
  return page.locator('#activity-calls .activity-call').evaluateAll((rows) => rows.map((row) => {
    const spans = row.firstElementChild.children;
    const extra = [...row.children].slice(1).map((d) => d.textContent);
    return {
      method: spans[1].textContent,
      result: spans[2].textContent,
      figures: spans[3].textContent,
      rest: extra,
    };
  }));
}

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
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url + '/');
  await page.getByText('Service Health').waitFor();
});
after(async () => {
  await context?.close();
  await browser?.close();
});

describe('activity', { timeout: 240000 }, () => {
  test('the row opens the screen with the calls, newest first', async () => {
    await page.getByText('1 active').waitFor();
    // The row's button (its icon names it: the party id here holds the word too).
    await page.getByText('insights', { exact: true }).first().click();
    await page.locator('#activity-calls').waitFor();
    assert.equal(await page.getByText(party).count(), 1);
    await page.getByText('ONLINE').first().waitFor();
    const shown = await calls();
    assert.deepEqual(shown.map((c) => c.method), ['endpoint.status', 'sql.one', 'sql.exec', 'sql.many']);
    assert.deepEqual(shown.map((c) => c.result), ['ok', 'ok', 'error', 'ok']);

    const [status, one, exec, many] = shown;
    // The query as sent, shown as text: its markup is not markup here.
    assert.deepEqual(many.rest, [rowsQuery]);
    assert.match(many.figures, /3 rows/);
    assert.ok(many.figures.includes(`${manyReplyBytes} B`), many.figures);
    assert.match(one.figures, /1 row(?!s)/);
    assert.deepEqual(exec.rest[0], failingQuery);
    assert.match(exec.rest[1], /Invalid object name 'X1_sys\.dbo\.Nothing'/);
    assert.equal(status.rest.length, 0, 'no query for a method that is not SQL');
    assert.equal(await page.locator('#activity-calls b').count(), 0, 'no markup from the query');
    await shots('activity');
  });

  test('the period exports as CSV from the audit trail, the failed call included', async () => {
    const today = new Date().toISOString().slice(0, 10);
    assert.equal(await page.locator('#activity-export-from').inputValue(), today);
    assert.equal(await page.locator('#activity-export-to').inputValue(), today);
    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('#activity-export-csv').click()]);
    assert.equal(download.suggestedFilename(), `varlo-activity-${party}-${today}-${today}.csv`);
    const csv = readFileSync(await download.path(), 'utf8');
    const lines = csv.trimEnd().split('\r\n');
    assert.match(lines[0], /^seq,time,event,party_id,method,subject,outcome,rule,rows,reply_bytes,duration_ms,/);
    const rows = lines.slice(1).map((l) => l.split(','));
    // Every row is this instance's: its calls, in the order they ended.
    assert.ok(rows.every((r) => r[3] === party), csv);
    const started = rows.find((r) => r[2] === 'started');
    assert.ok(started, csv);
    assert.equal(started[4], 'sql.exec');
    const exec = rows.find((r) => r[2] === 'call' && r[4] === 'sql.exec');
    assert.ok(exec, csv);
    assert.equal(exec[5], `rpc.${party}.sql.exec`);
    assert.equal(exec[6], 'error');
    assert.equal(exec[11], started[0], 'the end names its started record');
    assert.ok(csv.includes(failingQuery), csv);
    assert.match(csv, /Invalid object name 'X1_sys\.dbo\.Nothing'/);
    assert.deepEqual(rows.filter((r) => r[2] === 'call').map((r) => r[4]),
      ['sql.many', 'sql.exec', 'sql.one', 'endpoint.status']);
    // The password-like text of the query is masked in the trail.
    assert.ok(!csv.includes('s3cret'), csv);
    assert.ok(csv.includes('pwd=***'), csv);
  });

  test('the table per method counts calls and errors', async () => {
    const rows = await page.locator('#activity-stats tbody tr').evaluateAll((trs) =>
      trs.map((tr) => [...tr.children].map((td) => td.textContent)));
    const byMethod = Object.fromEntries(rows.map((r) => [r[0], r]));
    assert.deepEqual(Object.keys(byMethod).sort(), ['endpoint.status', 'sql.exec', 'sql.many', 'sql.one']);
    assert.deepEqual(byMethod['sql.exec'].slice(1, 3), ['1', '1']);
    assert.deepEqual(byMethod['sql.many'].slice(1, 3), ['1', '0']);
    for (const r of rows) assert.match(r[3], /\d (ns|µs|ms|s)$/, `median of ${r[0]}: ${r[3]}`);
  });

  test('a narrow window: nothing scrolls sideways', async () => {
    await page.setViewportSize({ width: 420, height: 860 });
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => window.setTheme && window.setTheme(t), theme);
      const [scrollWidth, clientWidth] = await page.evaluate(
        () => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
      assert.ok(scrollWidth <= clientWidth, `${theme}: the page is ${scrollWidth} px wide in a ${clientWidth} px window`);
    }
    await page.evaluate(() => window.setTheme && window.setTheme('light'));
    await shots('activity-narrow');
    await page.setViewportSize({ width: 1280, height: 860 });
  });

  test('refresh shows the screen again; back returns to the dashboard', async () => {
    await page.getByText('refresh', { exact: true }).click();
    await page.locator('#activity-calls').waitFor();
    assert.equal((await calls()).length, 4);
    await page.getByText('arrow_back', { exact: true }).click();
    await page.getByText('Service Health').waitFor();
    await shots('dashboard-with-activity-button');
    await page.setViewportSize({ width: 420, height: 860 });
    const [scrollWidth, clientWidth] = await page.evaluate(
      () => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
    assert.ok(scrollWidth <= clientWidth, `the dashboard is ${scrollWidth} px wide in a ${clientWidth} px window`);
    await shots('dashboard-with-activity-button-narrow');
    await page.setViewportSize({ width: 1280, height: 860 });
  });

  test('an instance the central server never called', async () => {
    // The call a row's Activity button makes, for a party id this run of the
    // agent has not seen.
    await page.evaluate(() => {
      const target = document.getElementById('__content__').firstElementChild.id;
      window.__post(null, 'inline', target, '/console-agent-activity', [
        { name: 'PartyID', value: 'never-called', type: 'string' },
        { name: 'Type', value: 'pohoda_sk', type: 'TPartyType' },
      ]);
    });
    await page.getByText('No Calls Yet').waitFor();
    await page.getByText('OFFLINE').waitFor();
    assert.equal(await page.locator('#activity-calls').count(), 0);
    await shots('activity-empty');
    await page.setViewportSize({ width: 420, height: 860 });
    await shots('activity-empty-narrow');
    await page.setViewportSize({ width: 1280, height: 860 });
  });
});
