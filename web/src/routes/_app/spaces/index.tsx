import { createFileRoute } from '@tanstack/react-router';
import { SpacesListScreen } from '../../../spaces/ui/SpacesListScreen';

export const Route = createFileRoute('/_app/spaces/')({
  component: SpacesListScreen,
});
