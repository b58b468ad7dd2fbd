// Bundles the shell into dist/shell.js (one minified IIFE) beside its page, dist/index.html.
import { build } from 'esbuild';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const outdir = process.env.WENDRAL_VIEWSHELL_OUT ? path.resolve(process.env.WENDRAL_VIEWSHELL_OUT) : path.join(here, 'dist');
fs.mkdirSync(outdir, { recursive: true });

const result = await build({
  entryPoints: [path.join(here, 'src/main.ts')],
  outfile: path.join(outdir, 'shell.js'),
  bundle: true,
  format: 'iife',
  minify: true,
  target: ['es2022'],
  legalComments: 'none',
  charset: 'utf8',
  define: { 'process.env.NODE_ENV': '"production"' },
  loader: { '.woff2': 'dataurl', '.css': 'text' },
  metafile: true,
  logLevel: 'warning',
});
fs.copyFileSync(path.join(here, 'index.html'), path.join(outdir, 'index.html'));
if (process.argv.includes('--analyze')) {
  const { analyzeMetafile } = await import('esbuild');
  console.log(await analyzeMetafile(result.metafile));
}
