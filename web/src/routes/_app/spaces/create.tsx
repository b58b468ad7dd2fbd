import { createFileRoute } from '@tanstack/react-router';
import { CreateSpaceScreen } from '../../../spaces/ui/CreateSpaceScreen';

export const Route = createFileRoute('/_app/spaces/create')({
  component: CreateSpaceScreen,
});
