// The entry module: crash reporting first, then the view root with the
// page-wide providers around the router.
import './lib/documentPath';
import { lazy, StrictMode, Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import { QueryClientProvider } from '@tanstack/react-query';
import { isNotFound, RouterProvider } from '@tanstack/react-router';
import { queryClient } from './gateway/queryClient';
import { reportViewError, startCrashReporting } from './lib/crash';
import { installTestHooks } from './lib/testHooks';
import { router } from './router';
import { ThemeApplier } from './theme/ThemeApplier';
import { dismissStartScreen } from './views/startScreen';
import { TooltipProvider } from './kit/Tooltip';
import './styles.css';

// The toast host and its library are not needed for the first paint.
const Toaster = lazy(() => import('./kit/Toaster').then((m) => ({ default: m.Toaster })));

async function start(): Promise<void> {
  await startCrashReporting();
  const element = document.getElementById('root');
  if (!element) throw new Error('the document has no #root element');
  const root = createRoot(element, {
    onCaughtError(error, info) {
      console.error(error, info.componentStack);
      // The error view must not stay hidden under the document's sign-in screen.
      dismissStartScreen();
      if (!isNotFound(error)) reportViewError(error, info.componentStack ?? undefined);
    },
  });
  root.render(
    <StrictMode>
      <QueryClientProvider client={queryClient}>
        <ThemeApplier>
          <TooltipProvider>
            <RouterProvider router={router} />
          </TooltipProvider>
          <Suspense fallback={null}>
            <Toaster />
          </Suspense>
        </ThemeApplier>
      </QueryClientProvider>
    </StrictMode>,
  );
}

installTestHooks();
void start();
