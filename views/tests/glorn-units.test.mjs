import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { callCommand, schemeUrl, subscribe } from '../src/bridge/bridge.js';
import * as f from '../src/glorn/format.js';
import { createFrameLoop, PRESETS, Spring } from '../src/glorn/springs.js';
import { statsRows } from '../src/glorn/stats.js';
import { commandFor } from '../src/glorn/timers.js';

describe('formats', () => {
  test('number formats', () => {
    const cases = [
      [f.mediaTime, 0, '0:00'],
      [f.mediaTime, 187000, '3:07'],
      [f.mediaTime, 4503000, '75:03'],
      [f.mediaTime, -5000, '0:00'],
      [f.gigabytes, 8 * 2 ** 30, '8.0'],
      [f.gigabytes, 31.94 * 2 ** 30, '31.9'],
      [f.gigabytes, 128 * 2 ** 30, '128'],
      [f.gigabytes, 99.96 * 2 ** 30, '100.0'],
      [f.rateLong, 0, '0 Kbps'],
      [f.rateLong, 100, '1 Kbps'],
      [f.rateLong, 80000, '640 Kbps'],
      [f.rateLong, 525000, '4.2 Mbps'],
      [f.rateLong, 1249999, '10.0 Mbps'],
      [f.rateLong, 1250000, '10 Mbps'],
      [f.rateLong, 10875000, '87 Mbps'],
      [f.rateLong, 137500000, '1.1 Gbps'],
      [f.rateShort, 80000, '640K'],
      [f.rateShort, 1250000, '10M'],
      [f.rateShort, 525000, '4.2M'],
      [f.clockText, 1500000, '25:00'],
      [f.clockText, 299001, '05:00'],
      [f.clockText, 298999, '04:59'],
      [f.clockText, 3599001, '1:00:00'],
      [f.clockText, 0, '00:00'],
      [f.clockText, -10, '00:00'],
      [f.stopwatchText, 0, '00:00.0'],
      [f.stopwatchText, 65300, '01:05.3'],
      [f.stopwatchText, 6000000, '100:00.0'],
      [f.stopwatchText, 7500000, '125:00.0'],
    ];
    for (const [fn, input, want] of cases) assert.equal(fn(input), want, `${fn.name}(${input})`);
  });

  test('segmented highlight clip', () => {
    assert.equal(f.segClip(0, 3), `inset(0 ${100 - 100 / 3}% 0 0% round 999px)`);
    assert.equal(f.segClip(1, 3), `inset(0 ${100 - 100 / 3 - 100 / 3}% 0 ${100 / 3}% round 999px)`);
    const m = f.segClip(0.5, 3).match(/inset\(0 ([\d.]+)% 0 ([\d.]+)%/);
    assert.ok(Math.abs(Number(m[2]) - 100 / 6) < 1e-9 && Math.abs(Number(m[1]) - 50) < 1e-9);
  });

  test('picture tint', () => {
    const cases = [
      [[40, 90, 200], 'hsl(221 67% 50% / 0.3)'],
      [[128, 128, 128], 'hsl(0 55% 50.19607843137255% / 0.3)'],
      [[255, 255, 255], 'hsl(0 55% 62% / 0.3)'],
      [[0, 0, 0], 'hsl(0 55% 50% / 0.3)'],
      [[250, 20, 60], 'hsl(350 96% 53% / 0.3)'],
      [[20, 200, 40], 'hsl(127 82% 50% / 0.3)'],
    ];
    for (const [rgb, want] of cases) assert.equal(f.tintOf(...rgb), want, String(rgb));
  });

  test('privacy label', () => {
    assert.equal(f.privacyLabel({ mic: true, camera: true, apps: ['A', 'B'] }), 'Camera and microphone · A, B');
    assert.equal(f.privacyLabel({ mic: true, camera: true, apps: [] }), 'Camera and microphone');
    assert.equal(f.privacyLabel({ mic: false, camera: true, apps: ['Meet'] }), 'Camera in use · Meet');
    assert.equal(f.privacyLabel({ mic: true, camera: false, apps: [] }), 'Microphone in use');
  });
});

describe('statistics rows', () => {
  const GiB = 2 ** 30;
  test('values, sub-lines and guards', () => {
    const full = { cpu_pct: 37, mem_used: 8 * GiB, mem_total: 32 * GiB, net_down: 1250000, net_up: 100, net_scale: 2500000 };
    assert.deepEqual(statsRows(full, 8), [
      [37, '37%', '8 cores'],
      [25, '25%', '8.0 / 32.0 GB'],
      [50, '10M', '↓ 10 Mbps ↑ 1 Kbps'],
    ]);
    assert.deepEqual(statsRows(null, 1), [
      [null, '·', '1 cores'],
      [null, '·', ''],
      [null, '·', ''],
    ]);
    const odd = statsRows({ cpu_pct: null, mem_used: 0, mem_total: 0, net_down: 5, net_up: null, net_scale: 0 }, 4);
    assert.deepEqual(odd, [
      [null, '·', '4 cores'],
      [null, '·', '0.0 / 0.0 GB'],
      [null, '·', ''],
    ]);
    assert.equal(statsRows({ ...full, mem_used: 2 * GiB, mem_total: 128 * GiB }, 1)[1][2], '2.0 / 128 GB');
  });
});

describe('timer buttons', () => {
  const running = (phase) => ({ ends_at_ms: 10, left_ms: null, total_ms: 60000, phase, focus_done: 0 });
  const paused = (phase) => ({ ends_at_ms: null, left_ms: 5, total_ms: 60000, phase, focus_done: 0 });
  const swOn = { started_at_ms: 1, elapsed_ms: 0, laps: [] };
  const swOff = { started_at_ms: null, elapsed_ms: 5, laps: [] };
  test('button -> command', () => {
    const cases = [
      ['go', 'stopwatch', null, swOn, { kind: 'stopwatch_pause' }],
      ['go', 'stopwatch', null, swOff, { kind: 'stopwatch_start' }],
      ['go', 'stopwatch', null, null, { kind: 'stopwatch_start' }],
      ['go', 'pomodoro', paused('focus'), null, { kind: 'resume' }],
      ['go', 'countdown', running(null), null, { kind: 'pause' }],
      ['go', 'pomodoro', null, null, { kind: 'pomodoro' }],
      ['go', 'pomodoro', running(null), null, { kind: 'pomodoro' }],
      ['go', 'countdown', null, null, { kind: 'countdown', ms: 1500000 }],
      ['go', 'countdown', running('focus'), null, { kind: 'countdown', ms: 1500000 }],
      ['reset', 'stopwatch', null, swOff, { kind: 'stopwatch_reset' }],
      ['reset', 'stopwatch', null, null, null],
      ['reset', 'countdown', paused(null), null, { kind: 'cancel' }],
      ['reset', 'pomodoro', running(null), null, null],
      ['aux', 'stopwatch', null, swOn, { kind: 'lap' }],
      ['aux', 'stopwatch', null, swOff, null],
      ['aux', 'pomodoro', running('short_break'), null, { kind: 'skip' }],
      ['aux', 'pomodoro', running(null), null, null],
    ];
    for (const [button, mode, timer, sw, want] of cases) {
      assert.deepEqual(commandFor(button, mode, timer, sw, 25), want, `${button} ${mode} ${JSON.stringify(timer)}`);
    }
    assert.deepEqual(commandFor('go', 'countdown', null, null, 5), { kind: 'countdown', ms: 300000 });
  });
});

describe('frame loop', () => {
  function env(reduced = false) {
    const frames = [];
    let now = 1000;
    return {
      frames,
      setNow: (t) => (now = t),
      now: () => now,
      requestFrame: (cb) => frames.push(cb),
      reducedMotion: () => reduced,
    };
  }
  const run = (e, stamp) => e.frames.shift()(stamp);

  test('a frame stamp at or before the noted time counts as one frame; long gaps are capped', () => {
    for (const [stamp, dt] of [
      [1000, 0.016],
      [990, 0.016],
      [NaN, 0.016],
      [1010, 0.01],
      [5000, 0.032],
    ]) {
      const e = env();
      const loop = createFrameLoop(e);
      const s = new Spring(0);
      loop.send(s, 100, PRESETS.size);
      run(e, stamp);
      // Four sub-steps of dt/4 from rest, the first acceleration k*100.
      let x = 0;
      let v = 0;
      for (let i = 0; i < 4; i++) {
        v += (-420 * (x - 100) - 38 * v) * (dt / 4);
        x += v * (dt / 4);
      }
      assert.ok(Number.isFinite(s.x) && Math.abs(s.x - x) < 1e-9, `stamp ${stamp}: ${s.x} vs ${x}`);
    }
  });

  test('springs settle on their targets, then the idle callbacks run once', () => {
    const e = env();
    const loop = createFrameLoop(e);
    const seen = [];
    const a = new Spring(0, (x) => seen.push(x));
    const b = new Spring(10);
    let idle = 0;
    loop.onIdle(() => idle++);
    loop.send(a, 34, PRESETS.dropHeight);
    loop.send(b, 10, PRESETS.size);
    let t = 1000;
    let peak = 0;
    while (e.frames.length) {
      t += 16;
      run(e, t);
      peak = Math.max(peak, a.x);
      assert.ok(e.frames.length <= 1, 'one frame pending at a time');
    }
    assert.equal(a.x, 34);
    assert.equal(a.v, 0);
    assert.ok(peak > 36, `drop overshoots (${peak})`);
    assert.equal(seen.at(-1), 34);
    assert.equal(idle, 1);
  });

  test('reduced motion jumps without frames', () => {
    const e = env(true);
    const loop = createFrameLoop(e);
    const s = new Spring(0);
    loop.send(s, 50, PRESETS.settle);
    assert.equal(s.x, 50);
    assert.equal(e.frames.length, 0);
  });
});

describe('bridge module', () => {
  function fakeWindow() {
    const log = [];
    const host = {
      call: async (cmd, args, options) => {
        log.push([cmd, args, options]);
        return cmd === 'host|subscribe' ? 41 : null;
      },
      registerCallback: (fn, once) => (log.push(['register', once]), 7),
      dropListener: (event, id) => log.push(['drop', event, id]),
      schemeUrl: (path, scheme) => `http://${scheme}.localhost/${encodeURIComponent(path)}`,
    };
    globalThis.window = { __host: host };
    return log;
  }

  test('calls, subscriptions and unsubscribing', async () => {
    const log = fakeWindow();
    await callCommand('current_snapshot');
    const off = await subscribe('snapshot', () => {});
    await subscribe('show-tab', () => {}, { target: 'settings' });
    await subscribe('x', () => {}, { target: { kind: 'WebviewWindow', label: 'glorn' } });
    await off();
    assert.deepEqual(log, [
      ['current_snapshot', {}, undefined],
      ['register', false],
      ['host|subscribe', { event: 'snapshot', target: { kind: 'Any' }, handler: 7 }, undefined],
      ['register', false],
      ['host|subscribe', { event: 'show-tab', target: { kind: 'AnyLabel', label: 'settings' }, handler: 7 }, undefined],
      ['register', false],
      ['host|subscribe', { event: 'x', target: { kind: 'WebviewWindow', label: 'glorn' }, handler: 7 }, undefined],
      ['drop', 'snapshot', 41],
      ['host|unsubscribe', { event: 'snapshot', eventId: 41 }, undefined],
    ]);
    assert.equal(schemeUrl('a b/c', 'artwork'), 'http://artwork.localhost/a%20b%2Fc');
    assert.equal(schemeUrl('x'), 'http://asset.localhost/x');
  });

  test('a refused subscription rejects and registers no listener record', async () => {
    fakeWindow();
    window.__host.call = async () => {
      throw 'not allowed';
    };
    await assert.rejects(subscribe('snapshot', () => {}), (e) => e === 'not allowed');
  });
});
