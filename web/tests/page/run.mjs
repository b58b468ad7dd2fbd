// Builds the page once into a temporary folder, then runs the page tests
// against it (all of them, or those whose file names contain an argument).
// WENDRAL_PAGE_BUILT names a folder that already holds this tree's built page
// (scripts/test.sh passes the one the native build packed): no second build.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '../..');
const built = process.env.WENDRAL_PAGE_BUILT;
const prebuilt = built && fs.existsSync(path.join(built, 'index.html')) ? path.resolve(built) : null;
const out = prebuilt ?? fs.mkdtempSync(path.join(os.tmpdir(), 'wendral-page-'));
try {
  if (!prebuilt) {
    const vite = path.join(web, 'node_modules', 'vite', 'bin', 'vite.js');
    const build = spawnSync(process.execPath, [vite, 'build', '--outDir', out, '--emptyOutDir', '--logLevel', 'warn'], { cwd: web, stdio: 'inherit' });
    if (build.status !== 0) process.exit(build.status ?? 1);
  }
  // Arguments, when given, pick the test files whose names contain one of them.
  const picks = process.argv.slice(2);
  // Largest files first (a file's size stands for its time), so the run does
  // not end with one long file on a single core while the others idle.
  const files = fs.readdirSync(here)
    .filter((f) => f.endsWith('.test.mjs') && (picks.length === 0 || picks.some((p) => f.includes(p))))
    .map((f) => path.join(here, f))
    .sort((a, b) => fs.statSync(b).size - fs.statSync(a).size);
  // Files at once: three for every four cores, three at least
  // (WENDRAL_PAGE_JOBS overrides). Each runs its own Chromium, whose processes
  // hand every step to one another, so a file alone keeps a core busy about
  // half of its time; but more files than that made each step wait behind the
  // other browsers. All files on 2 quiet cores: 398 s two at a time, 354 s
  // three, 388 s four.
  const jobs = Number(process.env.WENDRAL_PAGE_JOBS) || Math.max(3, Math.floor((os.availableParallelism() * 3) / 4));
  // WENDRAL_PAGE_GREP, when set, runs only the tests whose names match it.
  const grep = process.env.WENDRAL_PAGE_GREP ? [`--test-name-pattern=${process.env.WENDRAL_PAGE_GREP}`] : [];
  const tests = spawnSync(process.execPath, ['--test', `--test-concurrency=${jobs}`, ...grep, ...files], {
    cwd: web,
    stdio: 'inherit',
    env: { ...process.env, WENDRAL_PAGE_DIST: out },
  });
  process.exitCode = tests.status ?? 1;
} finally {
  if (!prebuilt) fs.rmSync(out, { recursive: true, force: true });
}
