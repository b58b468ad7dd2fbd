// Shown when the system browser could not be reached for a link: the link is
// there to copy, so the member can still get where the click was going.
import { useState } from 'react';
import { Copy } from 'lucide-react';
import { Button } from '../kit/Button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from '../kit/Dialog';
import { Input } from '../kit/Input';
import { useStore } from '../lib/store';
import { toast } from '../lib/toast';
import { failedHandoff } from './openExternal';

export default function BrowserHandoffDialogBody() {
  const url = useStore(failedHandoff, (s) => s.url);
  const [copied, setCopied] = useState(false);
  const close = () => {
    failedHandoff.set({ url: null });
    setCopied(false);
  };
  const copy = async () => {
    if (!url) return;
    try {
      await navigator.clipboard.writeText(url);
      setCopied(true);
    } catch {
      toast('error', 'The link couldn’t be copied. Select it and copy it yourself.');
    }
  };
  return (
    <Dialog open={url !== null} onOpenChange={(open) => !open && close()}>
      <DialogContent data-slot="browser-handoff" role="alertdialog">
        <DialogTitle>Wendral couldn't open your browser</DialogTitle>
        <DialogDescription>Copy the link and paste it into your browser to continue.</DialogDescription>
        <Input readOnly aria-label="Link" value={url ?? ''} className="mt-3 font-mono text-[0.8125rem]" onFocus={(e) => e.currentTarget.select()} />
        <DialogFooter>
          <Button variant="secondary" onClick={close}>Close</Button>
          <Button onClick={() => void copy()}><Copy className="size-4" aria-hidden="true" />{copied ? 'Copied' : 'Copy link'}</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
