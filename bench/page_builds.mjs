// The page built for a page benchmark: this tree's web folder, or a git
// revision's, each into a temporary folder that `removeBuilds` deletes.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

/** This tree's web folder. */
export const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../web');

const temps = [];

/** Builds the page of `webDir` (unminified when profiling) and answers its folder. */
export function buildPage(webDir, prefix = 'wendral-bench-page-') {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  temps.push(out);
  const build = spawnSync(process.execPath, [path.join(webDir, 'node_modules/vite/bin/vite.js'), 'build', ...(process.env.WENDRAL_BENCH_PROFILE ? ['--minify', 'false'] : []), '--outDir', out, '--emptyOutDir', '--logLevel', 'error'], { cwd: webDir, stdio: 'inherit' });
  if (build.status !== 0) process.exit(1);
  return out;
}

/** A revision's web folder (and the native texts the page embeds) out of git; it shares this tree's node_modules. */
export function baselineWeb(ref) {
  const tree = fs.mkdtempSync(path.join(os.tmpdir(), 'wendral-bench-base-'));
  temps.push(tree);
  const tar = execFileSync('git', ['-C', path.dirname(web), 'archive', '--format=tar', ref, 'web', 'src/views/texts'], { maxBuffer: 1 << 30 });
  execFileSync('tar', ['-x', '-C', tree], { input: tar });
  fs.symlinkSync(path.join(web, 'node_modules'), path.join(tree, 'web/node_modules'), 'dir');
  return path.join(tree, 'web');
}

/** Deletes every folder made above. */
export function removeBuilds() {
  for (const t of temps.splice(0)) fs.rmSync(t, { recursive: true, force: true });
}
