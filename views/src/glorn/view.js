// The glorn view: builds the shape, draws every snapshot whole, moves the shape with springs
// and reports the size it draws. It keeps no model of its own.
import { clockOfDay, privacyLabel, segClip } from './format.js';
import { finder, glornMarkup, h, icon, iconSprite } from './markup.js';
import { createNowPlaying } from './nowplaying.js';
import { PRESETS, Spring, afterPaint, createFrameLoop, pageFrameEnv } from './springs.js';
import { setVolume } from './sound.js';
import { renderStats } from './stats.js';
import { createTimers } from './timers.js';

export const TOOLS = ['now_playing', 'timers', 'stats'];
const TOOL_LABELS = { now_playing: 'Now Playing', timers: 'Timers', stats: 'Stats' };
const TOOL_HEIGHTS = { now_playing: 156, timers: 194, stats: 172 };

const SHAPES = {
  hidden: [60, 0, 12],
  peek: [176, 34, 17],
  moment: [330, 46, 23],
  expanded: [440, null, 28],
  liveTimer: [70, 20, 10],
  liveTimerPrivacy: [84, 20, 10],
  livePrivacy: [34, 12, 6],
};

const KIND_ICONS = {
  charging: 'i-bolt',
  on_battery: 'i-batt',
  battery_low: 'i-batt',
  download: 'i-down',
  timer_done: 'i-check',
  hook: 'i-term',
  claude: 'i-spark',
  update: 'i-down',
};
const HOOK_ICONS = { terminal: 'i-term', check: 'i-check', alert: 'i-alert', info: 'i-info', bell: 'i-bell', spark: 'i-spark' };
const HOOK_TONES = { neutral: null, ember: '--accent', ok: '--ok', warn: '--warn', critical: '--critical' };

function toneOf(m) {
  if (m.hook) return HOOK_TONES[m.hook.color] ?? null;
  switch (m.kind) {
    case 'charging':
      return '--ok';
    case 'battery_low':
      return m.priority === 'critical' ? '--critical' : '--warn';
    case 'timer_done':
    case 'claude':
      return '--accent';
    default:
      return null;
  }
}

// Moment texts come from scripts and other programs: they only ever become text nodes.
export function momentContent(m) {
  const tone = toneOf(m);
  const ic = h('span', { class: tone ? 'ic' : 'ic neutral' }, icon(m.hook ? HOOK_ICONS[m.hook.icon] || 'i-term' : KIND_ICONS[m.kind] || 'i-info'));
  if (tone) ic.style.setProperty('--tone', `var(${tone})`);
  const parts = [ic, h('span', { class: 'tx', text: String(m.text ?? '') })];
  if (m.hook) parts.push(h('span', { class: 'tag', text: 'hook' }));
  if (m.detail) parts.push(h('span', { class: 'dt', text: String(m.detail) }));
  return parts;
}

const stopClick = (fn) => (e) => {
  e.stopPropagation();
  fn(e);
};

// Laid out once before the view is ready: the faces of every text the glorn draws, and a moment
// pill with all its parts.
const FACES = ['400 16px "Geist Sans"', '500 16px "Geist Sans"', '600 16px "Geist Sans"', '400 16px "Geist Mono"'];
const SAMPLE_MOMENT = { kind: 'hook', text: 'Orvane 0:00', detail: '0%', hook: { icon: 'terminal', color: 'ember' } };

export function createGlorn(body, { send, artUrl, reportGlorn, openSettings, reportShown = () => {} }, env = pageFrameEnv()) {
  body.prepend(iconSprite());
  const shape = glornMarkup();
  body.append(shape);
  const $ = finder(shape);
  const el = {};
  for (const n of ['earL', 'earR', 'live', 'lvDot', 'lvTime', 'lvPriv', 'peek', 'pkTimer', 'pkDot', 'pkTimerLabel', 'pkTime', 'mom', 'exp', 'banner', 'xlabel', 'gear', 'seg', 'segTop']) {
    el[n] = $(n);
  }
  const toolButtons = [...el.seg.querySelectorAll('button[data-tool]')];
  const panes = [...shape.querySelectorAll('.pane[data-pane]')];

  const state = { surface: { kind: 'hidden' }, showing: false, sized: false, clock: null, peekOn: false, drawnMoment: null };
  const loop = createFrameLoop(env);

  let layoutQueued = false;
  // A peek or moment waiting to be reported once the shape has (nearly) its size: on a starved
  // page the drop can take many frames, and only the whole pill counts as shown.
  let awaiting = null;
  const writeLayout = () => {
    layoutQueued = false;
    const w = Math.max(0, width.x);
    const ht = Math.max(0, height.x);
    if (awaiting && w * ht >= 0.9 * awaiting.area) {
      reportAfterPaint(awaiting.what);
      awaiting = null;
    }
    const r = Math.max(0, Math.min(radius.x, ht / 2, w / 2));
    shape.style.width = `${w}px`;
    shape.style.height = `${ht}px`;
    shape.style.borderRadius = `0 0 ${r}px ${r}px`;
    const ear = String(Math.min(1, ht / 12));
    el.earL.style.opacity = ear;
    el.earR.style.opacity = ear;
  };
  const queueLayout = () => {
    if (layoutQueued) return;
    layoutQueued = true;
    queueMicrotask(writeLayout);
  };
  const width = new Spring(60, queueLayout);
  const height = new Spring(0, queueLayout);
  const radius = new Spring(12, queueLayout);
  const toolSpring = new Spring(0, (x) => {
    el.segTop.style.clipPath = segClip(x, 3);
  });

  const nowPlaying = createNowPlaying(shape, { artUrl });
  const timers = createTimers(shape, loop);

  function report() {
    const w = Math.max(width.x, width.target);
    const ht = state.sized ? Math.max(height.x, height.target) : 0;
    reportGlorn(w, ht);
  }
  loop.onIdle(report);

  // Pointer input. Every handler but the shape's keeps its click from reaching the shape.
  shape.addEventListener('click', () => {
    if (state.surface.kind === 'peek') send({ kind: 'expand' });
  });
  for (const target of [el.mom, el.banner]) {
    target.addEventListener('pointerenter', () => send({ kind: 'hover_moment', over: true }));
    target.addEventListener('pointerleave', () => send({ kind: 'hover_moment', over: false }));
    target.addEventListener('click', stopClick(() => send({ kind: 'click_moment' })));
  }
  for (const b of toolButtons) {
    b.addEventListener('click', stopClick(() => send({ kind: 'select_tool', tool: b.dataset.tool })));
  }
  el.gear.addEventListener('click', stopClick(() => openSettings(null)));
  nowPlaying.wire(send);
  timers.wire(send);

  function targetShape(snap, pill) {
    const { surface, live } = snap;
    if (pill) return SHAPES.moment;
    if (live && surface.kind === 'hidden') {
      if (live.timer) return live.privacy ? SHAPES.liveTimerPrivacy : SHAPES.liveTimer;
      return SHAPES.livePrivacy;
    }
    if (surface.kind === 'expanded') return [440, TOOL_HEIGHTS[surface.tool] ?? TOOL_HEIGHTS.now_playing, 28];
    return surface.kind === 'peek' ? SHAPES.peek : SHAPES.hidden;
  }

  // The back end counts the greeting's and a moment's time from the frame that shows them whole,
  // so each new one is reported once that frame has gone to the screen.
  const unreported = new Set();
  function reportAfterPaint(what) {
    if (unreported.has(what)) return;
    unreported.add(what);
    afterPaint(() => {
      unreported.delete(what);
      reportShown(what);
    });
  }

  // The first moment, the first greeting and the faces they use cost the page work that later
  // ones do not (fonts fetched and decoded, text shaped, the pill's parts laid out); done once
  // here, off screen, before the view says it is ready, they no longer eat into display time.
  async function prepare() {
    await Promise.all(FACES.map((f) => document.fonts.load(f).catch(() => {})));
    const sample = h('div', { class: 'glorn', 'aria-hidden': 'true' }, h('div', { class: 'layer mom on' }, ...momentContent(SAMPLE_MOMENT)));
    sample.style.cssText = 'left:-2000px;width:330px;height:46px';
    body.append(sample);
    sample.getBoundingClientRect();
    sample.remove();
  }

  function tickClock() {
    el.pkTime.textContent = clockOfDay(new Date());
  }

  function render(snap) {
    setVolume((Number(snap.volume) || 0) / 100);
    const prevSurface = state.surface;
    const wasShowing = state.showing;
    const surface = snap.surface;
    state.surface = surface;
    const moment = snap.moment ?? null;
    const live = snap.live ?? null;
    const expanded = surface.kind === 'expanded';
    state.showing = surface.kind !== 'hidden' || moment !== null || live !== null;
    state.sized = surface.kind !== 'hidden' || moment !== null;
    const pill = moment !== null && !expanded;

    const [tw, th, tr] = targetShape(snap, pill);
    if (!wasShowing && state.showing) {
      // Only the position is lowered: a shape still shrinking away keeps its motion.
      if (width.x > 40) width.x = 40;
      loop.send(height, th, PRESETS.dropHeight);
      loop.send(width, tw, PRESETS.dropWidth);
      loop.send(radius, tr, PRESETS.dropRadius);
    } else {
      const preset = state.showing ? PRESETS.size : PRESETS.settle;
      loop.send(height, th, preset);
      loop.send(width, tw, preset);
      loop.send(radius, tr, preset);
    }
    report();

    const peekOn = surface.kind === 'peek' && !pill;
    el.peek.classList.toggle('on', peekOn);
    el.exp.classList.toggle('on', expanded);
    el.mom.classList.toggle('on', pill);
    el.live.classList.toggle('on', live !== null);
    const liveTimer = !!(live && live.timer);
    el.lvDot.hidden = !liveTimer;
    el.lvTime.hidden = !liveTimer;
    el.lvPriv.hidden = !(live && live.privacy);
    el.banner.classList.toggle('on', moment !== null && expanded);
    if (moment) {
      el.mom.replaceChildren(...momentContent(moment));
      el.banner.replaceChildren(...momentContent(moment));
    }
    const drawn = moment ? JSON.stringify(moment) : null;
    if (drawn && drawn !== state.drawnMoment) awaiting = { what: 'moment', area: tw * th };
    else if (peekOn && !state.peekOn) awaiting = { what: 'peek', area: tw * th };
    else if (!drawn && !peekOn) awaiting = null;
    state.drawnMoment = drawn;
    state.peekOn = peekOn;
    if (awaiting) queueLayout();

    const timer = snap.timer ?? null;
    const stopwatch = snap.stopwatch ?? null;
    const swRuns = !!(stopwatch && stopwatch.started_at_ms != null);
    nowPlaying.render(snap.media ?? null, {
      pane: expanded && surface.tool === 'now_playing',
      peek: peekOn && !timer && !swRuns,
    });
    renderStats(shape, snap.stats ?? null);
    timers.render(timer, stopwatch, { pane: expanded && surface.tool === 'timers', peek: peekOn, live: liveTimer });

    const privacy = snap.privacy ?? null;
    if (privacy) {
      el.pkTimer.hidden = false;
      el.pkDot.className = 'dot priv';
      el.pkTimerLabel.textContent = privacyLabel(privacy);
      el.peek.classList.remove('media');
      $('pkLabel').hidden = true;
      $('pkArt').hidden = true;
      $('pkEq').hidden = true;
      el.pkTime.hidden = !(timer || swRuns);
    }

    if (surface.kind === 'peek' && !snap.media && !timer && !swRuns && !privacy) {
      tickClock();
      if (!state.clock) state.clock = setInterval(tickClock, 15000);
    } else if (state.clock) {
      clearInterval(state.clock);
      state.clock = null;
    }

    if (expanded) {
      const i = Math.max(0, TOOLS.indexOf(surface.tool));
      el.xlabel.textContent = TOOL_LABELS[TOOLS[i]];
      for (const p of panes) p.classList.toggle('on', p.dataset.pane === TOOLS[i]);
      for (const b of toolButtons) b.setAttribute('aria-selected', String(b.dataset.tool === TOOLS[i]));
      if (prevSurface.kind === 'expanded') loop.send(toolSpring, i, PRESETS.size);
      else loop.jump(toolSpring, i);
    }
  }

  return { render, prepare };
}
