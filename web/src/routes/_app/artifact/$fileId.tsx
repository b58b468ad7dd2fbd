import { createFileRoute } from '@tanstack/react-router';
import { cleanVersionsSearch } from '../../../lib/search';
import { ArtifactPage } from '../../../artifacts/ArtifactPage';
import { artifactQuery } from '../../../artifacts/artifactFile';
import { routeCanRead } from '../../../lib/spaces';

export const Route = createFileRoute('/_app/artifact/$fileId')({
  validateSearch: cleanVersionsSearch,
  // The record is asked for as the page's code loads (or on a link's hover),
  // not once it has; not waited for here: the page shows its own loading and
  // failure.
  loader: ({ context, params }) => {
    if (routeCanRead()) void context.queryClient.prefetchQuery(artifactQuery(params.fileId));
  },
  component: ArtifactRoute,
});

function ArtifactRoute() {
  const { fileId } = Route.useParams();
  const { versions } = Route.useSearch();
  return <ArtifactPage key={fileId} fileId={fileId} versions={versions === true} />;
}
