// The client runtime as the page carries it: one trimmed line inside a
// script element. It must still parse, and define its globals in order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import vm from 'node:vm';

const dump = process.env.VARLO_CLIENT_SCRIPT_DUMP;

function element() {
  assert.ok(dump, 'VARLO_CLIENT_SCRIPT_DUMP names the dump program');
  return execFileSync(dump, { encoding: 'utf8', timeout: 10000 });
}

function body(html) {
  const m = /^<script>([\s\S]*)<\/script>$/.exec(html);
  assert.ok(m, 'one script element');
  return m[1];
}

test('the trimmed runtime is one line that parses as a script', () => {
  const text = body(element());
  assert.ok(text.length > 10000, `runtime has ${text.length} characters`);
  assert.ok(!/[\t\n]/.test(text), 'no tabs or line feeds left');
  for (const bad of ['<!--', '-->', '</script']) {
    assert.ok(!text.includes(bad), `no ${bad} inside the script`);
  }
  // Throws a SyntaxError (with its position) when a statement lost its end.
  new vm.Script(text, { filename: 'client-runtime.js' });
});

test('the globals are defined once each, in running order', () => {
  const text = body(element());
  const names = ['__stringify', '__loader', '__offline', '__error', '__notify', '__e', '__engine',
    '__post', '__submit', '__load', '__router', '__theme', '__ws'];
  let last = -1;
  for (const name of names) {
    const decl = new RegExp(`(?:function ${name}\\(|var ${name} = )`, 'g');
    const hits = [...text.matchAll(decl)];
    assert.equal(hits.length, 1, `${name} is declared once`);
    assert.ok(hits[0].index > last, `${name} comes after the previous script`);
    last = hits[0].index;
  }
  assert.ok(text.endsWith('__ws();'), 'the live channel starts last');
});

test('the runtime survives trimming byte for byte where it matters', () => {
  // Texts the user sees must reach the page intact.
  const text = body(element());
  for (const shown of ['Something went wrong ...', 'Request timeout', 'Connection not available',
    'Failed to load page', '404 - Page not found', 'No route matched ', 'Loading\\u2026', 'Please wait',
    'Offline', 'Trying to reconnect\\u2026', 'Reload', 'Route not found:', '__router navigate error:',
    'Error handling response:']) {
    assert.ok(text.includes(shown), `keeps "${shown}"`);
  }
});
