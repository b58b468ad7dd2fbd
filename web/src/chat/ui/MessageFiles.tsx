// The files a member attached to a message, each opening in the document
// panel beside the conversation.
import { FileText } from 'lucide-react';
import type { Message } from '../types';
import { attachedFiles, openInPanel } from './docPane';

export function MessageFiles({ m, conversationId }: { m: Message; conversationId: string }) {
  const files = attachedFiles(m.attachments);
  if (files.length === 0) return null;
  return (
    <ul data-slot="chat-message-files" className="flex max-w-[80%] flex-wrap justify-end gap-1.5">
      {files.map((f) => (
        <li key={f.id}>
          <button type="button" data-slot="chat-message-file" title={`Open ${f.name}`}
            onClick={() => openInPanel(conversationId, { kind: 'file', doc: { source: 'chat-file', conversationId, id: f.id, name: f.name, mimeType: f.mimeType, size: f.size } })}
            className="inline-flex h-7 max-w-64 items-center gap-1.5 rounded-[var(--wendral-radius)] border border-line bg-surface px-2 text-[0.8125rem] text-text outline-none hover:bg-surface-hover focus-visible:ring-2 focus-visible:ring-accent/60">
            <FileText className="size-3.5 shrink-0 text-text-tertiary" aria-hidden="true" />
            <span className="truncate">{f.name}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}
