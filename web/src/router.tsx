import { createRouter } from '@tanstack/react-router';
import { queryClient } from './gateway/queryClient';
import { parseSearch, stringifySearch } from './lib/search';
import { routeTree } from './routeTree.gen';
import { NotFoundView, RouteErrorView } from './views/ErrorViews';

export const router = createRouter({
  routeTree,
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
});

declare module '@tanstack/react-router' {
  interface Register {
    router: typeof router;
  }
}
