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
// hold (commands left pending), answers (further answers), init, viewport.
export async function openSettings(harness, options = {}) {
  const answer = (v) => (v && typeof v === 'object' && 'error' in v ? v : { value: v });
  const info = 'info' in options ? options.info : makeInfo();
  const update = 'update' in options ? options.update : READY_NONE;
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
  });
}

export function change(change) {
  return JSON.stringify({ intent: { kind: 'change', change } });
}
