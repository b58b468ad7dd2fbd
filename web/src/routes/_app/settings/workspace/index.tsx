import { createFileRoute, redirect } from '@tanstack/react-router';

export const Route = createFileRoute('/_app/settings/workspace/')({
  beforeLoad: () => {
    throw redirect({ to: '/settings/workspace/general', replace: true });
  },
});
