// A static server over views/dist that answers like the program's own scheme handler: the
// production content security policy on every response, nothing outside the built file set.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

export const viewsDir = fileURLToPath(new URL('../..', import.meta.url));
export const distDir = join(viewsDir, 'dist');
export const policyPath = join(viewsDir, '..', 'app', 'config', 'security-policy.txt');

export function productionPolicy() {
  return readFileSync(policyPath, 'utf8').trim();
}

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
};

export async function startServer({ root = distDir, policy = productionPolicy() } = {}) {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    const headers = { 'Content-Security-Policy': policy, 'Cache-Control': 'no-store' };
    // Chromium asks for a page icon on every page; a 404 there would log a console error.
    if (path === '/favicon.ico') {
      res.writeHead(204, headers);
      res.end();
      return;
    }
    try {
      if (path.includes('..')) throw new Error('outside');
      const body = await readFile(join(root, path));
      res.writeHead(200, { ...headers, 'Content-Type': types[extname(path)] || 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404, headers);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
