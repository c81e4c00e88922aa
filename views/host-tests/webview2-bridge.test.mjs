// The page facilities script of the Win32 backend in a real browser. The script comes from
// fw_page_script, which prints it through the backend's own function; the stand-in for
// window.chrome.webview posts and receives the way the WebView2 runtime does (strings out,
// parsed objects in message events) and answers as the backend's native side does. Both views
// then start and render through it, from the same files the program embeds.
//
// Run by ctest (label browser), which names the tool and the built views:
//   ORVANE_PAGE_SCRIPT=<fw_page_script> ORVANE_VIEWS_DIST=<views dist> node --test <this file>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import { CHROMIUM } from '../tests/harness/browser.mjs';
import { productionPolicy } from '../tests/harness/server.mjs';

const tool = process.env.ORVANE_PAGE_SCRIPT;
const dist = process.env.ORVANE_VIEWS_DIST;
if (!tool || !dist) throw new Error('ORVANE_PAGE_SCRIPT and ORVANE_VIEWS_DIST must name the tool and the built views');

const TOKEN = randomBytes(16).toString('hex');
const facilities = execFileSync(tool, ['webview2', TOKEN], { encoding: 'utf8' });
const ORIGIN = 'http://orvane.localhost';
const fixtures = new URL('../tests/fixtures/', import.meta.url);
const fixture = (name) => JSON.parse(readFileSync(new URL(name, fixtures), 'utf8'));

// Installed before the facilities script, as the runtime's own object is there first.
// config: { token, answers: { [cmd]: { value } | { error } } }; other commands answer null.
function installWebView({ token, answers }) {
  const target = new EventTarget();
  const posted = [];
  const subscriptions = [];
  let nextEvent = 1;
  // PostWebMessageAsJson: the page gets the value parsed, always on a later turn.
  const deliver = (m) =>
    setTimeout(() => target.dispatchEvent(new MessageEvent('message', { data: JSON.parse(JSON.stringify(m)) })), 0);
  function native(text) {
    // The backend reads strings only, and only those carrying its token.
    if (typeof text !== 'string') return;
    const m = JSON.parse(text);
    if (!m || m.token !== token || m.t !== 'call') return;
    const reply = (ok, v) => deliver({ t: 'reply', id: m.id, ok, [ok ? 'value' : 'error']: v });
    if (m.cmd === 'host|subscribe') {
      const eventId = nextEvent++;
      subscriptions.push({ event: m.args.event, eventId });
      return reply(true, eventId);
    }
    if (m.cmd === 'host|unsubscribe') {
      const i = subscriptions.findIndex((s) => s.eventId === m.args.eventId);
      if (i >= 0) subscriptions.splice(i, 1);
      return reply(true, null);
    }
    const a = answers[m.cmd] || { value: null };
    return 'error' in a ? reply(false, a.error) : reply(true, a.value);
  }
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(message) {
      posted.push(message);
      native(message);
    },
    addEventListener: (...a) => target.addEventListener(...a),
    removeEventListener: (...a) => target.removeEventListener(...a),
  };
  window.__native = {
    posted: () => posted.slice(),
    calls: () => posted.map((p) => JSON.parse(p)).filter((m) => m.t === 'call'),
    emit(event, payload) {
      for (const s of subscriptions) if (s.event === event) deliver({ t: 'event', event, eventId: s.eventId, payload });
    },
  };
}

// A call whose answer never comes would otherwise wait for ctest's deadline.
const LIMIT = { timeout: 30000 };

const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.woff2': 'font/woff2', '.woff': 'font/woff' };

let browser;
before(async () => {
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
});
after(() => browser.close());

// A page of the program's own origin, served from the built views under the production policy.
async function open(path, answers = {}) {
  const context = await browser.newContext({ viewport: { width: 760, height: 540 }, reducedMotion: 'reduce' });
  await context.addInitScript(installWebView, { token: TOKEN, answers });
  await context.addInitScript({ content: facilities });
  await context.route(`${ORIGIN}/**`, async (route) => {
    const file = normalize(decodeURIComponent(new URL(route.request().url()).pathname));
    const headers = { 'Content-Security-Policy': productionPolicy() };
    if (file === '/blank.html') return route.fulfill({ status: 200, headers, contentType: types['.html'], body: '<!doctype html><title>blank</title>' });
    try {
      const body = readFileSync(join(dist, file));
      return route.fulfill({ status: 200, headers, contentType: types[extname(file)], body });
    } catch {
      return route.fulfill({ status: 404, headers, body: '' });
    }
  });
  await context.route('http://artwork.localhost/**', (route) =>
    route.fulfill({
      status: 200,
      contentType: 'image/png',
      body: readFileSync(new URL('art.png', fixtures)),
      headers: { 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'max-age=31536000' },
    }),
  );
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e && e.message)));
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  await page.goto(`${ORIGIN}${path}`);
  return { page, errors, close: () => context.close() };
}

describe('the WebView2 page facilities', () => {
  test('a frozen __host, ready with the token, replies and errors, events, scheme URLs', LIMIT, async () => {
    const v = await open('/blank.html', { echo: { value: { a: [1, 'x'] } }, broken: { error: 'it broke' } });
    const out = await v.page.evaluate(async () => {
      const host = window.__host;
      window.__host = null;
      host.call = null;
      const descriptor = Object.getOwnPropertyDescriptor(window, '__host');
      const ready = window.__native.posted()[0];
      const echoed = await host.call('echo', { q: 1 });
      const noArgs = await host.call('echo');
      const error = await host.call('broken').then(() => 'resolved', (e) => e);
      const got = [];
      const handler = host.registerCallback((e) => got.push(e));
      const eventId = await host.call('host|subscribe', { event: 'ping', target: { kind: 'Any' }, handler });
      window.__native.emit('ping', { n: 1 });
      await new Promise((r) => setTimeout(r, 50));
      return {
        same: window.__host === host && typeof host.call === 'function',
        frozen: Object.isFrozen(host),
        descriptor: [descriptor.writable, descriptor.configurable],
        ready: [typeof ready, JSON.parse(ready)],
        echoed,
        noArgs,
        sent: window.__native.calls().slice(0, 2).map((c) => [c.cmd, c.args, c.token]),
        error,
        got,
        eventId,
        urls: [host.schemeUrl('7', 'artwork'), host.schemeUrl('a b/c?', 'artwork'), host.schemeUrl('x.png')],
      };
    });
    assert.equal(out.same, true, '__host and its functions stay as installed');
    assert.equal(out.frozen, true);
    assert.deepEqual(out.descriptor, [false, false]);
    assert.deepEqual(out.ready, ['string', { t: 'ready', token: TOKEN }]);
    assert.deepEqual(out.echoed, { a: [1, 'x'] });
    assert.deepEqual(out.noArgs, { a: [1, 'x'] });
    assert.deepEqual(out.sent, [['echo', { q: 1 }, TOKEN], ['echo', {}, TOKEN]]);
    assert.equal(out.error, 'it broke');
    assert.deepEqual(out.got, [{ event: 'ping', id: out.eventId, payload: { n: 1 } }]);
    assert.deepEqual(out.urls, ['http://artwork.localhost/7', 'http://artwork.localhost/a%20b%2Fc%3F', 'http://asset.localhost/x.png']);
    assert.deepEqual(v.errors, []);
    await v.close();
  });
});

describe('both views start and render through them', () => {
  test('the glorn view: its start-up calls, the first snapshot, a later one and its artwork', LIMIT, async () => {
    const v = await open('/glorn.html', { current_snapshot: { value: fixture('snapshots/moment-hook.json') } });
    const shows = (text) => v.page.waitForFunction((t) => document.querySelector('[data-n="mom"]').classList.contains('on') && document.body.innerText.includes(t), text);
    await shows('Build finished');
    // view_ready follows the page's first-use work (its faces, its audio), after the first render.
    await v.page.waitForFunction(() => window.__native.calls().some((c) => c.cmd === 'view_ready'));
    const calls = await v.page.evaluate(() => window.__native.calls());
    const named = calls.map((c) => (c.cmd === 'host|subscribe' ? `subscribe ${c.args.event}` : c.cmd));
    // Its reports of the size it draws, and of what reached the screen, come between.
    assert.deepEqual(
      named.filter((n) => n !== 'report_glorn' && n !== 'report_shown').slice(0, 4),
      ['subscribe snapshot', 'subscribe cue', 'current_snapshot', 'view_ready'],
    );
    assert.ok(calls.every((c) => c.token === TOKEN));
    await v.page.waitForFunction(() => window.__native.calls().some((c) => c.cmd === 'report_glorn' && c.args.w === 330 && c.args.h === 46));

    await v.page.evaluate((s) => window.__native.emit('snapshot', s), fixture('snapshots/peek-media.json'));
    const art = await v.page.waitForFunction(() => {
      const img = document.querySelector('[data-n="pkArt"]');
      return !img.hidden && img.getAttribute('src');
    });
    assert.equal(await art.jsonValue(), 'http://artwork.localhost/7');
    assert.deepEqual(v.errors, []);
    await v.close();
  });

  test('the settings view: its start-up calls, settings_info drawn, a tab shown by an event', LIMIT, async () => {
    const v = await open('/settings.html', {
      settings_info: { value: fixture('settings/info.json') },
      update_info: { value: { updates_here: true, ready: null } },
    });
    await v.page.waitForSelector('main.content h3');
    assert.equal(await v.page.locator('main.content h3').first().innerText(), 'General');
    const named = (await v.page.evaluate(() => window.__native.calls())).map((c) => (c.cmd === 'host|subscribe' ? `subscribe ${c.args.event}` : c.cmd));
    assert.deepEqual(named, ['subscribe show-tab', 'settings_info', 'subscribe settings', 'update_info']);

    await v.page.evaluate(() => window.__native.emit('show-tab', 'hooks'));
    await v.page.waitForFunction(() => document.querySelector('main.content h3')?.textContent === 'Hooks');
    assert.match(await v.page.locator('pre.code').innerText(), /51800/);
    assert.deepEqual(v.errors, []);
    await v.close();
  });
});
