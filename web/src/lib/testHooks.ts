// Desktop tests of a loopback build reach modules that no screen imports
// through `window.__WENDRAL_TEST_HOOKS__`, an object only that build's native
// side creates when a test asks for it. Without it nothing is loaded, so a
// release build never fetches these chunks.

export const TEST_HOOKS_GLOBAL = '__WENDRAL_TEST_HOOKS__';

export function installTestHooks(): void {
  const hooks = (globalThis as unknown as Record<string, unknown>)[TEST_HOOKS_GLOBAL];
  if (typeof hooks !== 'object' || hooks === null) return;
  // A promise of the module: a test awaits it, so it never races the load.
  Object.assign(hooks, { localServers: import('../integrations/localServers') });
}
