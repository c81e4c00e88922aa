// Statistics: three small progress circles for CPU, memory and network.
import { gigabytes, rateLong, rateShort } from './format.js';
import { circumference, finder } from './markup.js';

const C = circumference('sm');
const pctText = (p) => (p == null ? '·' : `${Math.floor(p + 0.5)}%`);

function draw($, name, p, value, sub) {
  const f = p == null || !Number.isFinite(p) ? 0 : Math.max(0, Math.min(100, p)) / 100;
  const val = $(name).querySelector('.val');
  val.setAttribute('stroke-dasharray', String(C));
  val.style.strokeDashoffset = String(C * (1 - f));
  $(`${name}V`).textContent = value;
  $(`${name}S`).textContent = sub;
}

export function statsRows(stats, cores) {
  const coresText = `${cores} cores`;
  if (!stats) {
    return [
      [null, '·', coresText],
      [null, '·', ''],
      [null, '·', ''],
    ];
  }
  const cpu = stats.cpu_pct ?? null;
  // A machine that reports no memory total gets no circle rather than NaN or Infinity.
  const mem = stats.mem_total > 0 ? (stats.mem_used / stats.mem_total) * 100 : null;
  const memSub = `${gigabytes(stats.mem_used)} / ${gigabytes(stats.mem_total)} GB`;
  let net = [null, '·', ''];
  if (stats.net_down != null && stats.net_up != null) {
    const p = stats.net_scale > 0 ? (stats.net_down / stats.net_scale) * 100 : null;
    net = [p, rateShort(stats.net_down), `↓ ${rateLong(stats.net_down)} ↑ ${rateLong(stats.net_up)}`];
  }
  return [
    [cpu, pctText(cpu), coresText],
    [mem, pctText(mem), memSub],
    net,
  ];
}

export function renderStats(shape, stats) {
  const $ = finder(shape);
  const cores = navigator.hardwareConcurrency || 1;
  const rows = statsRows(stats, cores);
  ['stCpu', 'stMem', 'stNet'].forEach((name, i) => draw($, name, ...rows[i]));
}
