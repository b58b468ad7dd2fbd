import { createFileRoute } from '@tanstack/react-router';
import { routeCanRead, spaceFullQuery } from '../../../lib/spaces';

export const Route = createFileRoute('/_app/spaces/$id')({
  loader: async ({ context, params }) => {
    // Warm the cache for the workroom; a failure is the screen's to show.
    if (routeCanRead()) await context.queryClient.prefetchQuery(spaceFullQuery(params.id));
  },
});
