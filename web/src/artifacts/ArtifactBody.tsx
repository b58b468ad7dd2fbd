// Artifacts drawn in the page itself: markdown through the chat's markdown
// body, diagrams drawn from their source, and code as its source.
import { lazy, Suspense } from 'react';
import { Spinner } from '../kit/Spinner';
import type { ArtifactKind } from './kinds';
import { languageOf } from './artifactFile';

const Markdown = lazy(() => import('../chat/ui/Markdown'));
const DiagramView = lazy(() => import('./DiagramView').then((m) => ({ default: m.DiagramView })));

export function ArtifactBody({ kind, content, name }: { kind: ArtifactKind; content: string; name: string }) {
  if (kind === 'markdown') {
    return (
      <div data-slot="artifact-document" className="mx-auto max-w-3xl px-6 py-6">
        <Suspense fallback={<Spinner />}><Markdown text={content} /></Suspense>
      </div>
    );
  }
  if (kind === 'diagram') return <Suspense fallback={<Spinner />}><DiagramView source={content} /></Suspense>;
  return (
    <div data-slot="artifact-code" data-language={languageOf(name)} className="px-4 py-4">
      <pre className="overflow-auto rounded-[var(--wendral-radius)] border border-line bg-deep p-4 font-mono text-[0.8125rem] leading-relaxed"><code>{content}</code></pre>
    </div>
  );
}
