// Runs `npm run build` before the tests when views/dist is missing or older than any input.
import { execSync } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
const stamp = join(root, 'dist', 'glorn.html');

function newest(p) {
  const s = statSync(p);
  if (!s.isDirectory()) return s.mtimeMs;
  let m = 0;
  for (const name of readdirSync(p)) m = Math.max(m, newest(join(p, name)));
  return m;
}

const inputs = ['src', 'glorn.html', 'settings.html', 'vite.config.js', 'package-lock.json']
  .map((p) => join(root, p))
  .filter(existsSync);
const stale =
  !existsSync(join(root, 'dist', 'settings.html')) ||
  !existsSync(stamp) ||
  Math.max(...inputs.map(newest)) > statSync(stamp).mtimeMs;
if (stale) execSync('npm run build', { cwd: root, stdio: 'inherit' });
