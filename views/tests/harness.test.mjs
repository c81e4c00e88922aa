import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { checkFileSet, EXPECTED } from '../scripts/check-dist.mjs';
import { openPage, startHarness } from './harness/browser.mjs';

describe('file-set check', () => {
  const h = 'AbCd_-12';
  const good = [
    '/glorn.html',
    '/settings.html',
    `/assets/glorn-${h}.js`,
    `/assets/glorn-${h}.css`,
    `/assets/settings-${h}.js`,
    `/assets/settings-${h}.css`,
    `/assets/event-${h}.js`,
    `/assets/event-${h}.css`,
    ...['sans-latin-400', 'sans-latin-500', 'sans-latin-600', 'mono-latin-400'].flatMap((f) => [
      `/assets/geist-${f}-normal-${h}.woff2`,
      `/assets/geist-${f}-normal-${h}.woff`,
    ]),
  ];
  test('accepts the sixteen files', () => {
    assert.equal(good.length, EXPECTED.length);
    assert.deepEqual(checkFileSet(good), []);
  });
  test('rejects a missing, extra, duplicated or badly hashed file', () => {
    const cases = [
      [good.filter((p) => p !== '/assets/event-AbCd_-12.css'), /shared stylesheet: expected one file, found 0/],
      [[...good, '/assets/index-AbCd_-12.js'], /unexpected file \/assets\/index/],
      [[...good, '/assets/glorn-ZZZZZZZZ.js'], /glorn script: expected one file, found 2/],
      [good.map((p) => p.replace('glorn-AbCd_-12.js', 'glorn-short.js')), /glorn script/],
      [[...good, '/assets/glorn-AbCd_-12.js.map'], /unexpected file/],
    ];
    for (const [paths, want] of cases) assert.match(checkFileSet(paths).join('\n'), want);
  });
});

describe('fake host', () => {
  let harness;
  before(async () => {
    harness = await startHarness();
  });
  after(() => harness.close());

  test('answers, holds, logs and emits like the framework', async () => {
    const v = await openPage(harness, '/glorn.html', {
      host: { answers: { current_snapshot: { error: 'nope' } }, hold: ['view_ready'] },
    });
    const out = await v.page.evaluate(async () => {
      const h = window.__host;
      const got = [];
      const id = h.registerCallback((e) => got.push(e));
      const eventId = await h.call('host|subscribe', { event: 'x', target: { kind: 'Any' }, handler: id });
      window.__fake.emit('x', { a: 1 });
      h.dropListener('x', eventId);
      window.__fake.emit('x', { a: 2 });
      const err = await h.call('current_snapshot').catch((e) => `rejected ${e}`);
      const sync = [];
      h.call('report_glorn', { w: 1, h: 2 }).then(() => sync.push('answered'));
      sync.push('returned');
      await new Promise((r) => setTimeout(r, 10));
      return { got, eventId, err, sync, frozen: Object.isFrozen(h), url: h.schemeUrl('a b/c', 'artwork') };
    });
    assert.deepEqual(out.got, [{ event: 'x', id: out.eventId, payload: { a: 1 } }]);
    assert.equal(out.err, 'rejected nope');
    assert.deepEqual(out.sync, ['returned', 'answered']);
    assert.equal(out.frozen, true);
    assert.equal(out.url, 'http://artwork.localhost/a%20b%2Fc');
    const calls = (await v.calls()).map((c) => c.cmd);
    assert.ok(calls.includes('report_glorn'));
    await v.close();
  });

  test('serves the pages under the production policy', async () => {
    const v = await openPage(harness, '/glorn.html');
    const res = await v.page.request.get(harness.server.origin + '/glorn.html');
    assert.match(res.headers()['content-security-policy'], /script-src 'self'/);
    // The page icon gets an empty answer, so no console error is logged for it.
    const icon = await v.page.request.get(harness.server.origin + '/favicon.ico');
    assert.equal(icon.status(), 204);
    const inline = await v.page.evaluate(
      () =>
        new Promise((resolve) => {
          document.addEventListener('securitypolicyviolation', () => resolve('blocked'), { once: true });
          const s = document.createElement('script');
          s.textContent = 'window.__ran = 1';
          document.head.append(s);
          setTimeout(() => resolve(window.__ran ? 'ran' : 'silent'), 200);
        }),
    );
    assert.equal(inline, 'blocked');
    await v.close();
  });
});
