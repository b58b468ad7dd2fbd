import { lazy, Suspense } from 'react';
import { createRootRouteWithContext } from '@tanstack/react-router';
import type { QueryClient } from '@tanstack/react-query';
import { pageRole } from '../lib/windowRole';
import { AppRoot } from '../views/AppRoot';

const MenubarWindow = lazy(() => import('../views/MenubarWindow'));

export const Route = createRootRouteWithContext<{ queryClient: QueryClient }>()({
  component: RootView,
});

function RootView() {
  if (pageRole() === 'menubar') {
    return (
      <Suspense fallback={null}>
        <MenubarWindow />
      </Suspense>
    );
  }
  return <AppRoot />;
}
