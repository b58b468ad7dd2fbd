import { createFileRoute, redirect } from '@tanstack/react-router';
import { homeViewTarget } from '../../lib/spaces';
import { pageRole } from '../../lib/windowRole';

export const Route = createFileRoute('/_app/')({
  beforeLoad: () => {
    // The tray window loads "/" too; it shows its own view and never routes.
    if (pageRole() === 'menubar') return;
    throw redirect({ to: homeViewTarget(), replace: true });
  },
});
