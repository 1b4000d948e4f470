import { defineConfig, type Plugin } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { pageFiles } from './src/lib/routes';
import { recbarStaticMarkup } from './src/recbar/staticBar';

// Every route gets a page file of its own ("meetings.html", "notes/action-items.html",
// "404.html"), each loading the same scripts, so a route can be opened or reloaded directly.
// Asset URLs stay relative; pages in sub-folders reach them one folder up per level.
function routePages(): Plugin {
  return {
    name: 'tovrinax-route-pages',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const index = bundle['index.html'];
      if (!index || index.type !== 'asset') return;
      // Every page links the icon at the root, whatever folder it lies in.
      const html = String(index.source).replace(/href="(?:\.\.?\/)+favicon\.ico"/, 'href="/favicon.ico"');
      index.source = html;
      for (const page of pageFiles()) {
        // The not-found page stands in for any address, at any depth: it names assets from the root.
        const depth = page.file.split('/').length - 1;
        const prefix = page.file === '404.html' ? '/' : '../'.repeat(depth) || './';
        let out = html.replace(/(src|href)="\.\//g, `$1="${prefix}`);
        out = out.replace(/<html lang="[^"]*">/, `<html lang="${page.lang}">`);
        if (page.bodyClass) out = out.replace('<body>', `<body class="${page.bodyClass}">`);
        if (page.title) out = out.replace(/<title>[^<]*<\/title>/, `<title>${page.title}</title>`);
        // The recording bar opens showing a fresh recording rather than an empty window.
        if (page.file === 'recbar.html') out = out.replace('<div id="root"></div>', `<div id="root">${recbarStaticMarkup()}</div>`);
        this.emitFile({ type: 'asset', fileName: page.file, source: out });
      }
    },
  };
}

// The tests' limits are written for an idle machine and stretched by the slowdown the test command
// measured (TOVRINAX_TEST_SLOWDOWN, docs/testing.md), so a busy machine waits longer instead of failing.
const environment = (globalThis as { process?: { env: Record<string, string | undefined> } }).process?.env ?? {};
const slowdown = Math.min(10, Math.max(1, Number(environment.TOVRINAX_TEST_SLOWDOWN) || 1));

// Relative asset URLs: the program serves ui/dist from its own scheme in the desktop windows and
// from the loopback bridge when headless, so nothing may assume a fixed origin.
export default defineConfig({
  base: './',
  plugins: [react(), routePages()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    // One test file per processor: the default leaves one processor free, which on a two-processor
    // machine halves the speed.
    maxWorkers: '100%',
    minWorkers: 1,
    // Worker threads rather than a process per worker: each file still gets its own fresh
    // environment, and the run takes about 6 % less processor time.
    pool: 'threads',
    testTimeout: 5000 * slowdown,
    hookTimeout: 10_000 * slowdown,
    setupFiles: ['src/testSetup.ts'],
    provide: { slowdown },
  },
});
