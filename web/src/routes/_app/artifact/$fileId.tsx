import { createFileRoute } from '@tanstack/react-router';
import { cleanVersionsSearch } from '../../../lib/search';
import { ArtifactPage } from '../../../artifacts/ArtifactPage';

export const Route = createFileRoute('/_app/artifact/$fileId')({
  validateSearch: cleanVersionsSearch,
  component: ArtifactRoute,
});

function ArtifactRoute() {
  const { fileId } = Route.useParams();
  const { versions } = Route.useSearch();
  return <ArtifactPage key={fileId} fileId={fileId} versions={versions === true} />;
}
