import { createFileRoute } from '@tanstack/react-router';
import { SpaceFilesScreen } from '../../../../spaces/ui/SpaceFilesScreen';

export const Route = createFileRoute('/_app/spaces/$id/files')({
  component: SpaceFilesScreen,
});
