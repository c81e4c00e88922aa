import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const here = fileURLToPath(new URL('.', import.meta.url));

// Both pages are served from a table compiled into the program under a strict content security
// policy: no inline scripts (so no preload polyfill snippet), no data: URLs (so nothing inlined),
// and a fixed file set (so one shared chunk for the bridge and the shared stylesheet).
export default defineConfig({
  root: here,
  base: '/',
  publicDir: false,
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'preact' },
  },
  build: {
    outDir: resolve(here, 'dist'),
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    sourcemap: false,
    cssCodeSplit: true,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rolldownOptions: {
      input: {
        glorn: resolve(here, 'glorn.html'),
        settings: resolve(here, 'settings.html'),
      },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        codeSplitting: {
          groups: [{ name: 'event', test: /[\\/]src[\\/](bridge|shared)[\\/]/ }],
        },
      },
    },
  },
});
