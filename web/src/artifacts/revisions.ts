// The content of an artifact at a revision: its latest full block before,
// with every patch up to this one applied in order.
import { artifactsOf, type BlockArtifact } from './blocks';
import { applyPatch, type PatchApplyError } from './patch';

export type Resolved = { ok: true; content: string; title?: string } | { ok: false; error: PatchApplyError | 'no_base' | 'unparsed' };

/** Resolves `target` (a block of `texts[index]`) against the blocks of the texts before it and its own message. */
export function resolveRevision(texts: string[], index: number, target: BlockArtifact): Resolved {
  if (!target.patch) return { ok: true, content: target.body };
  if (!target.patchHunks) return { ok: false, error: 'unparsed' };
  const history: BlockArtifact[] = [];
  for (let i = 0; i <= index; i++) {
    for (const a of artifactsOf(texts[i])) {
      if (a === target || (i === index && a.body === target.body && a.id === target.id && a.patch)) break;
      if (a.id === target.id) history.push(a);
    }
  }
  let content: string | null = null;
  let title: string | undefined;
  for (const a of [...history, target]) {
    if (!a.patch) {
      content = a.body;
      title = a.title;
    }
    else if (content !== null && a.patchHunks) {
      const r = applyPatch(content, a.patchHunks);
      if (!r.ok) {
        if (a === target) return { ok: false, error: r.error };
        content = null;
      } else content = r.content;
    }
  }
  return content === null ? { ok: false, error: 'no_base' } : { ok: true, content, ...(title ? { title } : {}) };
}
