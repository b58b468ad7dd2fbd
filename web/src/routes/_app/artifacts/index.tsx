import { createFileRoute } from '@tanstack/react-router';
import { ArtifactsScreen } from '../../../artifactList/ui/ArtifactsScreen';

export const Route = createFileRoute('/_app/artifacts/')({
  component: ArtifactsScreen,
});
