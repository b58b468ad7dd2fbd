// A court decision of the legal-research integration in the document panel:
// its court, numbers and date, the official record and search as links, and
// its text a page ("sayfa") at a time.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { ChevronLeft, ChevronRight, Copy, ExternalLink, Gavel } from 'lucide-react';
import { Button } from '../kit/Button';
import { EmptyState } from '../kit/EmptyState';
import { Skeleton } from '../kit/Skeleton';
import { openExternal, opensOutside } from '../links/openExternal';
import { citedNumbers, decisionFailure, fetchDecisionPage, pageNumber, type DecisionPage } from './legalDecision';

export const DECISION_TEXTS = {
  notFound: 'This decision wasn’t found.',
  notFoundDetail: 'It may have been removed from the official records, or this page of it doesn’t exist.',
  unavailable: 'Decisions can’t be read right now.',
  unavailableDetail: 'The official records aren’t answering. Try again in a moment.',
  error: 'Couldn’t load this decision.',
  errorDetail: 'Something went wrong while reading it. Please try again.',
};

export function LegalDecisionView({ id, page: first = 1, load = fetchDecisionPage }: { id: string; page?: number; load?: (id: string, page: number) => Promise<DecisionPage> }) {
  const [page, setPage] = useState(pageNumber(first));
  const [copied, setCopied] = useState(false);
  const q = useQuery({ queryKey: ['legal', 'decision', id, page], queryFn: () => load(id, page), staleTime: 300_000, retry: false });

  if (q.isPending) {
    return (
      <div data-slot="legal-decision" data-state="loading" aria-busy="true" className="flex flex-col gap-3 p-6">
        <Skeleton className="h-6 w-2/3" />
        <Skeleton className="h-4 w-1/2" />
        <Skeleton className="h-40 w-full" />
      </div>
    );
  }
  if (q.isError) {
    const kind = decisionFailure(q.error);
    const [title, text] = kind === 'not-found' ? [DECISION_TEXTS.notFound, DECISION_TEXTS.notFoundDetail]
      : kind === 'unavailable' ? [DECISION_TEXTS.unavailable, DECISION_TEXTS.unavailableDetail] : [DECISION_TEXTS.error, DECISION_TEXTS.errorDetail];
    return (
      <div data-slot="legal-decision" data-state={kind} className="p-6">
        <EmptyState title={title} text={text} alert={kind !== 'not-found'}
          action={<>
            {kind !== 'not-found' && <Button variant="secondary" onClick={() => void q.refetch()}>Try again</Button>}
            {kind === 'not-found' && page > 1 && <Button variant="secondary" onClick={() => setPage(page - 1)}>Previous page</Button>}
          </>} />
      </div>
    );
  }
  const d = q.data;
  const numbers = citedNumbers(d);
  const link = (href: string | null, label: string) => href && opensOutside(href) && (
    <Button size="sm" variant="ghost" onClick={() => void openExternal(href)}><ExternalLink aria-hidden="true" />{label}</Button>
  );
  return (
    <article data-slot="legal-decision" data-state="ready" className="flex h-full min-h-0 flex-col">
      <header className="flex shrink-0 flex-col gap-2 border-b border-line px-6 py-4">
        <div className="flex items-start gap-2">
          <Gavel className="mt-0.5 size-4 shrink-0 text-text-tertiary" aria-hidden="true" />
          <div className="min-w-0 flex-1">
            <h2 className="font-semibold">{d.court}</h2>
            {d.label && d.label !== d.court && <p className="text-text-secondary">{d.label}</p>}
          </div>
        </div>
        <dl data-slot="legal-decision-numbers" className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-[0.8125rem]">
          {d.esasNo && <><dt className="text-text-tertiary">Esas</dt><dd className="tabular-nums">{d.esasNo}</dd></>}
          {d.kararNo && <><dt className="text-text-tertiary">Karar</dt><dd className="tabular-nums">{d.kararNo}</dd></>}
          {d.basvuruNo && <><dt className="text-text-tertiary">Application</dt><dd className="tabular-nums">{d.basvuruNo}</dd></>}
          {d.date && <><dt className="text-text-tertiary">Date</dt><dd className="tabular-nums">{d.date}</dd></>}
        </dl>
        <div className="flex flex-wrap gap-1">
          {numbers && (
            <Button size="sm" variant="ghost" onClick={() => void navigator.clipboard?.writeText(numbers).then(() => setCopied(true), () => undefined)}>
              <Copy aria-hidden="true" />{copied ? 'Copied' : 'Copy'}
            </Button>
          )}
          {link(d.officialUrl, 'Official record')}
          {link(d.viewerUrl, 'Official search')}
        </div>
      </header>
      <div data-slot="legal-decision-text" className="min-h-0 flex-1 overflow-auto whitespace-pre-wrap px-6 py-4 leading-relaxed">{d.text}</div>
      <nav aria-label="Pages" className="flex shrink-0 items-center justify-end gap-2 border-t border-line px-4 py-1.5 text-[0.8125rem]">
        <Button size="icon-sm" variant="ghost" aria-label="Previous page" disabled={page <= 1} onClick={() => setPage(page - 1)}><ChevronLeft aria-hidden="true" /></Button>
        <span data-slot="legal-decision-page" className="tabular-nums text-text-secondary">Sayfa {page}</span>
        <Button size="icon-sm" variant="ghost" aria-label="Next page" onClick={() => setPage(page + 1)}><ChevronRight aria-hidden="true" /></Button>
      </nav>
    </article>
  );
}
