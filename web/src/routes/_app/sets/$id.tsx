import { createFileRoute } from '@tanstack/react-router';
import { SetPage } from '../../../myfiles/ui/SetPage';

export const Route = createFileRoute('/_app/sets/$id')({
  component: SetPage,
});
