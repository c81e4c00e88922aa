import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startHarness } from './harness/browser.mjs';
import { openGlorn, snapshot, until } from './glorn-helpers.mjs';

// Installed before the page's scripts: wraps the real Web Audio nodes so every node made, every
// parameter change, connection, start and stop lands in window.__audio.
function recordAudio() {
  const log = [];
  window.__audio = log;
  const ids = new WeakMap();
  const params = new WeakMap();
  let n = 0;
  const P = BaseAudioContext.prototype;
  const wrap = (method, kind, names) => {
    const orig = P[method];
    P[method] = function (...a) {
      const node = orig.apply(this, a);
      const id = `${kind}${++n}`;
      ids.set(node, id);
      for (const p of names) params.set(node[p], `${id}.${p}`);
      log.push({ op: 'create', id });
      return node;
    };
  };
  wrap('createOscillator', 'osc', ['frequency']);
  wrap('createGain', 'gain', ['gain']);
  wrap('createBiquadFilter', 'filter', ['frequency', 'Q']);
  wrap('createBufferSource', 'src', []);
  const createBuffer = P.createBuffer;
  P.createBuffer = function (ch, len, rate) {
    log.push({ op: 'buffer', ch, len, rate });
    return createBuffer.call(this, ch, len, rate);
  };
  for (const m of ['setValueAtTime', 'exponentialRampToValueAtTime', 'linearRampToValueAtTime', 'setTargetAtTime']) {
    const orig = AudioParam.prototype[m];
    AudioParam.prototype[m] = function (v, t, ...rest) {
      log.push({ op: m, param: params.get(this), v, t });
      return orig.call(this, v, t, ...rest);
    };
  }
  const value = Object.getOwnPropertyDescriptor(AudioParam.prototype, 'value');
  Object.defineProperty(AudioParam.prototype, 'value', {
    configurable: true,
    get() {
      return value.get.call(this);
    },
    set(v) {
      log.push({ op: 'value', param: params.get(this), v });
      value.set.call(this, v);
    },
  });
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (dest, ...rest) {
    const to = dest instanceof AudioDestinationNode ? 'out' : ids.get(dest);
    const entry = { op: 'connect', from: ids.get(this), to };
    if (this instanceof BiquadFilterNode) entry.type = this.type;
    log.push(entry);
    return connect.call(this, dest, ...rest);
  };
  // Buffer sources carry their own start(); oscillators use the shared one.
  for (const S of [AudioScheduledSourceNode.prototype, AudioBufferSourceNode.prototype]) {
    const start = S.start;
    const stop = S.stop;
    S.start = function (t, ...rest) {
      const entry = { op: 'start', id: ids.get(this), t };
      if (this.buffer) entry.len = this.buffer.length;
      else entry.type = this.type;
      log.push(entry);
      return start.call(this, t, ...rest);
    };
    S.stop = function (t) {
      log.push({ op: 'stop', id: ids.get(this), t });
      return stop.call(this, t);
    };
  }
  const Ctx = window.AudioContext;
  window.AudioContext = class extends Ctx {
    constructor(...a) {
      super(...a);
      log.push({ op: 'context', rate: this.sampleRate });
      window.__ctx = this;
    }
  };
  // Suspends and resumes go to a log of their own, with the context's clock when they were asked;
  // __onSuspend lets a test act while a suspend is still on its way.
  const states = [];
  window.__ctxLog = states;
  for (const m of ['suspend', 'resume']) {
    const orig = Ctx.prototype[m];
    Ctx.prototype[m] = function () {
      states.push({ op: m, at: this.currentTime });
      const p = orig.call(this);
      if (m === 'suspend' && window.__onSuspend) window.__onSuspend();
      return p;
    };
  }
}

// Tones of a cue as [type, f, f2 or null, start offset, duration, peak], read from the log.
function tones(log, t0) {
  const out = [];
  for (const s of log.filter((e) => e.op === 'start' && e.id.startsWith('osc'))) {
    const freq = log.filter((e) => e.param === `${s.id}.frequency`);
    const env = log.find((e) => e.op === 'connect' && e.from === s.id).to;
    const g = log.filter((e) => e.param === `${env}.gain`);
    const stop = log.find((e) => e.op === 'stop' && e.id === s.id);
    const r = (x) => Math.round(x * 1e6) / 1e6;
    const t = s.t;
    const d = r(g[2].t - t);
    assert.deepEqual(
      g.map((e) => [e.op, e.v, r(e.t - t)]),
      [
        ['setValueAtTime', 0.0001, 0],
        ['exponentialRampToValueAtTime', g[1].v, 0.006],
        ['exponentialRampToValueAtTime', 0.0001, d],
      ],
      'envelope',
    );
    assert.equal(r(stop.t - t), r(d + 0.02), 'stops 20 ms after the envelope');
    assert.equal(freq[0].op, 'setValueAtTime');
    assert.equal(freq[0].t, t);
    if (freq[1]) assert.equal(r(freq[1].t - t), r(0.8 * d), 'glide arrives at 0.8 d');
    const env2master = log.find((e) => e.op === 'connect' && e.from === env).to;
    out.push([s.type, freq[0].v, freq[1] ? freq[1].v : null, r(t - t0), d, r(g[1].v), env2master]);
  }
  return out;
}

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

const open = (first, options = {}) =>
  openGlorn(harness, first, { ...options, init: [[recordAudio], ...(options.init || [])] });
const audio = (v) => v.page.evaluate(() => window.__audio.splice(0));
// A cue that has to build or wake the context waits for the next frame; the page's fake clock
// brings that frame.
const frame = (v) => v.page.clock.runFor(50);
const cue = async (v, name) => {
  await v.emit('cue', name);
  await frame(v);
};

// The graph is made at load, before the view says it is ready, and left running, so that the
// greeting's cue neither builds nor wakes it inside the drop; with no cue it goes to sleep a few
// seconds after the view is ready.
const asleep = () => window.__ctx?.state === 'suspended' && window.__ctxLog.at(-1)?.op === 'suspend';
const prepared = async (v) => {
  await until(v.page, () => !!window.__ctx, null, 'the context made at load');
  for (let i = 0; i < 10 && !(await v.page.evaluate(asleep)); i++) await v.page.clock.runFor(1000);
  await until(v.page, asleep, null, 'the context made at load to sleep when no cue came');
  return audio(v);
};

test('master gain: made at load and running for the first cue, follows the volume of each snapshot', async () => {
  const v = await open(null, { hold: ['current_snapshot'] });
  await until(v.page, () => window.__ctx?.state === 'running', null, 'the context made at load to run');
  const log = await audio(v);
  assert.deepEqual(log, [
    { op: 'context', rate: log[0].rate },
    { op: 'create', id: 'gain1' },
    { op: 'value', param: 'gain1.gain', v: 0.25 },
    { op: 'connect', from: 'gain1', to: 'out' },
  ]);
  assert.deepEqual(await v.page.evaluate(() => window.__ctxLog.splice(0)), [], 'neither asleep nor woken before any cue');
  // No frame: a running context plays at once.
  await v.emit('cue', 'drop');
  assert.equal((await audio(v)).filter((e) => e.op === 'start').length, 1, 'the first cue plays at once');
  assert.deepEqual(await v.page.evaluate(() => window.__ctxLog.splice(0)), [], 'without waking the context');
  await v.release('current_snapshot', { value: snapshot('hidden', { volume: 100 }) });
  await v.page.clock.runFor(100);
  await v.render(snapshot('hidden', { volume: 0 }));
  assert.deepEqual(
    (await audio(v)).filter((e) => e.param === 'gain1.gain'),
    [
      { op: 'value', param: 'gain1.gain', v: 0.5 },
      { op: 'value', param: 'gain1.gain', v: 0 },
    ],
  );
  // At volume 0 cues are still scheduled, into a silent master.
  await cue(v, 'open');
  assert.equal((await audio(v)).filter((e) => e.op === 'start').length, 2);
  await v.close();
});

test('each cue schedules its notes', async () => {
  const v = await open(snapshot('hidden'));
  const M = 'gain1';
  const table = {
    drop: [['sine', 1300, 620, 0, 0.16, 0.22, M]],
    open: [
      ['sine', 660, null, 0, 0.14, 0.12, M],
      ['sine', 990, null, 0.05, 0.18, 0.1, M],
    ],
    close: [
      ['sine', 880, null, 0, 0.12, 0.08, M],
      ['sine', 587, null, 0.045, 0.16, 0.07, M],
    ],
    moment: [
      ['sine', 1046, null, 0, 0.42, 0.14, M],
      ['triangle', 2093, null, 0, 0.18, 0.03, M],
    ],
    done: [
      ['sine', 784, null, 0, 0.5, 0.14, M],
      ['sine', 1175, null, 0.13, 0.7, 0.12, M],
      ['triangle', 2350, null, 0.13, 0.25, 0.02, M],
    ],
  };
  await cue(v, 'drop');
  await audio(v); // the graph itself
  for (const [name, want] of Object.entries(table)) {
    await cue(v, name);
    const log = await audio(v);
    const t0 = Math.min(...log.filter((e) => e.op === 'start').map((e) => e.t));
    assert.deepEqual(tones(log, t0), want, name);
  }
  await v.close();
});

test('tap is a short burst of band-passed noise; unknown names and overlaps', async () => {
  const v = await open(snapshot('hidden'));
  const rate = (await prepared(v))[0].rate;
  await cue(v, 'tap');
  const log = await audio(v);
  const buf = log.find((e) => e.op === 'buffer');
  assert.deepEqual(buf, { op: 'buffer', ch: 1, len: Math.ceil(rate * 0.025), rate });
  const chain = log.filter((e) => e.op === 'connect').map((e) => (e.type ? [e.from, e.to, e.type] : [e.from, e.to]));
  assert.deepEqual(chain, [
    ['src2', 'filter3'],
    ['filter3', 'gain4', 'bandpass'],
    ['gain4', 'gain1'],
  ]);
  assert.deepEqual(
    log.filter((e) => e.op === 'value').map((e) => [e.param, e.v]),
    [
      ['filter3.frequency', 3200],
      ['filter3.Q', 1.2],
      ['gain4.gain', 0.35],
    ],
  );
  assert.equal(log.find((e) => e.op === 'start').len, buf.len);

  await cue(v, 'boom');
  assert.deepEqual(await audio(v), []);

  // Two cues a moment apart both sound in full.
  await v.page.evaluate(() => {
    window.__fake.emit('cue', 'drop');
    window.__fake.emit('cue', 'moment');
  });
  await frame(v);
  const both = await audio(v);
  const starts = both.filter((e) => e.op === 'start');
  const stops = both.filter((e) => e.op === 'stop');
  assert.equal(starts.length, 3);
  const r = (x) => Math.round(x * 1e6) / 1e6;
  assert.deepEqual(stops.map((s, i) => r(s.t - starts[i].t)), [0.18, 0.44, 0.2]);
  await v.close();
});

test('the context sleeps once the last note has ended and wakes for the next cue', async () => {
  const v = await open(snapshot('hidden'));
  const page = v.page;
  const lastStop = (log) => Math.max(...log.filter((e) => e.op === 'stop').map((e) => e.t));
  await prepared(v);
  await page.evaluate(() => window.__ctxLog.splice(0));

  await cue(v, 'done');
  const first = await audio(v);
  await until(page, () => window.__ctxLog.filter((e) => e.op === 'suspend').length > 0, null, 'the context to sleep after "done"');
  let states = await page.evaluate(() => window.__ctxLog.splice(0));
  // Each note asks a context still waking to resume; one suspend comes after them all.
  assert.deepEqual([...new Set(states.map((e) => e.op))], ['resume', 'suspend'], 'woken for the cue, asleep after it, nothing else');
  states = states.filter((e) => e.op === 'suspend');
  assert.equal(states.length, 1, 'one suspend');
  assert.ok(states[0].at >= lastStop(first), `asleep at ${states[0].at}, before the last note's end ${lastStop(first)}`);

  // The next cue wakes it; its notes lie ahead of the frozen clock and the clock runs through them.
  await cue(v, 'open');
  const second = await audio(v);
  const starts = second.filter((e) => e.op === 'start').map((e) => e.t);
  assert.equal(starts.length, 2);
  await until(page, asleep, null, 'the context to sleep after "open"');
  states = await page.evaluate(() => window.__ctxLog.splice(0));
  assert.equal(states[0].op, 'resume');
  assert.ok(Math.min(...starts) > states[0].at, 'the cue starts after the context woke');
  assert.equal(states.at(-1).op, 'suspend');
  assert.ok(states.at(-1).at >= lastStop(second), 'the clock ran through the whole cue');

  // A cue that comes while a suspend is still on its way is not lost to it. A hidden page waits
  // for no frame, so the tap is played inside the suspend call.
  await page.evaluate(() => {
    window.__onSuspend = () => {
      window.__onSuspend = null;
      Object.defineProperty(document, 'visibilityState', { get: () => 'hidden' });
      window.__fake.emit('cue', 'tap');
    };
    window.__fake.emit('cue', 'drop');
  });
  await frame(v);
  await until(page, () => window.__ctxLog.filter((e) => e.op === 'suspend').length >= 2, null, 'the second sleep');
  const third = await audio(v);
  states = await page.evaluate(() => window.__ctxLog.splice(0));
  const ops = states.map((e) => e.op);
  const asked = ops.indexOf('suspend');
  assert.equal(ops[asked + 1], 'resume', `the tap wakes the context at once: ${ops}`);
  const tap = third.find((e) => e.op === 'start' && e.len);
  assert.ok(tap.t > states[asked + 1].at, 'the tap starts after the context woke');
  assert.equal(states.at(-1).op, 'suspend');
  assert.ok(states.at(-1).at >= tap.t + 0.025, 'the clock ran through the whole tap');
  assert.equal(await page.evaluate(() => window.__ctx.state), 'suspended');
  await v.close();
});

// The core sends a step's snapshot and then its cue. Building the context can hold the page's
// thread for a long while, so the snapshot's surface must reach a frame first.
test('a cue that needs the context waits for the frame of its snapshot, and plays once', async () => {
  const cases = [
    { name: 'a shown page', page: 'shown', before: 0, after: 50 },
    { name: 'a hidden page draws no frames: at once', page: 'hidden', before: 1, after: 50 },
    { name: 'no frame comes: after a second', page: 'frozen', before: 0, after: 1000 },
  ];
  for (const c of cases) {
    const v = await open(snapshot('hidden'));
    await prepared(v);
    await v.page.evaluate(
      ([how, peek]) => {
        if (how === 'hidden') Object.defineProperty(document, 'visibilityState', { get: () => 'hidden' });
        if (how === 'frozen') window.requestAnimationFrame = () => 0;
        window.__fake.emit('snapshot', peek);
        window.__fake.emit('cue', 'drop');
      },
      [c.page, snapshot('peek-quiet')],
    );
    const drops = async () => (await audio(v)).filter((e) => e.op === 'start').length;
    let started = await drops();
    assert.equal(started, c.before, `${c.name}: played before any frame`);
    if (c.after > 50) {
      await v.page.clock.runFor(c.after - 10);
      started += await drops();
      assert.equal(started, 0, `${c.name}: nothing before the limit`);
    }
    await v.page.clock.runFor(50);
    started += await drops();
    assert.equal(started, 1, `${c.name}: the drop plays`);
    await v.page.clock.runFor(2000);
    assert.equal(await drops(), 0, `${c.name}: and only once`);
    await v.close();
  }
});
