// Shared set-up of the glorn browser tests: fixtures, a page opened on one snapshot, and a few
// readers of what the page shows.
import { readFileSync } from 'node:fs';
import { openPage } from './harness/browser.mjs';

export const NOW = 1781000000000;
const fixtures = new URL('./fixtures/', import.meta.url);
export const ART_PNG = readFileSync(new URL('art.png', fixtures));

export function snapshot(name, patch = {}) {
  const snap = JSON.parse(readFileSync(new URL(`snapshots/${name}.json`, fixtures), 'utf8'));
  return { ...snap, ...patch };
}

// Opens the glorn with `first` as the answer of current_snapshot, under a fake clock at NOW
// (frames and timers run only when the test advances the clock) unless realTime is set. The
// start-up's answers take the first 50 ms, so the first render happens at NOW.
export async function openGlorn(harness, first, options = {}) {
  const host = { answers: { current_snapshot: { value: first }, ...(options.answers || {}) }, hold: options.hold };
  const v = await openPage(harness, '/glorn.html', {
    host,
    reducedMotion: options.reducedMotion ?? true,
    clock: options.realTime ? undefined : NOW - 50,
    artwork: options.artwork ?? (() => ({ contentType: 'image/png', body: ART_PNG })),
    init: options.init,
  });
  if (!options.realTime) {
    await v.page.clock.runFor(50);
  }
  v.render = async (snap) => {
    await v.emit('snapshot', snap);
  };
  v.cmds = async () => (await v.calls()).map((c) => c.cmd);
  v.reports = async () => (await v.calls()).filter((c) => c.cmd === 'report_glorn').map((c) => c.args);
  v.intents = async () => (await v.calls()).filter((c) => c.cmd === 'send_intent').map((c) => c.args.intent);
  return v;
}

// A compact description of what the glorn shows: the layers that are on, the shape's drawn size
// and which parts of the peek are visible with their texts.
export async function readGlorn(page) {
  return page.evaluate(() => {
    const q = (n) => document.querySelector(`[data-n="${n}"]`);
    const shape = q('glorn');
    const shown = (n) => !q(n).hidden;
    const layers = ['live', 'peek', 'mom', 'exp'].filter((n) => q(n).classList.contains('on'));
    return {
      layers,
      banner: q('banner').classList.contains('on'),
      w: parseFloat(shape.style.width),
      h: parseFloat(shape.style.height),
      radius: shape.style.borderRadius,
      peek: {
        timer: shown('pkTimer') ? q('pkTimerLabel').textContent : null,
        dot: q('pkDot').className,
        label: shown('pkLabel') ? q('pkLabel').textContent : null,
        art: shown('pkArt') ? q('pkArt').getAttribute('src') : null,
        time: shown('pkTime') ? q('pkTime').textContent : null,
        eq: shown('pkEq') ? (q('pkEq').classList.contains('on') ? 'moving' : 'still') : null,
        media: q('peek').classList.contains('media'),
      },
    };
  });
}

// Polls fn(arg) in the page, in real time (the page's fake clock does not drive transitions or
// the audio clock), until it gives a truthy value; fails after a deadline.
export async function until(page, fn, arg, what) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const value = await page.evaluate(fn, arg);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}
