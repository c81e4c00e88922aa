// Sound cues, synthesised with Web Audio: no sound files. One context and one master gain for
// the life of the page, made at load and asleep until the first cue.

import { afterPaint } from './springs.js';

let ctx = null;
let master = null;
let volume = 0.5;
// Notes started and not yet ended, and whether we put the context to sleep ourselves.
let sounding = 0;
let resting = false;

function context() {
  if (!ctx) {
    ctx = new AudioContext();
    master = ctx.createGain();
    master.gain.value = volume * 0.5;
    master.connect(ctx.destination);
  }
  // A context that stays suspended plays nothing; each use asks it again. A suspend of ours may
  // still be on its way, with the state still "running": that one is undone as well.
  if (resting || ctx.state === 'suspended') {
    resting = false;
    ctx.resume().catch(() => {});
  }
  return ctx;
}

// A running context renders silence on its own threads for as long as it lives; between cues
// that is all the glorn would cost while idle. Suspending freezes its clock, so a cue scheduled
// 10 ms ahead after the resume still plays whole.
function started(node) {
  sounding++;
  node.onended = () => {
    if (--sounding > 0 || resting) return;
    resting = true;
    ctx.suspend().then(
      () => {
        if (sounding > 0 && !resting) ctx.resume().catch(() => {});
      },
      () => {},
    );
  };
}

// Building the context is the costly part of a cue (up to a second on a loaded machine, more the
// first time on a machine): the page does it at load, before it tells the back end it is ready,
// instead of inside the greeting's drop, and puts it to sleep at once until a cue wakes it.
export function prepareSound() {
  if (ctx) return;
  try {
    context();
  } catch {
    // No audio here: the view starts all the same, and each cue tries again.
  }
}

// The context is left running from load until the greeting's cue has played (waking it is a
// second costly step, which would fall inside the drop) or, when no cue comes, until this is
// called.
export function restSound() {
  if (!ctx || resting || sounding > 0) return;
  resting = true;
  ctx.suspend().catch(() => {});
}

export function setVolume(v) {
  volume = Math.min(1, Math.max(0, Number(v) || 0));
  if (master) master.gain.value = volume * 0.5;
}

function tone(f, t, d, p, type = 'sine', f2) {
  const c = context();
  const osc = c.createOscillator();
  const env = c.createGain();
  osc.type = type;
  osc.frequency.setValueAtTime(f, t);
  if (f2) osc.frequency.exponentialRampToValueAtTime(f2, t + 0.8 * d);
  // Exponential ramps cannot start from or reach 0: the envelope rests at 0.0001.
  env.gain.setValueAtTime(0.0001, t);
  env.gain.exponentialRampToValueAtTime(p, t + 0.006);
  env.gain.exponentialRampToValueAtTime(0.0001, t + d);
  osc.connect(env).connect(master);
  osc.start(t);
  osc.stop(t + d + 0.02);
  started(osc);
}

function noise(t, d, level, fc) {
  const c = context();
  const n = Math.ceil(c.sampleRate * d);
  const buffer = c.createBuffer(1, n, c.sampleRate);
  const data = buffer.getChannelData(0);
  for (let i = 0; i < n; i++) data[i] = (Math.random() * 2 - 1) * (1 - i / n);
  const src = c.createBufferSource();
  src.buffer = buffer;
  const filter = c.createBiquadFilter();
  filter.type = 'bandpass';
  filter.frequency.value = fc;
  filter.Q.value = 1.2;
  const gain = c.createGain();
  gain.gain.value = level;
  src.connect(filter).connect(gain).connect(master);
  src.start(t);
  started(src);
}

const CUES = {
  drop: (t) => tone(1300, t, 0.16, 0.22, 'sine', 620),
  open: (t) => {
    tone(660, t, 0.14, 0.12);
    tone(990, t + 0.05, 0.18, 0.1);
  },
  close: (t) => {
    tone(880, t, 0.12, 0.08);
    tone(587, t + 0.045, 0.16, 0.07);
  },
  tap: (t) => noise(t, 0.025, 0.35, 3200),
  moment: (t) => {
    tone(1046, t, 0.42, 0.14);
    tone(2093, t, 0.18, 0.03, 'triangle');
  },
  done: (t) => {
    tone(784, t, 0.5, 0.14);
    tone(1175, t + 0.13, 0.7, 0.12);
    tone(2350, t + 0.13, 0.25, 0.02, 'triangle');
  },
};

// Building the context, or waking it, can hold the page's one thread for a long while (up to a
// second on a loaded machine), and the snapshot of the same step was rendered just before its
// cue. So a cue that needs either waits until that render has gone to the screen (afterPaint).
// A cue for a running context plays at once.
let waiting = [];

function playWaiting() {
  const names = waiting;
  waiting = [];
  for (const name of names) CUES[name](context().currentTime + 0.01);
}

export function playCue(name) {
  if (!Object.hasOwn(CUES, name)) return;
  waiting.push(name);
  if (waiting.length > 1) return;
  const ready = ctx && !resting && ctx.state === 'running';
  if (ready) playWaiting();
  else afterPaint(playWaiting);
}
