// The review before a masked message leaves: the exact outgoing text with
// its placeholders marked, what was replaced and what is worth a look, and
// the send decision.
import { useState } from 'react';
import { ShieldCheck, ShieldAlert } from 'lucide-react';
import { Button } from '../kit/Button';
import { Spinner } from '../kit/Spinner';
import type { CandidateNote, MaskResult } from './commands';
import { spanToIndexes } from './offsets';
import { kindName, reviewSubtitle, reviewSummary, sendLabel, splitPlaceholders } from './review';

export interface MaskReviewProps {
  result: MaskResult;
  /** The message as the member wrote it: candidates' byte offsets point into it. */
  sourceText: string;
  maskedDocuments: number;
  /** The documents that go as their masked text, by name. */
  documents?: Array<{ name: string; maskedName: string; replaced: number }>;
  unmaskedFiles: number;
  onSend(): void;
  onBack(): void;
  /** Masks the text again with this candidate replaced as well. */
  onPromote(candidate: CandidateNote): Promise<void>;
}

/** A few words around a candidate in the member's text, from its UTF-8 byte offsets. */
function contextOf(source: string, c: CandidateNote): { before: string; word: string; after: string } {
  const at = spanToIndexes(source, c.start, c.end);
  if (!at || source.slice(at.start, at.end) !== c.text) return { before: '', word: c.text, after: '' };
  const before = source.slice(Math.max(0, at.start - 24), at.start);
  const after = source.slice(at.end, at.end + 24);
  return { before: (at.start > 24 ? '…' : '') + before, word: c.text, after: after + (at.end + 24 < source.length ? '…' : '') };
}

export function MaskReviewPanel({ result, sourceText, maskedDocuments, documents = [], unmaskedFiles, onSend, onBack, onPromote }: MaskReviewProps) {
  const [promoting, setPromoting] = useState<number | null>(null);
  const [failed, setFailed] = useState(false);
  const byPlaceholder = new Map(result.masked.map((m) => [m.placeholder, m]));
  const promote = async (c: CandidateNote, i: number) => {
    setPromoting(i);
    setFailed(false);
    try {
      await onPromote(c);
    } catch {
      setFailed(true);
    } finally {
      setPromoting(null);
    }
  };
  return (
    <section data-slot="mask-review" role="dialog" aria-label="Review before sending"
      onKeyDown={(e) => { if (e.key === 'Escape') { e.preventDefault(); onBack(); } }}
      className="mx-3 mb-2 flex max-h-[55vh] flex-col gap-3 overflow-auto rounded-[var(--wendral-radius)] border border-line bg-surface p-4 shadow-md">
      <header className="flex items-start gap-2">
        {result.clean ? <ShieldCheck className="mt-0.5 size-4 text-positive" aria-hidden="true" /> : <ShieldAlert className="mt-0.5 size-4 text-danger" aria-hidden="true" />}
        <div>
          <h2 className="font-semibold">Review before sending</h2>
          <p className="text-[0.8125rem] text-text-secondary">{reviewSubtitle(unmaskedFiles)}</p>
        </div>
      </header>
      <p data-slot="mask-review-text" className="whitespace-pre-wrap rounded-[var(--wendral-radius)] border border-line bg-deep p-3 font-mono text-[0.8125rem] leading-relaxed">
        {splitPlaceholders(result.text).map((run, i) => {
          if (!run.placeholder) return <span key={i}>{run.text}</span>;
          const m = byPlaceholder.get(run.text);
          return (
            <mark key={i} data-slot="mask-placeholder" title={m ? `${kindName(m.kind)}: ${m.original} → ${m.placeholder}` : run.text}
              className="rounded-sm bg-accent/15 px-0.5 text-accent">{run.text}</mark>
          );
        })}
      </p>
      <p data-slot="mask-review-summary" className="text-[0.8125rem] text-text-secondary">{reviewSummary(result.masked.length, result.candidates.length)}</p>
      {result.candidates.length > 0 && (
        <div data-slot="mask-review-candidates" className="flex flex-col gap-1.5">
          <h3 className="text-[0.8125rem] font-medium">Not replaced — worth a look</h3>
          <p className="text-[0.8125rem] text-text-tertiary">These looked like they might be personal, but nothing confirmed it. They will be sent as written.</p>
          <ul className="flex flex-col gap-1">
            {result.candidates.map((c, i) => (
              <li key={`${c.start}-${c.end}`} className="flex items-center justify-between gap-2 rounded-[var(--wendral-radius)] px-2 py-1 hover:bg-surface-hover">
                <span data-slot="mask-candidate" className="truncate">
                  {(() => {
                    const ctx = contextOf(sourceText, c);
                    return <><span className="text-text-tertiary">{ctx.before}</span><span className="font-medium">{ctx.word}</span><span className="text-text-tertiary">{ctx.after}</span></>;
                  })()}
                  <span className="text-text-tertiary"> · {c.reason}</span>
                </span>
                <Button size="sm" variant="outline" disabled={promoting !== null} onClick={() => void promote(c, i)}>
                  {promoting === i ? <Spinner /> : null}Replace this too
                </Button>
              </li>
            ))}
          </ul>
          {failed && <p role="alert" className="text-[0.8125rem] text-danger">Couldn’t mask this text.</p>}
        </div>
      )}
      {maskedDocuments > 0 && (
        <p className="text-[0.8125rem] text-text-secondary">
          {maskedDocuments === 1 ? 'The attached document goes as its masked text.' : `The ${maskedDocuments} attached documents go as their masked text.`}
        </p>
      )}
      {documents.length > 0 && (
        <ul data-slot="mask-review-documents" className="flex flex-col gap-1 text-[0.8125rem]">
          {documents.map((d) => (
            <li key={d.maskedName} className="flex items-center gap-2">
              <ShieldCheck className="size-3.5 shrink-0 text-positive" aria-hidden="true" />
              <span className="min-w-0 truncate">{d.name} → {d.maskedName}</span>
              <span className="shrink-0 text-text-tertiary">{d.replaced === 0 ? 'Nothing was detected' : `${d.replaced} replaced`}</span>
            </li>
          ))}
        </ul>
      )}
      {unmaskedFiles > 0 && (
        <p className="text-[0.8125rem] text-warning">
          {unmaskedFiles === 1 ? '1 attached file couldn’t be masked and goes as it is.' : `${unmaskedFiles} attached files couldn’t be masked and go as they are.`}
        </p>
      )}
      {!result.clean && (
        <div role="alert" data-slot="mask-review-blocked" className="rounded-[var(--wendral-radius)] border border-danger/50 bg-danger-surface p-3">
          <p className="font-medium">Masking did not fully succeed</p>
          <p className="text-[0.8125rem]">Something that should have been replaced is still in the text, so nothing was sent. Please report this document to Wendral.</p>
        </div>
      )}
      <footer className="flex justify-end gap-2">
        <Button variant="ghost" onClick={onBack}>Back</Button>
        <Button disabled={!result.clean || promoting !== null} onClick={onSend} autoFocus>{sendLabel(result.masked.length + maskedDocuments, unmaskedFiles)}</Button>
      </footer>
    </section>
  );
}
