// The question before a Slack account is linked: a link from someone else
// would let their Slack account act as this member.
import { useState } from 'react';
import { ConfirmDialog } from '../kit/Dialog';
import { useStore } from '../lib/store';
import { toast } from '../lib/toast';
import { linkSlack, slackLink } from './hosts';

export default function SlackLinkDialogBody() {
  const nonce = useStore(slackLink, (s) => s.nonce);
  const [busy, setBusy] = useState(false);
  const close = () => slackLink.set({ nonce: null });
  const confirm = async () => {
    if (!nonce) return;
    setBusy(true);
    const outcome = await linkSlack(nonce);
    setBusy(false);
    close();
    toast(outcome.ok ? 'success' : 'error', outcome.title, outcome.description);
  };
  return (
    <ConfirmDialog open={nonce !== null} onOpenChange={(open) => !open && close()} busy={busy}
      title="Link your Slack account to Wendral?"
      description={'Only continue if you just tapped \u201cLink your Wendral account\u201d in Slack yourself. If someone sent you this link, choose Cancel \u2014 linking would let their Slack account act as you.'}
      confirmLabel="Link account" onConfirm={() => void confirm()} />
  );
}
