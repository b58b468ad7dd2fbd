import os from 'node:os';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'happy-dom',
    include: ['tests/unit/**/*.test.ts', 'tests/unit/**/*.test.tsx'],
    // Worker threads start and load a test file for about a quarter less CPU
    // than forked processes. The default of one worker fewer than the cores
    // leaves a 2-core CI machine running one file at a time while the main
    // process mostly waits: half the files took 179 s there, against 56 s with
    // threads and two workers.
    pool: 'threads',
    maxWorkers: Math.max(2, os.availableParallelism() - 1),
  },
});
