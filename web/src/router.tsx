import { createRootRouteWithContext, createRoute, createRouter } from '@tanstack/react-router';
import type { QueryClient } from '@tanstack/react-query';
import { queryClient } from './gateway/queryClient';
import { parseSearch, stringifySearch } from './lib/search';
import { routeTree } from './routeTree.gen';
import { Route as rootRoute } from './routes/__root';
import { pageRole } from './lib/windowRole';
import { loadSignInScreen } from './lib/prefetchScreens';
import { BootSplash } from './views/BootSplash';
import { NotFoundView, RouteErrorView } from './views/ErrorViews';

// The menubar window shows its own view at the root and never a screen of the
// main window, so its router knows the same root view and a catch-all that
// renders nothing: the main window's screens are not loaded in that window.
function menubarRouteTree() {
  const root = createRootRouteWithContext<{ queryClient: QueryClient }>()({ component: rootRoute.options.component });
  return root.addChildren([createRoute({ getParentRoute: () => root, path: '$', component: () => null })]);
}

export const router = createRouter({
  routeTree: pageRole() === 'menubar' ? (menubarRouteTree() as unknown as typeof routeTree) : routeTree,
  context: { queryClient },
  defaultPreload: 'intent',
  defaultPreloadDelay: 0,
  scrollRestoration: true,
  // Keys a route does not list are dropped, not carried along.
  search: { strict: true },
  // Values stay the text of the address (the stock reader made "12345" a number).
  parseSearch,
  stringifySearch,
  defaultErrorComponent: RouteErrorView,
  defaultNotFoundComponent: NotFoundView,
  // Until the first screen is on view, a screen whose code is still loading
  // shows the boot splash in its place instead of holding back the whole
  // tree: the root view, which runs the boot, mounts at once rather than
  // after every module of the screens below it.
  defaultPendingComponent: BootSplash,
  defaultPendingMs: 0,
});

// From then on a navigation keeps the current screen until the next is ready.
// Only the delay changes: taking the component away would change the tree
// around every screen and mount the root view, and its boot, a second time.
const endStartPending = router.subscribe('onRendered', () => {
  router.options.defaultPendingMs = Infinity;
  endStartPending();
});

// Whether a session exists is known only when the boot ends; the sign-in
// screen is small, so its code comes in the meantime rather than after.
if (pageRole() === 'main') void loadSignInScreen(router).catch(() => undefined);

declare module '@tanstack/react-router' {
  interface Register {
    router: typeof router;
  }
}
