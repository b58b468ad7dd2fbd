import { lazy, Suspense } from 'react';
import { createRootRouteWithContext } from '@tanstack/react-router';
import type { QueryClient } from '@tanstack/react-query';
import { windowRole } from '../lib/windowRole';
import { AppRoot } from '../views/AppRoot';

const MenubarWindow = lazy(() => import('../views/MenubarWindow'));

export const Route = createRootRouteWithContext<{ queryClient: QueryClient }>()({
  component: RootView,
});

function RootView() {
  if (windowRole() === 'menubar') {
    return (
      <Suspense fallback={null}>
        <MenubarWindow />
      </Suspense>
    );
  }
  return <AppRoot />;
}
