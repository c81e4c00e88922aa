// Sound cues, synthesised with Web Audio: no sound files. One context, one master gain and a
// fixed set of voices for the life of the page, made at load and running until the first cue.
//
// WebKitGTK never gives back the memory of an audio node once it has been made (about 10-20 KB
// a note, disconnected or not), and a busy day is thousands of cues. So no cue makes a node:
// every note is scheduled on voices that run for as long as the page does, silent between
// notes, and the context is put to sleep when the last note has ended.

import { afterPaint } from './springs.js';

// Tone voices: the most notes that sound at once (a "done" while a "moment" still rings);
// beyond that the voice that frees first is taken over.
const TONE_VOICES = 6;
// The tap's noise is one buffer of this length, looped: the loop runs on between taps, so each
// tap hears another stretch of it.
const NOISE_SECONDS = 0.5;

let ctx = null;
let master = null;
let voices = [];
let noiseVoice = null;
let volume = 0.5;
// When the last scheduled note ends (context time), whether we put the context to sleep
// ourselves, and whether a timer or a state change is due to look in.
let endsAt = 0;
let resting = false;
let watching = false;

function build(c) {
  master = c.createGain();
  master.gain.value = volume * 0.5;
  master.connect(c.destination);
  voices = [];
  for (let i = 0; i < TONE_VOICES; i++) {
    const osc = c.createOscillator();
    const env = c.createGain();
    env.gain.value = 0;
    osc.connect(env).connect(master);
    osc.start();
    voices.push({ osc, env, until: 0 });
  }
  const n = Math.ceil(c.sampleRate * NOISE_SECONDS);
  const buffer = c.createBuffer(1, n, c.sampleRate);
  const data = buffer.getChannelData(0);
  for (let i = 0; i < n; i++) data[i] = Math.random() * 2 - 1;
  const src = c.createBufferSource();
  src.buffer = buffer;
  src.loop = true;
  const filter = c.createBiquadFilter();
  filter.type = 'bandpass';
  filter.frequency.value = 3200;
  filter.Q.value = 1.2;
  const gain = c.createGain();
  gain.gain.value = 0;
  src.connect(filter).connect(gain).connect(master);
  src.start();
  noiseVoice = { env: gain, until: 0 };
}

function context() {
  if (!ctx) {
    ctx = new AudioContext();
    build(ctx);
  }
  // A context that stays suspended plays nothing; each use asks it again. A suspend of ours may
  // still be on its way, with the state still "running": that one is undone as well.
  if (resting || ctx.state === 'suspended') {
    resting = false;
    ctx.resume().catch(() => {});
  }
  return ctx;
}

// A running context renders on its own threads for as long as it is awake, voices or not;
// between cues that is all the glorn would cost while idle. Suspending freezes its clock, so a
// cue scheduled 10 ms ahead after the resume still plays whole. So the context sleeps once its
// own clock has passed the end of the last note: a timer looks in then, and a context still
// waking (its clock stopped) is looked in on when it starts to run.
function restAfter(end) {
  endsAt = Math.max(endsAt, end);
  if (!watching) lookIn();
}

function lookIn() {
  watching = false;
  if (resting) return;
  if (ctx.state !== 'running') {
    watching = true;
    ctx.addEventListener('statechange', lookIn, { once: true });
    return;
  }
  const left = endsAt - ctx.currentTime;
  if (left > 0) {
    watching = true;
    setTimeout(lookIn, left * 1000 + 5);
    return;
  }
  resting = true;
  ctx.suspend().then(
    () => {
      // A cue came while the suspend was on its way.
      if (!resting) ctx.resume().catch(() => {});
    },
    () => {},
  );
}

// Building the context is the costly part of a cue (up to a second on a loaded machine, more the
// first time on a machine): the page does it at load, before it tells the back end it is ready,
// instead of inside the greeting's drop. Waking it is a second costly step, so it is left running
// until the greeting's cue has played and sleeps after that cue's last note, as after any other;
// when no cue comes, it sleeps when restSound is called.
export function prepareSound() {
  if (ctx) return;
  try {
    context();
  } catch {
    // No audio here: the view starts all the same, and each cue tries again.
  }
}

export function restSound() {
  // A note still sounding is already watched: the context sleeps after it.
  if (!ctx || resting || watching) return;
  lookIn();
}

export function setVolume(v) {
  volume = Math.min(1, Math.max(0, Number(v) || 0));
  if (master) master.gain.value = volume * 0.5;
}

// A free voice starts with an empty schedule, so the schedules stay a few events long however
// many cues a day brings; a voice taken over keeps what it had before t.
function clear(param, t, free) {
  param.cancelScheduledValues(free ? 0 : t);
}

function voiceFor(t) {
  const free = voices.find((v) => v.until <= t);
  if (free) return [free, true];
  return [voices.reduce((a, b) => (b.until < a.until ? b : a)), false];
}

function tone(f, t, d, p, type = 'sine', f2) {
  const [v, free] = voiceFor(t);
  const { frequency } = v.osc;
  const { gain } = v.env;
  clear(frequency, t, free);
  clear(gain, t, free);
  if (v.osc.type !== type) v.osc.type = type;
  frequency.setValueAtTime(f, t);
  if (f2) frequency.exponentialRampToValueAtTime(f2, t + 0.8 * d);
  // Exponential ramps cannot start from or reach 0: the envelope rests at 0.0001, and the voice
  // falls silent 20 ms after the envelope.
  gain.setValueAtTime(0.0001, t);
  gain.exponentialRampToValueAtTime(p, t + 0.006);
  gain.exponentialRampToValueAtTime(0.0001, t + d);
  v.until = t + d + 0.02;
  gain.setValueAtTime(0, v.until);
  restAfter(v.until);
}

// Band-passed noise that fades out linearly over d.
function noise(t, d, level) {
  const { gain } = noiseVoice.env;
  clear(gain, t, noiseVoice.until <= t);
  gain.setValueAtTime(level, t);
  gain.linearRampToValueAtTime(0, t + d);
  noiseVoice.until = t + d;
  restAfter(t + d);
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
  tap: (t) => noise(t, 0.025, 0.35),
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
