// Message text that carries artifact blocks: text runs through the markdown
// body, each block as its card (patches resolved against the conversation's
// earlier blocks of the same artifact).
import { lazy, Suspense, useMemo } from 'react';
import { useStore } from '../lib/store';
import { chatStore } from '../chat/store';
import { ARTIFACT_INFO, scanMessage } from './blocks';
import { ArtifactCard, OpenArtifactCard } from './ArtifactCard';
import { resolveRevision } from './revisions';
import { openInPanel } from '../chat/ui/docPane';

const Markdown = lazy(() => import('../chat/ui/Markdown'));

export const hasArtifactBlock = (text: string) => text.includes(ARTIFACT_INFO);

/** The texts of a conversation's assistant messages up to and including the one holding `text`. */
function useEarlierTexts(conversationId: string | undefined, text: string): string[] {
  const messages = useStore(chatStore, (s) => {
    if (!conversationId) return null;
    const c = Object.values(s.conversations).find((x) => x.id === conversationId || x.serverConversationId === conversationId);
    return c?.messages ?? null;
  });
  return useMemo(() => {
    const texts: string[] = [];
    scan: for (const m of messages ?? []) {
      const parts = (m as { parts?: Array<{ type: string; text?: string }> }).parts ?? [];
      for (const p of parts) {
        if (p.type !== 'text' || typeof p.text !== 'string' || !hasArtifactBlock(p.text)) continue;
        if (p.text === text) break scan;
        texts.push(p.text);
      }
    }
    return [...texts, text];
  }, [messages, text]);
}

/** `text` is what is shown; `sourceText` is the part's text as stored, by which earlier blocks are found. */
export default function MessageArtifacts({ text, sourceText, streaming, conversationId }: { text: string; sourceText: string; streaming: boolean; conversationId?: string }) {
  const scan = useMemo(() => scanMessage(text), [text]);
  const texts = useEarlierTexts(conversationId, sourceText);
  return (
    <div data-slot="message-with-artifacts">
      {scan.segments.map((s, i) => {
        if (s.kind === 'text') return <Suspense key={i} fallback={<p className="whitespace-pre-wrap">{s.text}</p>}><Markdown text={s.text} streaming={streaming && i === scan.segments.length - 1} /></Suspense>;
        if (s.kind === 'open') return <OpenArtifactCard key={i} streaming={streaming} />;
        return <ArtifactCard key={`${s.artifact.id}-${i}`} artifact={s.artifact} streaming={streaming} resolved={resolveRevision(texts, texts.length - 1, s.artifact)} conversationId={conversationId}
          onOpen={conversationId ? (artifact, content) => openInPanel(conversationId, { kind: 'artifact', artifact, content }) : undefined} />;
      })}
    </div>
  );
}
