// Number and text formats of the glorn view. Pure functions: the node tests import them directly.

const roundHalfUp = (x) => Math.floor(x + 0.5);
const fixed1 = (x) => (roundHalfUp(x * 10) / 10).toFixed(1);
const two = (n) => String(n).padStart(2, '0');

// Media position: m:ss with no hour field.
export function mediaTime(ms) {
  const s = Math.max(0, Math.floor((Number(ms) || 0) / 1000));
  return `${Math.floor(s / 60)}:${two(s % 60)}`;
}

const GIB = 1073741824;
export function gigabytes(bytes) {
  const g = (Number(bytes) || 0) / GIB;
  return g < 100 ? fixed1(g) : String(roundHalfUp(g));
}

function rate(bytes, suffixes) {
  const bits = Math.max(0, Number(bytes) || 0) * 8;
  if (bits >= 1e9) return fixed1(bits / 1e9) + suffixes[0];
  if (bits >= 1e6) return (bits < 1e7 ? fixed1(bits / 1e6) : String(roundHalfUp(bits / 1e6))) + suffixes[1];
  return String(roundHalfUp(bits / 1e3)) + suffixes[2];
}
export const rateLong = (bytes) => rate(bytes, [' Gbps', ' Mbps', ' Kbps']);
export const rateShort = (bytes) => rate(bytes, ['G', 'M', 'K']);

// Timer time, rounded up to the second so a running timer never shows a second it has spent.
export function clockText(ms) {
  const s = Math.max(0, Math.ceil((Number(ms) || 0) / 1000));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}:${two(m)}:${two(s % 60)}` : `${two(m)}:${two(s % 60)}`;
}

export function stopwatchText(ms) {
  const t = Math.max(0, Number(ms) || 0);
  const s = Math.floor(t / 1000);
  return `${two(Math.floor(s / 60))}:${two(s % 60)}.${Math.floor((t % 1000) / 100)}`;
}

export function clockOfDay(date) {
  return `${two(date.getHours())}:${two(date.getMinutes())}`;
}

// Clip path that shows cell `i` (fractional while sliding) of an n-cell segmented control.
export function segClip(i, n) {
  // Rounding can leave a side a hair below zero at the ends.
  const l = Math.max(0, (100 * i) / n);
  const r = Math.max(0, 100 - l - 100 / n);
  return `inset(0 ${r}% 0 ${l}% round 999px)`;
}

// The glow colour for an averaged picture colour (bytes 0..255).
export function tintOf(r8, g8, b8) {
  const r = r8 / 255;
  const g = g8 / 255;
  const b = b8 / 255;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  let h = 0;
  let s = 0;
  let light = l * 100;
  if (max !== min) {
    const d = max - min;
    s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
    if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
    else if (max === g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    h = roundHalfUp(h * 60);
    s = roundHalfUp(s * 100);
    light = roundHalfUp(l * 100);
  }
  const sat = Math.max(55, s);
  const lum = Math.min(62, Math.max(50, light));
  return `hsl(${h} ${sat}% ${lum}% / 0.3)`;
}

export function privacyLabel({ mic, camera, apps }) {
  const what = mic && camera ? 'Camera and microphone' : camera ? 'Camera in use' : 'Microphone in use';
  return apps && apps.length ? `${what} · ${apps.join(', ')}` : what;
}
