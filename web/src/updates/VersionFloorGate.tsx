// Wherever it stands, a tripped client floor replaces the content with the
// version-floor screen (loaded on demand: most starts never need it).
import { lazy, Suspense, type ReactNode } from 'react';
import { useStore } from '../lib/store';
import { clientFloor } from './store';

const VersionFloorScreen = lazy(() => import('./VersionFloorScreen'));

export function VersionFloorGate({ children }: { children: ReactNode }) {
  const floor = useStore(clientFloor, (s) => s.floor);
  if (!floor) return <>{children}</>;
  return <Suspense fallback={null}><VersionFloorScreen floor={floor} /></Suspense>;
}
