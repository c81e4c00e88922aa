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
  for (const m of ['setValueAtTime', 'exponentialRampToValueAtTime', 'linearRampToValueAtTime', 'setTargetAtTime', 'cancelScheduledValues']) {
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
  const type = Object.getOwnPropertyDescriptor(OscillatorNode.prototype, 'type');
  Object.defineProperty(OscillatorNode.prototype, 'type', {
    configurable: true,
    get() {
      return type.get.call(this);
    },
    set(v) {
      log.push({ op: 'type', id: ids.get(this), v });
      type.set.call(this, v);
    },
  });
  const loop = Object.getOwnPropertyDescriptor(AudioBufferSourceNode.prototype, 'loop');
  Object.defineProperty(AudioBufferSourceNode.prototype, 'loop', {
    configurable: true,
    get() {
      return loop.get.call(this);
    },
    set(v) {
      log.push({ op: 'loop', id: ids.get(this), v });
      loop.set.call(this, v);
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

// The graph made at load, read from its log: the master gain, the tone voices (an oscillator
// started once into an envelope gain into the master) and the noise voice.
function graph(log) {
  const to = (from) => log.filter((e) => e.op === 'connect' && e.from === from).map((e) => e.to);
  const started = (id) => log.some((e) => e.op === 'start' && e.id === id);
  const master = log.find((e) => e.op === 'connect' && e.to === 'out').from;
  const voices = log
    .filter((e) => e.op === 'create' && e.id.startsWith('osc'))
    .map((e) => ({ osc: e.id, env: to(e.id)[0], started: started(e.id) }))
    .map((v) => ({ ...v, out: to(v.env) }));
  const src = log.find((e) => e.op === 'create' && e.id.startsWith('src')).id;
  const filter = to(src)[0];
  const noise = {
    buffer: log.find((e) => e.op === 'buffer'),
    loop: log.find((e) => e.op === 'loop' && e.id === src)?.v,
    started: started(src),
    filter: log.find((e) => e.op === 'connect' && e.from === filter).type,
    chain: [to(filter)[0], to(to(filter)[0])],
    values: log.filter((e) => e.op === 'value' && e.param.startsWith(filter)).map((e) => [e.param.split('.')[1], e.v]),
  };
  noise.gain = noise.chain[0];
  return { master, voices, noise };
}

const r6 = (x) => Math.round(x * 1e6) / 1e6;

// Notes of a cue as [type, f, f2 or null, start offset, duration, peak], read from the schedules
// the cue wrote on the voices (types is the voices' oscillator types so far, kept up to date).
function tones(log, t0, g, types) {
  const out = [];
  for (const e of log) if (e.op === 'type') types[e.id] = e.v;
  for (const v of g.voices) {
    const freq = log.filter((e) => e.param === `${v.osc}.frequency` && e.op !== 'cancelScheduledValues');
    const gain = log.filter((e) => e.param === `${v.env}.gain` && e.op !== 'cancelScheduledValues');
    for (let i = 0; i < gain.length; i += 4) {
      const t = gain[i].t;
      const d = r6(gain[i + 2].t - t);
      assert.deepEqual(
        gain.slice(i, i + 4).map((e) => [e.op, e.v, r6(e.t - t)]),
        [
          ['setValueAtTime', 0.0001, 0],
          ['exponentialRampToValueAtTime', gain[i + 1].v, 0.006],
          ['exponentialRampToValueAtTime', 0.0001, d],
          ['setValueAtTime', 0, r6(d + 0.02)],
        ],
        'envelope, silent 20 ms after it',
      );
      const f = freq.filter((e) => e.t >= t && e.t < t + d + 0.02);
      assert.equal(f[0].op, 'setValueAtTime');
      assert.equal(f[0].t, t);
      if (f[1]) assert.equal(r6(f[1].t - t), r6(0.8 * d), 'glide arrives at 0.8 d');
      const at = log.indexOf(gain[i]);
      out.push([at, [types[v.osc] ?? 'sine', f[0].v, f[1] ? f[1].v : null, r6(t - t0), d, r6(gain[i + 1].v)]]);
    }
  }
  return out.sort((a, b) => a[0] - b[0]).map((n) => n[1]);
}

// When each note of a log starts and when it falls silent.
const starts = (log) => log.filter((e) => e.op === 'setValueAtTime' && e.v === 0.0001).map((e) => e.t);
const ends = (log) => log.filter((e) => e.op === 'setValueAtTime' && e.v === 0).map((e) => e.t);

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

const open = (first, options = {}) =>
  openGlorn(harness, first, { ...options, init: [[recordAudio], ...(options.init || [])] });
const audio = (v) => v.page.evaluate(() => window.__audio.splice(0));
const states = (v) => v.page.evaluate(() => window.__ctxLog.splice(0));
// A cue that has to build or wake the context waits for the next frame; the page's fake clock
// brings that frame.
const frame = (v) => v.page.clock.runFor(50);
const cue = async (v, name) => {
  await v.emit('cue', name);
  await frame(v);
};
// The context is put to sleep by a timer of the page, and the page's timers run on its fake
// clock while the audio clock runs in real time: this moves the fake clock along as it waits.
async function runUntil(v, fn, what) {
  const deadline = Date.now() + 10000;
  for (;;) {
    if (await v.page.evaluate(fn)) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await v.page.clock.runFor(20);
    await new Promise((r) => setTimeout(r, 20));
  }
}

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

test('the graph: made at load and running for the first cue; the master follows the volume of each snapshot', async () => {
  const v = await open(null, { hold: ['current_snapshot'] });
  await until(v.page, () => window.__ctx?.state === 'running', null, 'the context made at load to run');
  const log = await audio(v);
  assert.deepEqual(log.slice(0, 4), [
    { op: 'context', rate: log[0].rate },
    { op: 'create', id: 'gain1' },
    { op: 'value', param: 'gain1.gain', v: 0.25 },
    { op: 'connect', from: 'gain1', to: 'out' },
  ]);
  const g = graph(log);
  assert.equal(g.master, 'gain1');
  assert.ok(g.voices.length >= 4, `enough tone voices for overlapping cues: ${g.voices.length}`);
  for (const voice of g.voices) {
    assert.deepEqual([voice.started, voice.out], [true, ['gain1']], `${voice.osc} runs into the master`);
  }
  const n = g.noise;
  assert.equal(n.buffer.ch, 1);
  assert.ok(n.buffer.len >= n.buffer.rate * 0.1, 'a noise loop far longer than a tap');
  assert.deepEqual([n.loop, n.started, n.filter, n.chain[1], n.values], [true, true, 'bandpass', ['gain1'], [['frequency', 3200], ['Q', 1.2]]]);
  const silent = log.filter((e) => e.op === 'value' && e.v === 0).map((e) => e.param);
  for (const env of [...g.voices.map((x) => x.env), n.gain]) assert.ok(silent.includes(`${env}.gain`), `${env} silent until a note`);
  assert.deepEqual(await states(v), [], 'neither asleep nor woken before any cue');

  // No frame: a running context plays at once.
  await v.emit('cue', 'drop');
  assert.equal(starts(await audio(v)).length, 1, 'the first cue plays at once');
  assert.deepEqual(await states(v), [], 'without waking the context');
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
  assert.equal(starts(await audio(v)).length, 2);
  await v.close();
});

test('each cue schedules its notes, on the voices made at load', async () => {
  const v = await open(snapshot('hidden'));
  const g = graph(await prepared(v));
  const types = {};
  const table = {
    drop: [['sine', 1300, 620, 0, 0.16, 0.22]],
    open: [
      ['sine', 660, null, 0, 0.14, 0.12],
      ['sine', 990, null, 0.05, 0.18, 0.1],
    ],
    close: [
      ['sine', 880, null, 0, 0.12, 0.08],
      ['sine', 587, null, 0.045, 0.16, 0.07],
    ],
    moment: [
      ['sine', 1046, null, 0, 0.42, 0.14],
      ['triangle', 2093, null, 0, 0.18, 0.03],
    ],
    done: [
      ['sine', 784, null, 0, 0.5, 0.14],
      ['sine', 1175, null, 0.13, 0.7, 0.12],
      ['triangle', 2350, null, 0.13, 0.25, 0.02],
    ],
  };
  // Twice over: the second time every cue finds voices that have played before.
  for (const round of [1, 2]) {
    for (const [name, want] of Object.entries(table)) {
      await cue(v, name);
      const log = await audio(v);
      assert.deepEqual(tones(log, Math.min(...starts(log)), g, types), want, `${name}, round ${round}`);
      assert.deepEqual(
        log.filter((e) => e.op === 'create' || e.op === 'buffer' || e.op === 'connect'),
        [],
        `${name} makes no node: WebKitGTK never frees one`,
      );
      // Let the cue end, so that the next one finds its voices free.
      await runUntil(v, asleep, `the context to sleep after "${name}"`);
      await states(v);
    }
  }
  await v.close();
});

test('a voice schedule stays short however many cues come', async () => {
  const v = await open(snapshot('hidden'));
  await prepared(v);
  for (let i = 0; i < 12; i++) {
    await cue(v, i % 2 ? 'done' : 'tap');
    await runUntil(v, asleep, `the context to sleep after cue ${i}`);
  }
  // Each free voice drops its whole past schedule before a note: what a parameter holds is
  // what it was given since its last full cancel.
  const log = await audio(v);
  const held = {};
  for (const e of log) {
    if (!e.param) continue;
    if (e.op === 'cancelScheduledValues' && e.v === 0) held[e.param] = 0;
    else if (e.op !== 'cancelScheduledValues' && e.op !== 'value') held[e.param] = (held[e.param] ?? 0) + 1;
  }
  const most = Math.max(...Object.values(held));
  assert.ok(most <= 4, `a parameter holds ${most} events: ${JSON.stringify(held)}`);
  await v.close();
});

test('tap is a short burst of band-passed noise; unknown names and overlaps', async () => {
  const v = await open(snapshot('hidden'));
  const g = graph(await prepared(v));
  await cue(v, 'tap');
  const log = await audio(v);
  const env = log.filter((e) => e.param === `${g.noise.gain}.gain` && e.op !== 'cancelScheduledValues');
  const t = env[0].t;
  assert.deepEqual(
    env.map((e) => [e.op, e.v, r6(e.t - t)]),
    [
      ['setValueAtTime', 0.35, 0],
      ['linearRampToValueAtTime', 0, 0.025],
    ],
  );

  await cue(v, 'boom');
  assert.deepEqual(await audio(v), []);

  // Two cues a moment apart both sound in full, each note on a voice of its own.
  await v.page.evaluate(() => {
    window.__fake.emit('cue', 'drop');
    window.__fake.emit('cue', 'moment');
  });
  await frame(v);
  const both = await audio(v);
  assert.deepEqual(tones(both, Math.min(...starts(both)), g, {}).map((n) => [n[1], n[4]]), [
    [1300, 0.16],
    [1046, 0.42],
    [2093, 0.18],
  ]);
  const used = new Set(both.filter((e) => e.op === 'setValueAtTime' && e.v === 0.0001).map((e) => e.param));
  assert.equal(used.size, 3, 'three voices');
  await v.close();
});

test('the context sleeps once the last note has ended and wakes for the next cue', async () => {
  const v = await open(snapshot('hidden'));
  const page = v.page;
  await prepared(v);
  await states(v);

  await cue(v, 'done');
  const first = await audio(v);
  await runUntil(v, () => window.__ctxLog.some((e) => e.op === 'suspend'), 'the context to sleep after "done"');
  let log = await states(v);
  assert.deepEqual(log.map((e) => e.op), ['resume', 'suspend'], 'woken for the cue, asleep after it, nothing else');
  assert.ok(log[1].at >= Math.max(...ends(first)), `asleep at ${log[1].at}, before the last note's end ${Math.max(...ends(first))}`);

  // The next cue wakes it; its notes lie ahead of the frozen clock and the clock runs through them.
  await cue(v, 'open');
  const second = await audio(v);
  assert.equal(starts(second).length, 2);
  await runUntil(v, asleep, 'the context to sleep after "open"');
  log = await states(v);
  assert.equal(log[0].op, 'resume');
  assert.ok(Math.min(...starts(second)) > log[0].at, 'the cue starts after the context woke');
  assert.equal(log.at(-1).op, 'suspend');
  assert.ok(log.at(-1).at >= Math.max(...ends(second)), 'the clock ran through the whole cue');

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
  await runUntil(v, () => window.__ctxLog.filter((e) => e.op === 'suspend').length >= 2, 'the second sleep');
  const third = await audio(v);
  log = await states(v);
  const ops = log.map((e) => e.op);
  const asked = ops.indexOf('suspend');
  assert.equal(ops[asked + 1], 'resume', `the tap wakes the context at once: ${ops}`);
  const tap = third.find((e) => e.op === 'setValueAtTime' && e.v === 0.35);
  assert.ok(tap.t > log[asked + 1].at, 'the tap starts after the context woke');
  assert.equal(log.at(-1).op, 'suspend');
  assert.ok(log.at(-1).at >= tap.t + 0.025, 'the clock ran through the whole tap');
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
    const drops = async () => starts(await audio(v)).length;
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
