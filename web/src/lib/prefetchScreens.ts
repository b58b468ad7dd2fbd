// Code of the signed-in screens, fetched ahead of need: a signed-out start
// loads only the sign-in screens, and the first key or pointer press there
// (someone about to sign in) fetches the layout and the chat screen, so the
// sign-in lands on them without waiting for their modules.
import type { AnyRouter } from '@tanstack/react-router';

const SIGNED_IN_ROUTES = ['/_app', '/_app/chat', '/_app/chat/'];
const SIGN_IN_ROUTES = ['/_auth', '/_auth/signin'];

function loadChunks(router: AnyRouter, ids: string[]): Promise<void> {
  const routes = ids.map((id) => router.routesById[id]).filter(Boolean);
  return Promise.all(routes.map((route) => router.loadRouteChunk(route))).then(() => undefined);
}

export function loadSignedInScreens(router: AnyRouter): Promise<void> {
  return loadChunks(router, SIGNED_IN_ROUTES);
}

/** The sign-in screen's few kilobytes, fetched while the boot still runs. */
export function loadSignInScreen(router: AnyRouter): Promise<void> {
  return loadChunks(router, SIGN_IN_ROUTES);
}

/** Loads them on the first key or pointer press; answers the remover. */
export function loadSignedInScreensOnIntent(router: AnyRouter, target: EventTarget = window): () => void {
  const events = ['keydown', 'pointerdown'] as const;
  const off = () => events.forEach((e) => target.removeEventListener(e, onIntent, true));
  function onIntent() {
    off();
    void loadSignedInScreens(router).catch(() => undefined);
  }
  events.forEach((e) => target.addEventListener(e, onIntent, true));
  return off;
}
