import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { startHarness } from './harness/browser.mjs';
import { NOW, openGlorn, snapshot } from './glorn-helpers.mjs';

const recorded = JSON.parse(readFileSync(new URL('fixtures/intents.json', import.meta.url), 'utf8'));

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

const expanded = (tool, patch = {}) => snapshot('hidden', { surface: { kind: 'expanded', tool }, ...patch });

function readNowPlaying(page) {
  return page.evaluate(() => {
    const q = (n) => document.querySelector(`[data-n="${n}"]`);
    return {
      shown: !q('np').hidden,
      empty: !q('npEmpty').hidden,
      title: q('npT').textContent,
      artist: q('npA').textContent,
      disabled: ['npPrev', 'npPP', 'npNext'].map((n) => q(n).disabled),
      pp: [q('npPP').getAttribute('aria-label'), q('npPP').querySelector('use').getAttribute('href')],
      prog: !q('npProg').hidden,
      cur: q('npCur').textContent,
      dur: q('npDur').textContent,
      bar: q('npBar').style.transform,
      run: q('npBar').style.transition,
    };
  });
}

describe('now playing', () => {
  const media = snapshot('peek-media').media;
  const tl = (position_ms, duration_ms, measured_at_ms = NOW) => ({ position_ms, duration_ms, measured_at_ms });

  test('pane texts, controls and progress', async () => {
    const v = await openGlorn(harness, expanded('now_playing'));
    const base = { shown: true, empty: false, title: 'Night Drive', artist: 'The Examples', prog: true };
    const cases = [
      ['no media', null, { shown: false, empty: true }],
      ['duration 0 keeps the first texts and an empty bar', { ...media, timeline: tl(5000, 0) }, { ...base, cur: '0:00', dur: '0:00', bar: '' }],
      ['playing, animated to the end', media, { ...base, disabled: [true, false, false], pp: ['Pause', '#i-pause'], cur: '1:00', dur: '4:00', bar: 'scaleX(1)', run: 'transform 180000ms linear' }],
      ['paused, a still bar', { ...media, playing: false, can_toggle: false, can_prev: true }, { ...base, disabled: [false, true, false], pp: ['Play', '#i-play'], cur: '1:00', bar: 'scaleX(0.25)', run: 'none' }],
      ['past the end', { ...media, timeline: tl(230000, 240000, NOW - 60000) }, { ...base, cur: '4:00', dur: '4:00', bar: 'scaleX(1)' }],
      ['measured in the future', { ...media, timeline: tl(30000, 240000, NOW + 90000) }, { ...base, cur: '0:30' }],
      ['no timeline', { ...media, timeline: null }, { ...base, prog: false }],
    ];
    for (const [what, m, want] of cases) {
      await v.render(expanded('now_playing', { media: m }));
      const got = await readNowPlaying(v.page);
      for (const [k, value] of Object.entries(want)) assert.deepEqual(got[k], value, `${what}: ${k}`);
    }
    await v.close();
  });

  test('the elapsed time ticks only while playing on show', async () => {
    const v = await openGlorn(harness, expanded('now_playing', { media }));
    await v.page.clock.runFor(3000);
    assert.equal((await readNowPlaying(v.page)).cur, '1:02');
    await v.render(snapshot('peek-media'));
    assert.equal((await readNowPlaying(v.page)).cur, '1:03');
    await v.page.clock.runFor(3000);
    assert.equal((await readNowPlaying(v.page)).cur, '1:03');
    assert.equal((await readNowPlaying(v.page)).run, 'none');
    await v.close();
  });
});

describe('statistics', () => {
  test('values, sub-lines and circle fill', async () => {
    const v = await openGlorn(harness, snapshot('expanded-stats'));
    const read = () =>
      v.page.evaluate(() =>
        ['stCpu', 'stMem', 'stNet'].map((n) => {
          const q = (x) => document.querySelector(`[data-n="${x}"]`);
          const val = q(n).querySelector('.val');
          const C = Number(val.getAttribute('stroke-dasharray'));
          return [q(`${n}V`).textContent, q(`${n}S`).textContent, Math.round((1 - parseFloat(val.style.strokeDashoffset) / C) * 1000) / 10 + 0];
        }),
      );
    const cores = await v.page.evaluate(() => navigator.hardwareConcurrency || 1);
    assert.deepEqual(await read(), [
      ['37%', `${cores} cores`, 37],
      ['25%', '8.0 / 32.0 GB', 25],
      ['10M', '↓ 10 Mbps ↑ 1 Kbps', 50],
    ]);
    const stats = snapshot('expanded-stats').stats;
    await v.render(snapshot('expanded-stats', { stats: { ...stats, net_down: 9e6, mem_total: 0, mem_used: 0, cpu_pct: null } }));
    assert.deepEqual(await read(), [
      ['·', `${cores} cores`, 0],
      ['·', '0.0 / 0.0 GB', 0],
      ['72M', '↓ 72 Mbps ↑ 1 Kbps', 100],
    ]);
    await v.render(snapshot('expanded-stats', { stats: null }));
    assert.deepEqual(await read(), [
      ['·', `${cores} cores`, 0],
      ['·', '', 0],
      ['·', '', 0],
    ]);
    await v.close();
  });
});

function readTimers(page) {
  return page.evaluate(() => {
    const q = (n) => document.querySelector(`[data-n="${n}"]`);
    const shownOrNull = (n, v) => (q(n).hidden ? null : v);
    return {
      mode: [...document.querySelectorAll('[data-mode][aria-selected="true"]')].map((b) => b.dataset.mode).join(),
      time: q('tmV').textContent,
      cap: q('tmCap').innerHTML,
      rounds: shownOrNull('tmRounds', [...q('tmRounds').children].map((i) => i.className || '-').join(' ')),
      next: shownOrNull('tmNext', q('tmNext').textContent),
      chips: shownOrNull('tmChips', [...q('tmChips').children].filter((c) => c.getAttribute('aria-pressed') === 'true').map((c) => c.textContent).join()),
      laps: shownOrNull('tmLaps', [...q('tmLaps').children].map((s) => s.textContent)),
      go: q('tmGo').textContent,
      reset: q('tmReset').disabled ? 'off' : 'on',
      aux: shownOrNull('tmAux', `${q('tmAux').getAttribute('aria-label')}${q('tmAux').disabled ? ' (off)' : ''}`),
      peek: [q('pkTimerLabel').textContent, q('pkTime').textContent, q('pkDot').className],
      ringOffset: Math.round(parseFloat(q('tmRing').querySelector('.val').style.strokeDashoffset) * 100) / 100,
      ringRun: q('tmRing').querySelector('.val').style.transition,
    };
  });
}

const cd = (left, total, running = true) => ({ ends_at_ms: running ? NOW + left : null, left_ms: running ? null : left, total_ms: total, phase: null, focus_done: 0 });
const pomo = (phase, done, left = 600000, total = 1500000) => ({ ends_at_ms: NOW + left, left_ms: null, total_ms: total, phase, focus_done: done });
const sw = (running, laps = [], elapsed = 65300) => ({ started_at_ms: running ? NOW : null, elapsed_ms: elapsed, laps });

describe('timers', () => {
  test('the first snapshot picks the mode', async () => {
    for (const [timer, mode, cap] of [
      [cd(299001, 600000), 'countdown', '<b>Countdown</b> · 10 min'],
      [pomo('focus', 0), 'pomodoro', '<b>Focus</b>'],
      [null, 'pomodoro', '<b>Focus</b>'],
    ]) {
      const v = await openGlorn(harness, expanded('timers', { timer, stopwatch: sw(true) }));
      const got = await readTimers(v.page);
      assert.deepEqual([got.mode, got.cap], [mode, cap]);
      await v.close();
    }
  });

  test('state table and the command of each button', async () => {
    const v = await openGlorn(harness, expanded('timers'));
    const C = 2 * Math.PI * 39;
    const off = (f) => Math.round(C * (1 - f) * 100) / 100;
    // [what, mode to pick, timer, stopwatch, expected view, {button: intent name or null}]
    const table = [
      ['pomodoro idle', 'pomodoro', null, null,
        { time: '25:00', cap: '<b>Focus</b>', rounds: 'now - - -', next: 'Then a 5 min break', chips: null, laps: null, go: 'Start', reset: 'off', aux: 'Skip to break (off)', ringOffset: 0, ringRun: 'none' },
        { go: 'timer_pomodoro', reset: null, aux: null }],
      ['pomodoro mode while a countdown runs', 'pomodoro', cd(299001, 600000), null,
        { time: '25:00', cap: '<b>Focus</b>', rounds: 'now - - -', go: 'Start', reset: 'off', aux: 'Skip to break (off)', peek: ['Countdown', '05:00', 'dot'] },
        { go: 'timer_pomodoro' }],
      ['focus after three', 'pomodoro', pomo('focus', 3), null,
        { time: '10:00', rounds: 'done done done now', next: 'Then a 15 min break', go: 'Pause', reset: 'on', aux: 'Skip to break', ringOffset: off(0), ringRun: 'stroke-dashoffset 600000ms linear' },
        { go: 'timer_pause', reset: 'timer_cancel', aux: 'timer_skip' }],
      ['long break', 'pomodoro', pomo('long_break', 4, 60000, 900000), null,
        { cap: '<b>Long break</b>', rounds: 'done done done done', next: 'Then focus', aux: 'Skip to focus' },
        { aux: 'timer_skip' }],
      ['short break', 'pomodoro', pomo('short_break', 5, 60000, 300000), null,
        { cap: '<b>Short break</b>', rounds: 'done - - -', next: 'Then focus', aux: 'Skip to focus' }, {}],
      ['countdown idle', 'countdown', null, null,
        { time: '25:00', cap: '<b>Countdown</b> · 25 min', rounds: null, next: null, chips: '25m', go: 'Start', reset: 'off', aux: null },
        { go: 'timer_countdown_25', reset: null }],
      ['paused countdown of 90 s', 'countdown', cd(61000, 90000, false), null,
        { time: '01:01', cap: '<b>Countdown</b> · 2 min', go: 'Resume', reset: 'on', peek: ['Countdown · paused', '01:01', 'dot'], ringOffset: off(61 / 90), ringRun: 'none' },
        { go: 'timer_resume', reset: 'timer_cancel' }],
      ['a countdown of total 0', 'countdown', cd(0, 0), null,
        { time: '00:00', cap: '<b>Countdown</b> · 0 min', go: 'Pause', ringOffset: off(0) }, {}],
      ['countdown of 150 s', 'countdown', cd(150000, 150000), null, { cap: '<b>Countdown</b> · 3 min', ringRun: 'stroke-dashoffset 150000ms linear' }, {}],
      ['stopwatch absent', 'stopwatch', null, null,
        { time: '00:00.0', cap: '<b>Stopwatch</b> · 0 laps', laps: [], go: 'Start', reset: 'off', aux: 'Lap (off)' },
        { go: 'timer_stopwatch_start', reset: null, aux: null }],
      ['stopwatch paused, one lap', 'stopwatch', null, sw(false, [1000]),
        { time: '01:05.3', cap: '<b>Stopwatch</b> · 1 lap', laps: ['L1 00:01.0'], go: 'Resume', reset: 'on', aux: 'Lap (off)' },
        { go: 'timer_stopwatch_start', reset: 'timer_stopwatch_reset', aux: null }],
      ['stopwatch running, five laps', 'stopwatch', null, sw(true, [1000, 2000, 3000, 4500, 65300]),
        { time: '01:05.3', cap: '<b>Stopwatch</b> · 5 laps', laps: ['L3 00:03.0', 'L4 00:04.5', 'L5 01:05.3'], go: 'Pause', aux: 'Lap', peek: ['Stopwatch', '01:06', 'dot up'] },
        { go: 'timer_stopwatch_pause', reset: 'timer_stopwatch_reset', aux: 'timer_lap' }],
      ['stopwatch started in the future', 'stopwatch', null, { started_at_ms: NOW + 5000, elapsed_ms: 0, laps: [] },
        { time: '00:00.0', peek: ['Stopwatch', '00:00', 'dot up'] }, {}],
    ];
    const buttons = { go: 'tmGo', reset: 'tmReset', aux: 'tmAux' };
    for (const [what, mode, timer, stopwatch, want, presses] of table) {
      await v.render(expanded('timers', { timer, stopwatch }));
      await v.page.click(`[data-mode="${mode}"]`, { force: true });
      const got = await readTimers(v.page);
      for (const [k, value] of Object.entries(want)) assert.deepEqual(got[k], value, `${what}: ${k}`);
      for (const [button, name] of Object.entries(presses)) {
        const before = (await v.intents()).length;
        await v.page.click(`[data-n="${buttons[button]}"]`, { force: true });
        const sent = (await v.intents()).slice(before);
        assert.deepEqual(sent, name ? [recorded[name]] : [], `${what}: ${button}`);
      }
    }
    // A chip changes only the preset; a running countdown keeps its own caption.
    await v.render(expanded('timers', { timer: cd(299001, 600000) }));
    await v.page.click('[data-mode="countdown"]', { force: true });
    await v.page.click('[data-min="5"]', { force: true });
    const got = await readTimers(v.page);
    assert.deepEqual([got.chips, got.cap, got.time], ['5m', '<b>Countdown</b> · 10 min', '05:00']);
    await v.render(expanded('timers'));
    await v.page.click('[data-n="tmGo"]', { force: true });
    assert.deepEqual((await v.intents()).at(-1), recorded.timer_countdown_5);
    // Nothing the view does reaches the shape as an expand.
    assert.ok(!(await v.intents()).some((i) => i.kind === 'expand'));
    await v.close();
  });

  test('refresh rates follow what runs and what is on show', async () => {
    const v = await openGlorn(harness, expanded('timers', { stopwatch: sw(true, [], 0) }));
    const time = () => v.page.textContent('[data-n="tmV"]');
    // Pomodoro mode on show: the stopwatch ticks once a second (peek and live texts only).
    await v.page.clock.runFor(300);
    assert.equal(await time(), '25:00');
    // Switching to the stopwatch re-chooses the rate: tenths tick without a new snapshot.
    await v.page.click('[data-mode="stopwatch"]', { force: true });
    await v.page.clock.runFor(300);
    assert.equal(await time(), '00:00.6');
    // A paused countdown on the peek: nothing runs, nothing is refreshed.
    await v.render(snapshot('peek-quiet', { timer: cd(61000, 90000, false) }));
    const peekTime = () => v.page.textContent('[data-n="pkTime"]');
    assert.equal(await peekTime(), '01:01');
    await v.page.clock.runFor(3000);
    assert.equal(await peekTime(), '01:01');
    // A running countdown in the live pill ticks each second.
    await v.render(snapshot('live-timer'));
    const live = () => v.page.textContent('[data-n="lvTime"]');
    const first = await live();
    await v.page.clock.runFor(2000);
    assert.notEqual(await live(), first);
    await v.close();
  });
});
