import fs from 'node:fs';
import path from 'node:path';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { tanstackRouter } from '@tanstack/router-plugin/vite';

const root = path.dirname(new URL(import.meta.url).pathname);
const documentPath = path.join(root, 'index.html');

// The shipped document (with the first-paint scripts whose hashes the native
// policy pins) lives beside this file. Until it exists in a checkout, build
// against a bare document with the same mount point and entry module so the
// page itself can still be built and tested.
function bareDocumentWhenMissing(): Plugin {
  const bare = `<!doctype html>
<html lang="en">
  <head>
    <meta charset="utf-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1, viewport-fit=cover" />
    <meta name="color-scheme" content="dark light" />
    <title>Wendral</title>
    <script type="module" src="/src/main.tsx"></script>
  </head>
  <body autocorrect="off" autocapitalize="off" spellcheck="false"><div id="root" style="display: contents"></div></body>
</html>
`;
  return {
    name: 'wendral-bare-document',
    enforce: 'pre',
    resolveId(id) {
      if (!fs.existsSync(documentPath) && path.resolve(root, id) === documentPath) return documentPath;
      return null;
    },
    load(id) {
      if (id === documentPath && !fs.existsSync(documentPath)) return bare;
      return null;
    },
  };
}

// The interface font, served from the page's own assets at the path the
// document preloads.
const FONT_PATH = 'fonts/inter-latin-opsz-normal.woff2';
const FONT_LICENSE_PATH = 'fonts/inter-LICENSE.txt';
function interfaceFont(): Plugin {
  const pkg = path.join(root, 'node_modules/@fontsource-variable/inter');
  const source = path.join(pkg, 'files/inter-latin-opsz-normal.woff2');
  const licence = path.join(pkg, 'LICENSE');
  return {
    name: 'wendral-interface-font',
    configureServer(server) {
      server.middlewares.use(`/${FONT_PATH}`, (_req, res) => {
        res.setHeader('content-type', 'font/woff2');
        res.end(fs.readFileSync(source));
      });
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: FONT_PATH, source: fs.readFileSync(source) });
      // The font's OFL licence travels with the font file.
      this.emitFile({ type: 'asset', fileName: FONT_LICENSE_PATH, source: fs.readFileSync(licence) });
    },
  };
}


// The document's sign-in screen carries the version the page shows, and in the
// built document the entry module is loaded by the first-paint script (after
// that screen's first frame when it is shown) instead of by a module tag.
function startScreen(): Plugin {
  const config = fs.readFileSync(path.join(root, 'src/config.ts'), 'utf8');
  const version = /export const APP_VERSION = '([^']+)'/.exec(config)?.[1];
  if (!version) throw new Error('src/config.ts names no APP_VERSION');
  return {
    name: 'wendral-start-screen',
    transformIndexHtml: {
      order: 'pre',
      handler: (html) => html.replaceAll('%WENDRAL_APP_VERSION%', version),
    },
  };
}

function entryByStartScript(): Plugin {
  return {
    name: 'wendral-entry-by-start-script',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const tag = /<script type="module" crossorigin src="([^"]+)"><\/script>\s*/;
        // The bare stand-in document has no start script and keeps its tag.
        if (!html.includes('<script id="wendral-start">')) return html;
        const entry = tag.exec(html)?.[1];
        if (!entry) throw new Error('index.html: the built document names no entry module');
        return html.replace(tag, '').replace('<script id="wendral-start">', `<script id="wendral-start" data-entry="${entry}">`);
      },
    },
  };
}

export default defineConfig({
  root,
  plugins: [
    bareDocumentWhenMissing(),
    interfaceFont(),
    tanstackRouter({ target: 'react', autoCodeSplitting: true, routesDirectory: 'src/routes', generatedRouteTree: 'src/routeTree.gen.ts' }),
    react(),
    tailwindcss(),
    startScreen(),
    entryByStartScript(),
  ],
  // Module workers, so a worker may load its own chunks (the sheet reader
  // loads the workbook library only for workbooks).
  worker: { format: 'es' },
  build: {
    target: 'es2022',
    // The page policy forbids blob workers and eval; keep everything as plain
    // module files the asset table can serve.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    rollupOptions: { input: documentPath },
  },
});
