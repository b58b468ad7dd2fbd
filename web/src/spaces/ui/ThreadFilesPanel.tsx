// The files side panel of a conversation: what its messages attached or
// delivered, each opening on the space's artifact page.
import { Link } from '@tanstack/react-router';
import { FileText, X } from 'lucide-react';
import { Button } from '../../kit/Button';
import type { ThreadFile } from '../work';

const when = (iso: string | null) => (iso ? new Date(iso).toLocaleDateString(undefined, { dateStyle: 'medium' }) : '');

export function ThreadFilesPanel({ spaceId, files, onClose }: { spaceId: string; files: ThreadFile[]; onClose: () => void }) {
  return (
    <aside aria-label="Files in this conversation" data-slot="thread-files" className="flex w-80 shrink-0 flex-col border-l border-line">
      <header className="flex items-center gap-2 border-b border-line px-4 py-3">
        <h3 className="font-medium">Files</h3>
        <Button size="sm" variant="ghost" className="ml-auto size-7 p-0" aria-label="Close files" onClick={onClose}><X className="size-4" aria-hidden="true" /></Button>
      </header>
      {files.length === 0 ? (
        <p className="p-4 text-text-secondary">No files in this conversation yet</p>
      ) : (
        <ul className="flex flex-col overflow-y-auto p-2">
          {files.map((f) => (
            <li key={f.id} data-slot="thread-file" data-file={f.id}>
              <Link to="/spaces/$id/artifact/$fileId" params={{ id: spaceId, fileId: f.id }} className="flex items-center gap-2 rounded-[var(--wendral-radius)] px-2 py-1.5 hover:bg-surface-hover">
                <FileText className="size-4 shrink-0 text-text-tertiary" aria-hidden="true" />
                <span className="min-w-0 flex-1 truncate">{f.name}</span>
                <span className="text-[0.75rem] text-text-tertiary">{when(f.at)}</span>
              </Link>
            </li>
          ))}
        </ul>
      )}
    </aside>
  );
}
