// The glorn's fixed markup, built element by element from constants. Text from outside the
// page never passes through here: the renderers set it with textContent.

const SVG = 'http://www.w3.org/2000/svg';

export function h(tag, attrs = {}, ...children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'n') el.dataset.n = v;
    else if (k === 'class') el.className = v;
    else if (k === 'text') el.textContent = v;
    else if (v === true) el.setAttribute(k, '');
    else el.setAttribute(k, v);
  }
  for (const c of children.flat()) el.append(c);
  if (tag === 'button') el.type = 'button';
  return el;
}

function s(tag, attrs = {}, ...children) {
  const el = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
  for (const c of children) el.append(c);
  return el;
}

const OUTLINE = { fill: 'none', stroke: 'currentColor', 'stroke-width': '2.2', 'stroke-linecap': 'round', 'stroke-linejoin': 'round' };
const FILLED = { fill: 'currentColor' };

// id -> [style, width override, drawing as [tag, attrs] pairs]
const SYMBOLS = {
  'i-music': ['o', null, [['path', { d: 'M9 18V5l11-2v13' }], ['circle', { cx: 6, cy: 18, r: 3 }], ['circle', { cx: 17, cy: 16, r: 3 }]]],
  'i-timer': ['o', null, [['circle', { cx: 12, cy: 13, r: 8 }], ['path', { d: 'M12 13V9' }], ['path', { d: 'M9.5 2.5h5' }]]],
  'i-bolt': ['f', null, [['path', { d: 'M13.5 2 4.5 13.5h6L9.5 22l9-11.5h-6z' }]]],
  'i-batt': ['o', null, [['rect', { x: 2.5, y: 7, width: 16, height: 10, rx: 2.5 }], ['path', { d: 'M21.5 10.5v3' }], ['path', { d: 'M6 10.5v3' }]]],
  'i-down': ['o', null, [['path', { d: 'M12 3v12' }], ['path', { d: 'm7 10 5 5 5-5' }], ['path', { d: 'M5 20h14' }]]],
  'i-check': ['o', '2.4', [['path', { d: 'm5 12.5 4.5 4.5L19 7.5' }]]],
  'i-prev': ['f', null, [['rect', { x: 5, y: 5, width: 2.6, height: 14, rx: 1 }], ['path', { d: 'M19 5.8v12.4a.8.8 0 0 1-1.2.7L9 12.7a.8.8 0 0 1 0-1.4l8.8-6.2a.8.8 0 0 1 1.2.7z' }]]],
  'i-next': ['f', null, [['path', { d: 'M5 5.8v12.4a.8.8 0 0 0 1.2.7l8.8-6.2a.8.8 0 0 0 0-1.4L6.2 5.1A.8.8 0 0 0 5 5.8z' }], ['rect', { x: 16.4, y: 5, width: 2.6, height: 14, rx: 1 }]]],
  'i-pause': ['f', null, [['rect', { x: 6, y: 5, width: 4, height: 14, rx: 1.2 }], ['rect', { x: 14, y: 5, width: 4, height: 14, rx: 1.2 }]]],
  'i-play': ['f', null, [['path', { d: 'M7 4.9v14.2a1 1 0 0 0 1.5.9l11.2-7.1a1 1 0 0 0 0-1.8L8.5 4A1 1 0 0 0 7 4.9z' }]]],
  'i-reset': ['o', null, [['path', { d: 'M4 12a8 8 0 1 0 2.4-5.7' }], ['path', { d: 'M4 4v4.5h4.5' }]]],
  'i-skip': ['o', null, [['path', { d: 'm6 6 6 6-6 6' }], ['path', { d: 'm13 6 6 6-6 6' }]]],
  'i-flag': ['o', null, [['path', { d: 'M5 21V4' }], ['path', { d: 'M5 4h11l-2 4 2 4H5' }]]],
  'i-term': ['o', null, [['path', { d: 'm5 7 5 5-5 5' }], ['path', { d: 'M12 18h7' }]]],
  'i-spark': ['f', null, [['path', { d: 'M12 2c.8 5.2 2.8 7.2 8 8-5.2.8-7.2 2.8-8 8-.8-5.2-2.8-7.2-8-8 5.2-.8 7.2-2.8 8-8z' }]]],
  'i-alert': ['o', null, [['path', { d: 'M10.3 3.9 2.6 17.5A2 2 0 0 0 4.3 20.5h15.4a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z' }], ['path', { d: 'M12 9.5v4' }], ['path', { d: 'M12 17h.01' }]]],
  'i-info': ['o', null, [['circle', { cx: 12, cy: 12, r: 9 }], ['path', { d: 'M12 11v5.5' }], ['path', { d: 'M12 7.5h.01' }]]],
  'i-bell': ['o', null, [['path', { d: 'M6 9a6 6 0 0 1 12 0c0 6 2.5 8 2.5 8h-17S6 15 6 9' }], ['path', { d: 'M10.3 20.5a2 2 0 0 0 3.4 0' }]]],
  'i-gear': ['o', '2', [['circle', { cx: 12, cy: 12, r: 3 }], ['path', { d: 'M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z' }]]],
  'i-stats': ['o', null, [['path', { d: 'M5 20v-6' }], ['path', { d: 'M10 20V8' }], ['path', { d: 'M15 20v-9' }], ['path', { d: 'M20 20V4' }]]],
};

export function iconSprite() {
  const defs = s('defs');
  for (const [id, [style, width, parts]] of Object.entries(SYMBOLS)) {
    const look = style === 'o' ? { ...OUTLINE, ...(width ? { 'stroke-width': width } : {}) } : FILLED;
    defs.append(s('symbol', { id, viewBox: '0 0 24 24', ...look }, ...parts.map(([t, a]) => s(t, a))));
  }
  return s('svg', { width: 0, height: 0, 'aria-hidden': 'true', style: 'position:absolute' }, defs);
}

export function icon(id) {
  const use = s('use', { href: `#${id}` });
  return s('svg', { 'aria-hidden': 'true' }, use);
}

// Swaps the symbol shown by an icon made with icon().
export function setIcon(container, id) {
  const use = container.querySelector('use');
  if (use && use.getAttribute('href') !== `#${id}`) use.setAttribute('href', `#${id}`);
}

const CIRCLES = {
  big: { box: 88, r: 39, w: 5, stroke: 'var(--accent)' },
  sm: { box: 66, r: 28.5, w: 4, stroke: 'var(--glorn-fg)' },
};
export const circumference = (kind) => 2 * Math.PI * CIRCLES[kind].r;

function progressSvg(kind) {
  const { box, r, w, stroke } = CIRCLES[kind];
  const c = box / 2;
  const C = circumference(kind);
  return s(
    'svg',
    { viewBox: `0 0 ${box} ${box}`, 'aria-hidden': 'true' },
    s('circle', { class: 'track', cx: c, cy: c, r, fill: 'none', stroke: 'var(--glorn-line)', 'stroke-width': w }),
    s('circle', {
      class: 'val', cx: c, cy: c, r, fill: 'none', stroke, 'stroke-width': w, 'stroke-linecap': 'round',
      'stroke-dasharray': C, 'stroke-dashoffset': 0,
    }),
  );
}

const TOOLS = [
  ['now_playing', 'Now Playing', 'i-music'],
  ['timers', 'Timers', 'i-timer'],
  ['stats', 'Stats', 'i-stats'],
];
const MODES = [
  ['pomodoro', 'Pomodoro'],
  ['countdown', 'Countdown'],
  ['stopwatch', 'Stopwatch'],
];

function statItem(n, label) {
  return h(
    'div',
    { class: 'st-i' },
    h('div', { class: 'ring sm', n }, progressSvg('sm'), h('span', { class: 'v', n: `${n}V`, text: '·' })),
    h('span', { class: 'st-k', text: label }),
    h('span', { class: 'st-s', n: `${n}S` }),
  );
}

export function glornMarkup() {
  const live = h(
    'div',
    { class: 'layer live', n: 'live', 'aria-label': 'Timer running' },
    h('span', { class: 'dot', n: 'lvDot' }),
    h('span', { class: 'lv-time', n: 'lvTime' }),
    h('span', { class: 'dot priv', n: 'lvPriv' }),
  );
  const peek = h(
    'div',
    { class: 'layer peek', n: 'peek' },
    h('span', { class: 'pk-timer', n: 'pkTimer', hidden: true }, h('span', { class: 'dot', n: 'pkDot' }), h('span', { n: 'pkTimerLabel' })),
    h('span', { class: 'pk-label', n: 'pkLabel', text: 'Quiet in here.' }),
    h('img', { class: 'pk-art', n: 'pkArt', alt: '', hidden: true }),
    h('span', { class: 'pk-time', n: 'pkTime' }),
    h('span', { class: 'eq', n: 'pkEq', hidden: true }, h('span'), h('span'), h('span'), h('span')),
  );
  const seg = h(
    'div',
    { class: 'seg', n: 'seg', role: 'tablist', 'aria-label': 'Tools' },
    TOOLS.map(([tool, label, ic]) => h('button', { role: 'tab', 'data-tool': tool, 'aria-label': label }, icon(ic))),
    h('div', { class: 'seg-top', n: 'segTop', 'aria-hidden': 'true' }, TOOLS.map(([, , ic]) => h('span', {}, icon(ic)))),
  );
  const np = h(
    'div',
    { class: 'np', n: 'np', hidden: true },
    h('div', { class: 'np-art', n: 'npArtBox' }, h('img', { class: 'art', n: 'npArt', alt: '' })),
    h(
      'div',
      { class: 'np-main' },
      h(
        'div',
        { class: 'np-top' },
        h('div', { class: 'np-tx' }, h('div', { class: 'np-t', n: 'npT' }), h('div', { class: 'np-a', n: 'npA' })),
        h(
          'div',
          { class: 'np-ctl' },
          h('button', { class: 'ib', n: 'npPrev', 'aria-label': 'Previous track' }, icon('i-prev')),
          h('button', { class: 'ib', n: 'npPP', 'aria-label': 'Pause' }, icon('i-pause')),
          h('button', { class: 'ib', n: 'npNext', 'aria-label': 'Next track' }, icon('i-next')),
        ),
      ),
      h(
        'div',
        { class: 'np-prog', n: 'npProg' },
        h('div', { class: 'bar' }, h('b', { n: 'npBar' })),
        h('div', { class: 'times' }, h('span', { n: 'npCur', text: '0:00' }), h('span', { n: 'npDur', text: '0:00' })),
      ),
    ),
  );
  const ring = h('div', { class: 'ring', n: 'tmRing' }, progressSvg('big'), h('span', { class: 'v', n: 'tmV', text: '25:00' }));
  const timers = h(
    'div',
    { class: 'pane tm', role: 'tabpanel', 'data-pane': 'timers' },
    h(
      'div',
      { class: 'seg text', n: 'segModes', role: 'tablist', 'aria-label': 'Timer mode' },
      MODES.map(([mode, label]) => h('button', { role: 'tab', 'data-mode': mode, text: label })),
      h('div', { class: 'seg-top', n: 'segModesTop', 'aria-hidden': 'true' }, MODES.map(([, label]) => h('span', { text: label }))),
    ),
    h(
      'div',
      { class: 'tm-body' },
      ring,
      h(
        'div',
        { class: 'tm-side' },
        h(
          'div',
          { class: 'tm-head' },
          h('p', { class: 'tm-cap', n: 'tmCap' }),
          h('span', { class: 'rounds', n: 'tmRounds', 'aria-hidden': 'true' }, h('i'), h('i'), h('i'), h('i')),
        ),
        h('p', { class: 'tm-next', n: 'tmNext' }),
        h(
          'div',
          { class: 'chips', n: 'tmChips', hidden: true },
          [5, 10, 25, 45].map((m) => h('button', { class: 'chip-n', 'data-min': String(m), text: `${m}m` })),
        ),
        h('div', { class: 'laps', n: 'tmLaps', hidden: true }),
        h(
          'div',
          { class: 'tm-btns' },
          h('button', { class: 'primary', n: 'tmGo', text: 'Start' }),
          h('button', { class: 'ib', n: 'tmReset', 'aria-label': 'Reset' }, icon('i-reset')),
          h('button', { class: 'ib', n: 'tmAux', 'aria-label': 'Skip phase' }, icon('i-skip')),
        ),
      ),
    ),
  );
  const exp = h(
    'div',
    { class: 'layer exp', n: 'exp' },
    h('div', { class: 'banner', n: 'banner', role: 'status' }),
    h(
      'div',
      { class: 'xhead' },
      h('span', { class: 'xlabel', n: 'xlabel', text: 'Now Playing' }),
      h('button', { class: 'ib gear', n: 'gear', 'aria-label': 'Settings' }, icon('i-gear')),
      seg,
    ),
    h(
      'div',
      { class: 'panes' },
      h('div', { class: 'pane', role: 'tabpanel', 'data-pane': 'now_playing' }, np, h('p', { class: 'empty', n: 'npEmpty', text: 'Quiet in here.' })),
      timers,
      h(
        'div',
        { class: 'pane', role: 'tabpanel', 'data-pane': 'stats' },
        h('div', { class: 'st' }, statItem('stCpu', 'CPU'), statItem('stMem', 'Memory'), statItem('stNet', 'Network')),
      ),
    ),
  );
  return h(
    'div',
    { class: 'glorn', n: 'glorn', role: 'region', 'aria-label': 'Orvane' },
    h('div', { class: 'ear l', n: 'earL' }),
    h('div', { class: 'ear r', n: 'earR' }),
    h('div', { class: 'clip' }, live, peek, h('div', { class: 'layer mom', n: 'mom', role: 'status' }), exp),
  );
}

// The shape is named `glorn` itself; the finder looks at it and everything inside it.
export function finder(shape) {
  return (name) => {
    const el = shape.dataset.n === name ? shape : shape.querySelector(`[data-n="${name}"]`);
    if (!el) throw new Error(`glorn markup has no ${name}`);
    return el;
  };
}
