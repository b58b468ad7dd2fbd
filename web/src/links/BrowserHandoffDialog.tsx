// The dialog's code (and the dialog kit's) loads the first time a link
// fails to reach the browser, not with the first screen.
import { lazy, Suspense, useState } from 'react';
import { useStore } from '../lib/store';
import { failedHandoff } from './openExternal';

const Body = lazy(() => import('./BrowserHandoffDialogBody'));

export function BrowserHandoffDialog() {
  const open = useStore(failedHandoff, (s) => s.url !== null);
  // Once there, it stays mounted, so closing plays out as the kit draws it.
  const [needed, setNeeded] = useState(open);
  if (open && !needed) setNeeded(true);
  return needed ? <Suspense fallback={null}><Body /></Suspense> : null;
}
