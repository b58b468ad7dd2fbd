// One masking round before a chat message is sent: the text, then each held
// document into the same vault, then the text again with the count of files
// left unmasked. A newer round, a new draft or leaving the composer cancels
// it; every lease a round took and does not hand to a sent turn is released
// exactly once.
import type { ExtractionQueue } from './extraction';
import { isMaskableDocument, maskedName, type MaskResult, type MaskingCommands, type Promotion } from './commands';

export interface HeldDocument {
  id: string;
  file: File;
  /** Uploaded before masking began: its bytes have left as they were. */
  early: boolean;
}

export interface RoundResult {
  cancelled?: false;
  result: MaskResult;
  /** Held files replaced by their masked text, by file id. */
  replaced: Map<string, File>;
  masked: number;
  unmasked: number;
  /** Each document that goes as its masked text, and how much of it was replaced. */
  documents: MaskedDocument[];
}

export interface MaskedDocument {
  name: string;
  maskedName: string;
  replaced: number;
}

export type RoundOutcome = RoundResult | { cancelled: true };

/** Leases a round holds; released once each unless handed over to a sent turn. */
export class LeaseSet {
  private leases = new Map<string, { vaultId: string; leaseId: string }>();
  constructor(private readonly commands: MaskingCommands) {}
  add(r: { vaultId: string; leaseId: string }): void {
    if (r.leaseId) this.leases.set(`${r.vaultId}/${r.leaseId}`, { vaultId: r.vaultId, leaseId: r.leaseId });
  }
  /** The turn consumes the lease of its result: it is no longer ours to release. */
  handOver(r: { vaultId: string; leaseId: string }): void {
    this.leases.delete(`${r.vaultId}/${r.leaseId}`);
  }
  releaseAll(): void {
    const all = [...this.leases.values()];
    this.leases.clear();
    for (const l of all) this.commands.releaseLease(l.vaultId, l.leaseId).catch(() => undefined);
  }
  get size(): number {
    return this.leases.size;
  }
}

export interface RoundInput {
  text: string;
  documents: HeldDocument[];
  attachments: number;
  promote?: Promotion[];
  onProgress?: (p: { done: number; total: number }) => void;
}

/** Runs one round. `isCurrent` answers false once a newer round or draft took over. */
export async function maskRound(commands: MaskingCommands, extraction: ExtractionQueue, leases: LeaseSet, input: RoundInput, isCurrent: () => boolean): Promise<RoundOutcome> {
  const first = await commands.maskText(input.text, { unmaskedAttachments: input.attachments, promote: input.promote });
  leases.add(first);
  if (!isCurrent()) return { cancelled: true };
  const vaultId = first.vaultId;

  const candidates = input.documents.filter((d) => !d.early);
  let unmasked = input.documents.length - candidates.length;
  const maskable = candidates.filter((d) => isMaskableDocument(d.file));
  unmasked += candidates.length - maskable.length;
  // Extraction of every maskable file starts at once; masking goes one file after the other.
  const texts = maskable.map((d) => extraction.text(d.file).then((t) => ({ ok: true as const, t }), () => ({ ok: false as const })));
  const replaced = new Map<string, File>();
  const documents: MaskedDocument[] = [];
  let done = 0;
  input.onProgress?.({ done, total: maskable.length });
  for (let i = 0; i < maskable.length; i++) {
    const extracted = await texts[i];
    if (!isCurrent()) return { cancelled: true };
    let ok = false;
    if (extracted.ok) {
      try {
        const r = await commands.maskExtracted(extracted.t, { vaultId });
        leases.add(r);
        if (!isCurrent()) return { cancelled: true };
        replaced.set(maskable[i].id, new File([r.text], maskedName(maskable[i].file.name), { type: 'text/plain' }));
        documents.push({ name: maskable[i].file.name, maskedName: maskedName(maskable[i].file.name), replaced: r.masked.length });
        ok = true;
      } catch {
        ok = false;
      }
    }
    if (!isCurrent()) return { cancelled: true };
    if (!ok) unmasked++;
    input.onProgress?.({ done: ++done, total: maskable.length });
  }

  let result = first;
  if (replaced.size > 0) {
    result = await commands.maskText(input.text, { vaultId, unmaskedAttachments: unmasked, promote: input.promote });
    leases.add(result);
    if (!isCurrent()) return { cancelled: true };
  }
  return { result, replaced, masked: replaced.size, unmasked, documents };
}

/** Whether the review panel can be skipped: clean, nothing masked, uncertain or left unmasked. */
export function sendsWithoutReview(r: RoundResult): boolean {
  return r.result.clean && r.result.masked.length === 0 && r.result.candidates.length === 0 && r.unmasked === 0 && r.masked === 0;
}
