// The composer's attachment tray: one chip per file with its state, a
// remove button, and a fold once it holds more than ten files.
import { useState } from 'react';
import { AlertCircle, FileText, X } from 'lucide-react';
import { Button } from '../kit/Button';
import { Spinner } from '../kit/Spinner';
import { cn } from '../kit/cn';
import { useStore } from '../lib/store';
import type { AttachmentSession } from './attachments';
import { TRAY_COLLAPSES_ABOVE, formatBytes } from './composer';

const REASONS: Record<string, string> = {
  too_large: 'Too large to upload',
  signed_out: 'Sign in again to upload',
  refused: 'The file was refused',
  server: 'The server couldn’t take it',
  network: 'No connection',
  app: 'The upload failed',
};

export function AttachmentTray({ session }: { session: AttachmentSession }) {
  const files = useStore(session.store, (s) => s.files);
  const [open, setOpen] = useState(false);
  if (files.length === 0) return null;
  const folded = files.length > TRAY_COLLAPSES_ABOVE && !open;
  const shown = folded ? files.slice(0, TRAY_COLLAPSES_ABOVE) : files;
  return (
    <div data-slot="attachment-tray" className="flex flex-wrap items-center gap-1.5 px-3 pt-2">
      {shown.map((f) => (
        <div key={f.id} data-slot="attachment-chip" data-status={f.status}
          className={cn('flex max-w-60 items-center gap-1.5 rounded-[var(--wendral-radius)] border border-line bg-deep py-1 pl-2 pr-1 text-[0.8125rem]', f.status === 'error' && 'border-danger/50')}>
          {f.status === 'uploading' ? <Spinner size={12} label={`Uploading ${f.filename}`} /> : f.status === 'error' ? <AlertCircle className="size-3.5 text-danger" aria-hidden="true" /> : f.url ? <img src={f.url} alt="" className="size-4 rounded-sm object-cover" /> : <FileText className="size-3.5 text-text-secondary" aria-hidden="true" />}
          <span className="truncate" title={f.status === 'error' ? REASONS[f.errorReason ?? ''] ?? 'The upload failed' : f.filename}>{f.filename}</span>
          <span className="shrink-0 text-text-tertiary">{formatBytes(f.sizeBytes)}</span>
          <Button size="icon-xs" variant="ghost" aria-label={`Remove ${f.filename}`} onClick={() => session.discardFile(f.id)}><X aria-hidden="true" /></Button>
        </div>
      ))}
      {files.length > TRAY_COLLAPSES_ABOVE && (
        <Button size="sm" variant="ghost" onClick={() => setOpen(!open)}>{open ? 'Show fewer' : `+${files.length - TRAY_COLLAPSES_ABOVE} more`}</Button>
      )}
    </div>
  );
}
