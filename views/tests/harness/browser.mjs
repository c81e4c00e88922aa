// Browser harness: one headless Chromium per test file, a fresh context and page per case, the
// built pages served with the production policy and a fake `__host` installed before any script.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { installFakeHost } from './fake-host.js';
import { startServer, viewsDir } from './server.mjs';

export const CHROMIUM = process.env.ORVANE_CHROMIUM || '/usr/bin/chromium';

export function screenshotDir() {
  const dir = process.env.ORVANE_SCREENSHOT_DIR || join(viewsDir, 'test-output');
  mkdirSync(dir, { recursive: true });
  return dir;
}

// Starts the server and the browser; call close() in the file's `after`.
export async function startHarness() {
  const server = await startServer();
  // launch() gives each browser a fresh temporary profile that it removes on close.
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
  return {
    server,
    browser,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// Opens one of the built pages with its own context.
// options: host (fake host config), reducedMotion, viewport, clock (true: install the fake clock
// before the page loads), artwork (fn(number) -> {status, contentType, body}), init (extra
// init scripts as [fn, arg] pairs, run after the fake host), errors (collects page errors).
export async function openPage(harness, pagePath, options = {}) {
  const context = await harness.browser.newContext({
    viewport: options.viewport || { width: 480, height: 240 },
    reducedMotion: options.reducedMotion ? 'reduce' : 'no-preference',
    deviceScaleFactor: 1,
  });
  const errors = [];
  await context.addInitScript(installFakeHost, options.host || {});
  for (const [fn, arg] of options.init || []) await context.addInitScript(fn, arg);
  if (options.artwork) {
    await context.route(/^http:\/\/artwork\.localhost\//, (route) => {
      const n = decodeURIComponent(new URL(route.request().url()).pathname.slice(1));
      const a = options.artwork(n);
      return route.fulfill({
        status: a.status ?? 200,
        contentType: a.contentType,
        body: a.body,
        headers: { 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'max-age=31536000' },
      });
    });
  }
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(String(e && e.message)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  if (options.clock) {
    // A paused clock: timers, frames and Date move only when the test runs the clock.
    const at = options.clock === true ? 1e12 : options.clock;
    await page.clock.install({ time: at - 60000 });
    await page.clock.pauseAt(at);
  }
  await page.goto(harness.server.origin + pagePath);
  return {
    page,
    context,
    errors,
    calls: () => page.evaluate(() => window.__fake.calls()),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]),
    release: (cmd, answer) => page.evaluate(([c, a]) => window.__fake.release(c, a), [cmd, answer]),
    screenshot: (name, opts = {}) =>
      page.screenshot({ path: join(screenshotDir(), `${name}.png`), omitBackground: true, ...opts }),
    close: () => context.close(),
  };
}
