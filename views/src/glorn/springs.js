// Damped springs (mass 1) driven by one shared animation-frame loop.

export const PRESETS = {
  size: { k: 420, c: 38 },
  settle: { k: 520, c: 48 },
  dropHeight: { k: 380, c: 20 },
  dropWidth: { k: 240, c: 28 },
  dropRadius: { k: 380, c: 26 },
};

const FRAME = 0.016;
const MAX_STEP = 0.032;
const REST = 0.05;

export class Spring {
  constructor(x, onChange = () => {}) {
    this.x = x;
    this.v = 0;
    this.target = x;
    this.k = PRESETS.size.k;
    this.c = PRESETS.size.c;
    this.onChange = onChange;
  }
}

// env: { now(), requestFrame(cb), reducedMotion() } — the page's animation clock and frames.
export function createFrameLoop(env) {
  const moving = [];
  const idle = [];
  let pending = false;
  let last = 0;

  function frame(stamp) {
    // rAF stamps can sit a little before the time noted when the frame was asked for, and a
    // stalled page can hand a huge gap: a step that is not a positive finite number counts as
    // one frame, and no step goes past the cap.
    let dt = (stamp - last) / 1000;
    if (!(dt > 0) || !Number.isFinite(dt)) dt = FRAME;
    dt = Math.min(dt, MAX_STEP);
    last = stamp;
    const moved = moving.slice();
    const h = dt / 4;
    for (const s of moved) {
      for (let i = 0; i < 4; i++) {
        const a = -s.k * (s.x - s.target) - s.c * s.v;
        s.v += a * h;
        s.x += s.v * h;
      }
      if (Math.abs(s.x - s.target) < REST && Math.abs(s.v) < REST) {
        s.x = s.target;
        s.v = 0;
        moving.splice(moving.indexOf(s), 1);
      }
    }
    for (const s of moved) s.onChange(s.x);
    if (moving.length) {
      env.requestFrame(frame);
    } else {
      pending = false;
      for (const fn of idle) fn();
    }
  }

  function jump(s, value) {
    s.x = value;
    s.target = value;
    s.v = 0;
    const i = moving.indexOf(s);
    if (i >= 0) moving.splice(i, 1);
    s.onChange(s.x);
  }

  function send(s, target, preset) {
    s.target = target;
    s.k = preset.k;
    s.c = preset.c;
    if (env.reducedMotion()) {
      jump(s, target);
      return;
    }
    if (!moving.includes(s)) moving.push(s);
    if (!pending) {
      pending = true;
      last = env.now();
      env.requestFrame(frame);
    }
  }

  return {
    send,
    jump,
    onIdle: (fn) => idle.push(fn),
    isMoving: (s) => moving.includes(s),
  };
}

export function pageFrameEnv() {
  const query = window.matchMedia('(prefers-reduced-motion: reduce)');
  return {
    now: () => performance.now(),
    requestFrame: (cb) => requestAnimationFrame(cb),
    reducedMotion: () => query.matches,
  };
}

// Runs fn once what the page has drawn so far has gone to the screen: the second frame from now
// starts only once the first has been handed on to be drawn. A page that draws no frames (hidden)
// has nothing to wait for, and a frame that does not come holds fn no longer than a second.
export function afterPaint(fn) {
  if (document.visibilityState === 'hidden') {
    fn();
    return;
  }
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    fn();
  };
  const limit = setTimeout(once, 1000);
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      clearTimeout(limit);
      setTimeout(once, 0);
    }),
  );
}
