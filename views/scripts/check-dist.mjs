// Fails the build when views/dist is not exactly the file set that the program embeds:
// two pages, a script and a stylesheet per view, the shared bridge chunk with the shared
// stylesheet, and the eight font files, each name carrying an eight-character content hash.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const H = '[A-Za-z0-9_-]{8}';
const fonts = [];
for (const [family, weight] of [['sans', 400], ['sans', 500], ['sans', 600], ['mono', 400]]) {
  for (const ext of ['woff2', 'woff']) {
    fonts.push([`font ${family} ${weight} ${ext}`, `geist-${family}-latin-${weight}-normal-${H}\\.${ext}`]);
  }
}
export const EXPECTED = [
  ['glorn page', 'glorn\\.html'],
  ['settings page', 'settings\\.html'],
  ['glorn script', `assets/glorn-${H}\\.js`],
  ['glorn stylesheet', `assets/glorn-${H}\\.css`],
  ['settings script', `assets/settings-${H}\\.js`],
  ['settings stylesheet', `assets/settings-${H}\\.css`],
  ['bridge module', `assets/event-${H}\\.js`],
  ['shared stylesheet', `assets/event-${H}\\.css`],
  ...fonts.map(([what, name]) => [what, `assets/${name}`]),
].map(([what, pattern]) => ({ what, re: new RegExp(`^/${pattern}$`) }));

export function listFiles(dir) {
  const out = [];
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      if (statSync(p).isDirectory()) walk(p);
      else out.push('/' + relative(dir, p).split(sep).join('/'));
    }
  };
  walk(dir);
  return out.sort();
}

// Returns the problems found; an empty list means the set is exactly right.
export function checkFileSet(paths) {
  const problems = [];
  const claimed = new Set();
  for (const { what, re } of EXPECTED) {
    const hits = paths.filter((p) => re.test(p));
    if (hits.length !== 1) problems.push(`${what}: expected one file, found ${hits.length}`);
    hits.forEach((p) => claimed.add(p));
  }
  for (const p of paths) if (!claimed.has(p)) problems.push(`unexpected file ${p}`);
  return problems;
}

// The head of each page must load the view's script, preload the bridge, then link the shared
// stylesheet and the view's own, all with an empty crossorigin attribute; nothing inline.
export function checkPage(html, view, paths) {
  const problems = [];
  const find = (re) => paths.find((p) => re.test(p));
  const want = [
    `<script type="module" crossorigin src="${find(new RegExp(`^/assets/${view}-${H}\\.js$`))}"></script>`,
    `<link rel="modulepreload" crossorigin href="${find(new RegExp(`^/assets/event-${H}\\.js$`))}">`,
    `<link rel="stylesheet" crossorigin href="${find(new RegExp(`^/assets/event-${H}\\.css$`))}">`,
    `<link rel="stylesheet" crossorigin href="${find(new RegExp(`^/assets/${view}-${H}\\.css$`))}">`,
  ];
  let at = -1;
  for (const tag of want) {
    const i = html.indexOf(tag);
    if (i < 0) problems.push(`${view}.html lacks ${tag}`);
    else if (i < at) problems.push(`${view}.html has ${tag} out of order`);
    at = Math.max(at, i);
  }
  const scripts = html.match(/<script\b/g) ?? [];
  if (scripts.length !== 1) problems.push(`${view}.html has ${scripts.length} script elements`);
  return problems;
}

export function checkDist(dir) {
  const paths = listFiles(dir);
  const problems = checkFileSet(paths);
  if (problems.length) return problems;
  for (const view of ['glorn', 'settings']) {
    problems.push(...checkPage(readFileSync(join(dir, `${view}.html`), 'utf8'), view, paths));
  }
  for (const p of paths.filter((p) => /\.(js|css)$/.test(p))) {
    const text = readFileSync(join(dir, p), 'utf8');
    if (/url\(\s*["']?data:/.test(text)) problems.push(`${p} inlines a data: URL`);
    if (/sourceMappingURL/.test(text)) problems.push(`${p} refers to a source map`);
  }
  return problems;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dir = fileURLToPath(new URL('../dist', import.meta.url));
  const problems = checkDist(dir);
  if (problems.length) {
    for (const p of problems) console.error(`check-dist: ${p}`);
    process.exit(1);
  }
  console.log(`check-dist: ${listFiles(dir).length} files as expected`);
}
