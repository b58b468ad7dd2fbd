// The question's code (and the dialog kit's) loads the first time a Slack
// link asks it, not with the first screen.
import { lazy, Suspense, useState } from 'react';
import { useStore } from '../lib/store';
import { slackLink } from './hosts';

const Body = lazy(() => import('./SlackLinkDialogBody'));

export function SlackLinkDialog() {
  const open = useStore(slackLink, (s) => s.nonce !== null);
  // Once there, it stays mounted, so closing plays out as the kit draws it.
  const [needed, setNeeded] = useState(open);
  if (open && !needed) setNeeded(true);
  return needed ? <Suspense fallback={null}><Body /></Suspense> : null;
}
