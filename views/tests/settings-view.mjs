// Helpers shared by the settings view's browser tests: a page opened on the fake host with a
// SettingsInfo answer, and readers for what the page sent and shows.
import { readFileSync } from 'node:fs';
import { openPage } from './harness/browser.mjs';

const fixture = JSON.parse(readFileSync(new URL('./fixtures/settings/info.json', import.meta.url), 'utf8'));

// A fresh deep copy of the fixture, with `settings` fields and top-level fields overridden.
export function makeInfo({ settings = {}, ...rest } = {}) {
  const info = structuredClone(fixture);
  Object.assign(info.settings, settings);
  return Object.assign(info, rest);
}

export const READY_NONE = { updates_here: true, ready: null };

// options: hash ("" for none), info (SettingsInfo, or { error }), update (UpdateInfo, or { error }),
// hold (commands left pending), answers (further answers), init, viewport, reusable (see load).
export async function openSettings(harness, options = {}) {
  const answer = (v) => (v && typeof v === 'object' && 'error' in v ? v : { value: v });
  const info = 'info' in options ? options.info : makeInfo();
  const update = 'update' in options ? options.update : READY_NONE;
  if (options.reusable) options = { ...options, hold: ['settings_info', 'update_info', ...(options.hold || [])] };
  const v = await openPage(harness, `/settings.html${options.hash ?? ''}`, {
    viewport: options.viewport || { width: 760, height: 540 },
    reducedMotion: true,
    host: {
      answers: { settings_info: answer(info), update_info: answer(update), ...options.answers },
      hold: options.hold || [],
    },
    init: options.init,
  });
  await v.page.waitForSelector('nav.nav button');
  if (!(options.hold || []).includes('settings_info') && !(info && 'error' in info)) {
    await v.page.waitForSelector('main.content h3');
  }
  return Object.assign(v, {
    // Each send_intent argument as the JSON text the page produced, so key order is checked too.
    sent: () =>
      v.page.evaluate(() =>
        window.__fake.log.filter((c) => c.cmd === 'send_intent').map((c) => JSON.stringify(c.args)),
      ),
    commands: async () => (await v.calls()).map((c) => c.cmd),
    // Lets pending host answers and the redraws they cause run.
    settle: () => v.page.evaluate(() => new Promise((r) => setTimeout(r, 20))),
    row: (title) =>
      v.page.locator('.srow').filter({ has: v.page.locator('.k > strong').getByText(title, { exact: true }) }),
    // Script errors and console errors; a missing favicon is the browser's business, not ours.
    problems: () => v.errors.filter((e) => !e.startsWith('Failed to load resource')),
    answer: (cmd, a) => v.page.evaluate(([c, x]) => window.__fake.answer(c, x), [cmd, a]),
    // Loads the page afresh in the same context with the given answers: far cheaper than a new
    // context for each row of a table. Needs a view opened with { reusable: true }.
    async load({ hash = '', info = makeInfo(), update = READY_NONE } = {}) {
      await v.page.goto('about:blank');
      await v.page.goto(`${harness.server.origin}/settings.html${hash}`);
      await v.page.waitForFunction(
        () => window.__fake.heldCount('settings_info') === 1 && window.__fake.heldCount('update_info') === 1,
      );
      await v.release('update_info', answer(update));
      await v.release('settings_info', answer(info));
      await v.page.waitForSelector('nav.nav button');
      if (!(info && typeof info === 'object' && 'error' in info)) await v.page.waitForSelector('main.content h3');
      else await v.settle();
      await v.settle();
    },
  });
}

export function change(change) {
  return JSON.stringify({ intent: { kind: 'change', change } });
}
