import { createFileRoute } from '@tanstack/react-router';
import { MyFiles } from '../../../myfiles/ui/MyFiles';

export const Route = createFileRoute('/_app/files/')({
  component: MyFiles,
});
