// Builds the shell once into a temporary folder, then runs every page test against it.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const pkg = path.resolve(here, '../..');
const out = fs.mkdtempSync(path.join(os.tmpdir(), 'wendral-viewshell-'));
try {
  const build = spawnSync(process.execPath, [path.join(pkg, 'build.mjs')], {
    cwd: pkg,
    stdio: 'inherit',
    env: { ...process.env, WENDRAL_VIEWSHELL_OUT: out },
  });
  if (build.status !== 0) process.exit(build.status ?? 1);
  const files = fs.readdirSync(here).filter((f) => f.endsWith('.test.mjs')).map((f) => path.join(here, f));
  const tests = spawnSync(process.execPath, ['--test', '--test-concurrency=2', ...files], {
    cwd: pkg,
    stdio: 'inherit',
    env: { ...process.env, WENDRAL_VIEWSHELL_DIST: out },
  });
  process.exitCode = tests.status ?? 1;
} finally {
  fs.rmSync(out, { recursive: true, force: true });
}
