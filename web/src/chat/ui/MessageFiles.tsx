// The files a member attached to a message, and the files an answer's runs
// delivered, each opening in the document panel beside the conversation.
import { Download, FileAudio, FileImage, FileSpreadsheet, FileText, FileVideo, PanelRightOpen, Presentation, type LucideIcon } from 'lucide-react';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { toast } from '../../lib/toast';
import { formatSize } from '../../myfiles/model';
import { saveRunArtifact } from '../../uploads/saves';
import { extensionOf, viewerKind, type ViewerKind } from '../../viewers/kind';
import type { Message } from '../types';
import { attachedFiles, openInPanel, runArtifactsOf, type RunArtifact } from './docPane';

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

const KIND_ICON: Partial<Record<ViewerKind, LucideIcon>> = { image: FileImage, sheet: FileSpreadsheet, pptx: Presentation, audio: FileAudio, video: FileVideo };

/** The file's extension as its badge ("PDF"), or "File" without one. */
function extensionBadge(name: string): string {
  const ext = extensionOf(name);
  return ext && ext.length <= 5 ? ext.toUpperCase() : 'File';
}

export function openRunArtifact(conversationId: string, a: RunArtifact): void {
  openInPanel(conversationId, { kind: 'file', doc: { source: 'artifact', runId: a.runId, name: a.name, mimeType: a.mimeType, size: a.size } });
}

/** The files the answer's runs delivered, each with Open in panel and Download. */
export function MessageRunArtifacts({ m, conversationId }: { m: Message; conversationId: string }) {
  const files = runArtifactsOf(m);
  if (files.length === 0) return null;
  return (
    <ul data-slot="chat-run-artifacts" className="flex flex-col gap-1.5">
      {files.map((a) => {
        const Icon = KIND_ICON[viewerKind(a.name, a.mimeType ?? '')] ?? FileText;
        return (
          <li key={`${a.runId}/${a.name}`} data-slot="chat-run-artifact" data-run-id={a.runId}
            className="flex items-center gap-2 rounded-[var(--wendral-radius)] border border-line bg-surface px-3 py-2">
            <Icon className="size-4 shrink-0 text-text-tertiary" aria-hidden="true" />
            <Badge>{extensionBadge(a.name)}</Badge>
            <div className="min-w-0 flex-1">
              <p data-slot="chat-run-artifact-name" title={a.name} className="truncate font-medium">{a.name}</p>
              {a.size !== undefined && <p className="text-[0.75rem] text-text-tertiary">{formatSize(a.size)}</p>}
            </div>
            <Button size="sm" variant="ghost" aria-label={`Open ${a.name} in panel`} onClick={() => openRunArtifact(conversationId, a)}>
              <PanelRightOpen aria-hidden="true" />Open in panel
            </Button>
            <Button size="sm" variant="ghost" aria-label={`Download ${a.name}`} onClick={() => void saveRunArtifact(a.runId, a.name).then(
              (outcome) => {
                if (outcome === 'saved') toast('success', `Saved ${a.name}.`);
                else if (outcome === 'unavailable') toast('error', 'Couldn’t save the file. Try again.');
              },
              () => toast('error', 'Couldn’t save the file. Try again.'))}>
              <Download aria-hidden="true" />Download
            </Button>
          </li>
        );
      })}
    </ul>
  );
}
