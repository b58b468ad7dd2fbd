import { createFileRoute } from '@tanstack/react-router';
import { cleanVersionsSearch } from '../../../../../lib/search';
import { ArtifactPage } from '../../../../../artifacts/ArtifactPage';

// A space's file opens on the artifact page, with the space's files as its way back.
export const Route = createFileRoute('/_app/spaces/$id/artifact/$fileId')({
  validateSearch: cleanVersionsSearch,
  component: SpaceArtifactRoute,
});

function SpaceArtifactRoute() {
  const { id, fileId } = Route.useParams();
  const { versions } = Route.useSearch();
  return <ArtifactPage key={fileId} fileId={fileId} versions={versions === true} back={{ label: 'Files', to: `/spaces/${id}/files` }} />;
}
