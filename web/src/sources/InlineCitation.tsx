// A citation marker of an answer's text ("[1]", "[2, 3]") drawn as a small
// pill in the line: the first cited source, "+{count}" for the others and
// the cited page, named "Source: {sources}". It opens its first source as
// the chips under the answer do.
import { createContext, useContext } from 'react';
import { Hint } from '../kit/Tooltip';
import { inlineCitation, type Citation } from './citations';
import { openInChatPanel, openSource, opensSource } from './SourceChips';

export const CitedSources = createContext<{ sources: Citation[]; conversationId: string }>({ sources: [], conversationId: '' });

export function InlineCitation({ refs, marker }: { refs: number[]; marker: string }) {
  const { sources, conversationId } = useContext(CitedSources);
  const cited = refs.map((n) => sources[n - 1]).filter((c): c is Citation => c !== undefined);
  // The message's sources changed under a marker: show what the text said.
  if (cited.length !== refs.length || cited.length === 0) return <>{marker}</>;
  const { label, more, page, title } = inlineCitation(cited);
  const first = cited[0];
  return (
    <Hint label={title}>
      <button type="button" data-slot="citation-mark" data-kind={first.kind} aria-label={title} disabled={!opensSource(first)}
        onClick={() => openSource(first, (o) => openInChatPanel(conversationId, o))}
        className="inline-flex h-[1.25rem] max-w-56 translate-y-[-0.0625rem] items-center gap-1 rounded-full border border-line bg-deep px-1.5 align-middle text-[0.6875rem] font-medium leading-none text-text-secondary outline-none hover:bg-surface-hover hover:text-text focus-visible:ring-2 focus-visible:ring-accent/60 disabled:cursor-default disabled:hover:bg-deep">
        <span className="truncate">{label}</span>
        {page && <span className="shrink-0 tabular-nums text-text-tertiary">{page}</span>}
        {more && <span className="shrink-0 tabular-nums text-text-tertiary">{more}</span>}
      </button>
    </Hint>
  );
}
