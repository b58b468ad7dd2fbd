// Entry of shell.js: the one global, the utility-class compiler and the boot.
import '@tailwindcss/browser';
import { boot, browserEnv, STATE_FIRST_LOAD_WAIT_MS } from './runtime/shell';
import { insertStyles } from './styles/sheet';

Object.defineProperty(window, 'WendralArtifactShell', {
  value: Object.freeze({ STATE_FIRST_LOAD_WAIT_MS }),
  enumerable: false,
  writable: false,
  configurable: false,
});

boot(browserEnv(window), insertStyles);
