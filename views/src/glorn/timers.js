// Timers tool: pomodoro, countdown and stopwatch in the pane, and the timer texts of the peek
// and the live pill. The back end owns the timers; this module only shows them and asks.
import { clockText, segClip, stopwatchText } from './format.js';
import { circumference, finder, h, icon, setIcon } from './markup.js';
import { PRESETS, Spring } from './springs.js';

export const MODES = ['pomodoro', 'countdown', 'stopwatch'];
const PHASES = { focus: 'Focus', short_break: 'Short break', long_break: 'Long break' };
const POMODORO_MS = 25 * 60000;
const C = circumference('big');

const timeLeft = (t, now) => (t.ends_at_ms == null ? Math.max(0, t.left_ms ?? 0) : Math.max(0, t.ends_at_ms - now));
// A run that claims to start in the future (clock skew) has run for no time yet.
const elapsed = (sw, now) => (sw.elapsed_ms ?? 0) + (sw.started_at_ms != null ? Math.max(0, now - sw.started_at_ms) : 0);
const runs = (t) => !!t && t.ends_at_ms != null;
const swRuns = (sw) => !!sw && sw.started_at_ms != null;
const isPomodoro = (t) => !!t && t.phase != null;

function shownTimer(mode, timer) {
  if (!timer) return null;
  if (mode === 'pomodoro' && timer.phase != null) return timer;
  if (mode === 'countdown' && timer.phase == null) return timer;
  return null;
}

// The intent a button asks for, judged on the last snapshot; null when it sends nothing.
export function commandFor(button, mode, timer, stopwatch, preset) {
  const shown = shownTimer(mode, timer);
  if (button === 'go') {
    if (mode === 'stopwatch') return { kind: swRuns(stopwatch) ? 'stopwatch_pause' : 'stopwatch_start' };
    if (shown) return { kind: runs(shown) ? 'pause' : 'resume' };
    return mode === 'pomodoro' ? { kind: 'pomodoro' } : { kind: 'countdown', ms: preset * 60000 };
  }
  if (button === 'reset') {
    if (mode === 'stopwatch') return stopwatch ? { kind: 'stopwatch_reset' } : null;
    return shown ? { kind: 'cancel' } : null;
  }
  if (mode === 'stopwatch') return swRuns(stopwatch) ? { kind: 'lap' } : null;
  return mode === 'pomodoro' && isPomodoro(timer) ? { kind: 'skip' } : null;
}

export function createTimers(shape, loop) {
  const $ = finder(shape);
  const seg = $('segModes');
  const segTop = $('segModesTop');
  const modeButtons = [...seg.querySelectorAll('button[data-mode]')];
  const ring = $('tmRing').querySelector('.val');
  const tmV = $('tmV');
  const tmCap = $('tmCap');
  const tmNext = $('tmNext');
  const tmChips = $('tmChips');
  const chips = [...tmChips.querySelectorAll('button[data-min]')];
  const tmLaps = $('tmLaps');
  const tmGo = $('tmGo');
  const tmReset = $('tmReset');
  const tmAux = $('tmAux');
  const pkTimerLabel = $('pkTimerLabel');
  const pkTime = $('pkTime');
  const pkDot = $('pkDot');
  const lvTime = $('lvTime');
  const lvDot = $('lvDot');
  const peek = $('peek');
  const pkTimer = $('pkTimer');

  const st = {
    mode: null,
    preset: 25,
    timer: null,
    stopwatch: null,
    flags: { pane: false, peek: false, live: false },
    refresh: null,
  };
  const modeSpring = new Spring(0, (x) => {
    segTop.style.clipPath = segClip(x, 3);
  });

  function chooseMode(mode, motion) {
    st.mode = mode;
    for (const b of modeButtons) b.setAttribute('aria-selected', String(b.dataset.mode === mode));
    const i = MODES.indexOf(mode);
    if (motion) loop.send(modeSpring, i, PRESETS.size);
    else loop.jump(modeSpring, i);
  }

  function setAux(stopwatchMode, label, disabled) {
    tmAux.classList.toggle('txt', !stopwatchMode);
    if (stopwatchMode) {
      if (!tmAux.querySelector('svg')) tmAux.replaceChildren(icon('i-flag'));
      setIcon(tmAux, 'i-flag');
    } else if (tmAux.textContent !== label || tmAux.querySelector('svg')) {
      tmAux.textContent = label;
    }
    tmAux.setAttribute('aria-label', label);
    tmAux.disabled = disabled;
  }

  function paneTexts(now) {
    const mode = st.mode || 'pomodoro';
    const { timer, stopwatch } = st;
    const shown = shownTimer(mode, timer);
    if (mode === 'stopwatch') {
      const e = stopwatch ? elapsed(stopwatch, now) : 0;
      tmV.textContent = stopwatchText(e);
      ring.style.transition = 'none';
      ring.style.stroke = 'var(--glorn-fg)';
      ring.style.strokeDashoffset = String(C * (1 - ((e / 1000) % 60) / 60));
    } else {
      const total = shown ? shown.total_ms : mode === 'pomodoro' ? POMODORO_MS : st.preset * 60000;
      const left = shown ? timeLeft(shown, now) : total;
      tmV.textContent = clockText(left);
      ring.style.stroke = 'var(--accent)';
    }
    tmChips.hidden = mode !== 'countdown';
    tmLaps.hidden = mode !== 'stopwatch';
    for (const c of chips) c.setAttribute('aria-pressed', String(Number(c.dataset.min) === st.preset));

    const thing = mode === 'stopwatch' ? stopwatch : shown;
    const thingRuns = mode === 'stopwatch' ? swRuns(stopwatch) : runs(shown);
    tmGo.textContent = thingRuns ? 'Pause' : thing ? 'Resume' : 'Start';

    $('tmRounds').hidden = mode !== 'pomodoro';
    tmNext.hidden = mode !== 'pomodoro';
    if (mode === 'pomodoro') {
      const phase = shown ? shown.phase : 'focus';
      const done = shown ? shown.focus_done ?? 0 : 0;
      tmCap.replaceChildren(h('b', { text: PHASES[phase] || PHASES.focus }));
      const filled = phase === 'long_break' ? 4 : done % 4;
      [...$('tmRounds').children].forEach((dot, i) => {
        dot.className = i < filled ? 'done' : i === filled && phase === 'focus' ? 'now' : '';
      });
      tmNext.textContent =
        phase === 'focus' ? ((done + 1) % 4 === 0 ? 'Then a 15 min break' : 'Then a 5 min break') : 'Then focus';
    } else if (mode === 'countdown') {
      const minutes = shown ? Math.floor(shown.total_ms / 60000 + 0.5) : st.preset;
      tmCap.replaceChildren(h('b', { text: 'Countdown' }), ` · ${minutes} min`);
    } else {
      const n = stopwatch ? stopwatch.laps.length : 0;
      tmCap.replaceChildren(h('b', { text: 'Stopwatch' }), ` · ${n} lap${n === 1 ? '' : 's'}`);
    }

    const laps = stopwatch ? stopwatch.laps : [];
    const from = Math.max(0, laps.length - 3);
    tmLaps.replaceChildren(...laps.slice(from).map((lap, i) => h('span', { text: `L${from + i + 1} ${stopwatchText(lap)}` })));

    if (mode === 'stopwatch') {
      setAux(true, 'Lap', !swRuns(stopwatch));
      tmAux.hidden = false;
    } else {
      const pomodoro = isPomodoro(timer) ? timer : null;
      const inBreak = pomodoro && pomodoro.phase !== 'focus';
      setAux(false, inBreak ? 'Skip to focus' : 'Skip to break', !pomodoro);
      tmAux.hidden = mode === 'countdown';
    }
    tmReset.disabled = mode === 'stopwatch' ? !stopwatch : !shown;
  }

  function peekTexts(now) {
    const { timer, stopwatch } = st;
    const countUp = !timer && swRuns(stopwatch);
    let label;
    let time;
    if (timer) {
      const name = timer.phase != null ? PHASES[timer.phase] || 'Timer' : 'Countdown';
      label = runs(timer) ? name : `${name} · paused`;
      time = clockText(timeLeft(timer, now));
    } else if (countUp) {
      label = 'Stopwatch';
      time = clockText(elapsed(stopwatch, now));
    } else {
      return;
    }
    pkTimerLabel.textContent = label;
    pkTime.textContent = time;
    lvTime.textContent = time;
    lvDot.classList.toggle('up', countUp);
    pkDot.className = countUp ? 'dot up' : 'dot';
  }

  function refresh() {
    const now = Date.now();
    paneTexts(now);
    peekTexts(now);
  }

  function drawRing() {
    if ((st.mode || 'pomodoro') === 'stopwatch') return;
    const shown = shownTimer(st.mode, st.timer);
    const now = Date.now();
    // A phase of length 0 (or a clock far behind) must not give a NaN or negative arc.
    const left = shown ? timeLeft(shown, now) : 0;
    const fraction = shown ? (shown.total_ms > 0 ? Math.min(1, left / shown.total_ms) : 0) : 1;
    ring.setAttribute('stroke-dasharray', String(C));
    ring.style.transition = 'none';
    ring.style.strokeDashoffset = String(C * (1 - fraction));
    if (shown && runs(shown) && st.flags.pane) {
      void ring.getBoundingClientRect();
      ring.style.transition = `stroke-dashoffset ${left}ms linear`;
      ring.style.strokeDashoffset = String(C);
    }
  }

  function chooseRate() {
    if (st.refresh) clearInterval(st.refresh);
    st.refresh = null;
    const { timer, stopwatch, flags } = st;
    let every = 0;
    if (swRuns(stopwatch) && flags.pane && st.mode === 'stopwatch') every = 100;
    else if ((runs(timer) || swRuns(stopwatch)) && (flags.pane || flags.peek || flags.live)) every = 1000;
    if (every) st.refresh = setInterval(refresh, every);
  }

  function render(timer, stopwatch, flags) {
    st.timer = timer;
    st.stopwatch = stopwatch;
    st.flags = flags;
    if (!st.mode) chooseMode(timer && timer.phase == null ? 'countdown' : 'pomodoro', false);
    const active = !!timer || swRuns(stopwatch);
    pkTimer.hidden = !active;
    if (active) {
      peek.classList.remove('media');
      $('pkLabel').hidden = true;
      $('pkArt').hidden = true;
      $('pkEq').hidden = true;
      pkTime.hidden = false;
    }
    refresh();
    drawRing();
    chooseRate();
  }

  function wire(send) {
    const guard = (fn) => (e) => {
      e.stopPropagation();
      fn();
    };
    for (const b of modeButtons) {
      // A new mode needs its own ring and refresh rate, not only its texts: a running
      // stopwatch shown in its pane ticks in tenths, the other modes once a second.
      b.addEventListener('click', guard(() => {
        chooseMode(b.dataset.mode, true);
        refresh();
        drawRing();
        chooseRate();
      }));
    }
    for (const c of chips) {
      c.addEventListener('click', guard(() => {
        st.preset = Number(c.dataset.min);
        refresh();
      }));
    }
    for (const [button, name] of [
      [tmGo, 'go'],
      [tmReset, 'reset'],
      [tmAux, 'aux'],
    ]) {
      button.addEventListener('click', guard(() => {
        const command = commandFor(name, st.mode || 'pomodoro', st.timer, st.stopwatch, st.preset);
        if (command) send({ kind: 'timer', command });
      }));
    }
  }

  return { render, wire, state: st };
}
