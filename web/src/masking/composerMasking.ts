// The composer's send with masking: the round, the review, promotions, the
// send itself, and giving back (leases released, originals restored) when
// the masked message does not go after all.
import { createStore, type Store } from '../lib/store';
import type { AttachmentSession, ServerAttachment } from '../uploads/attachments';
import { coreMasking, type CandidateNote, type MaskResult, type MaskingCommands, type Promotion } from './commands';
import { ExtractionQueue } from './extraction';
import { LeaseSet, maskRound, sendsWithoutReview, type HeldDocument, type MaskedDocument } from './round';
import { invokeBinary } from '../ipc/binary';

let pageExtraction: ExtractionQueue | null = null;
export function extractionQueue(): ExtractionQueue {
  pageExtraction ??= new ExtractionQueue(async (file) => invokeBinary<string>('extract_document', await file.arrayBuffer()));
  return pageExtraction;
}

export interface Review {
  result: MaskResult;
  maskedDocuments: number;
  documents?: MaskedDocument[];
  unmaskedFiles: number;
  promote: Promotion[];
  text: string;
}

export interface Outgoing {
  wireText: string;
  maskingReceipt?: unknown;
  vaultId?: string;
  attachments: ServerAttachment[];
}

export type Prepared =
  | { kind: 'send'; outgoing: Outgoing }
  | { kind: 'review' }
  | { kind: 'cancelled' }
  | { kind: 'failed'; title: string; detail: string };

const MASK_FAILED = 'Masking didn’t finish, so nothing left this machine. Your message is still here — try again, or send it without masking.';

function messageOf(e: unknown): string {
  if (typeof e === 'string' && e.trim()) return e;
  if (e instanceof Error && e.message) return e.message;
  if (typeof e === 'object' && e !== null && typeof (e as { message?: unknown }).message === 'string') return (e as { message: string }).message;
  return MASK_FAILED;
}

export class ComposerMasking {
  readonly review: Store<{ review: Review | null; progress: { done: number; total: number } | null }> = createStore({ review: null as Review | null, progress: null as { done: number; total: number } | null });
  private seq = 0;
  private leases: LeaseSet;

  constructor(private readonly session: AttachmentSession, private readonly commands: MaskingCommands = coreMasking, private readonly extraction: ExtractionQueue = extractionQueue()) {
    this.leases = new LeaseSet(commands);
  }

  /** Starts extracting a maskable file as soon as it is attached, so its text is ready at send. */
  prefetch(file: File): void {
    this.extraction.text(file).catch(() => undefined);
  }

  /** Masks the text and the held documents; answers whether to send now, review first, or stop. */
  async prepare(text: string): Promise<Prepared> {
    this.giveBack();
    const mine = ++this.seq;
    const isCurrent = () => mine === this.seq;
    const documents: HeldDocument[] = this.session.files.map((f) => {
      const held = this.session.heldFile(f.id);
      return held ? { id: f.id, file: held, early: this.session.isEarly(f.id) } : { id: f.id, file: new File([], f.filename), early: true };
    });
    try {
      const out = await maskRound(this.commands, this.extraction, this.leases, {
        text, documents, attachments: documents.length, onProgress: (p) => isCurrent() && this.review.set({ progress: p }),
      }, isCurrent);
      if (!isCurrent() || out.cancelled) return { kind: 'cancelled' };
      this.review.set({ progress: null });
      for (const [id, file] of out.replaced) this.session.replaceHeld(id, file);
      const review: Review = { result: out.result, maskedDocuments: out.masked, documents: out.documents, unmaskedFiles: out.unmasked, promote: [], text };
      if (sendsWithoutReview(out)) return this.finish(review);
      this.review.set({ review });
      return { kind: 'review' };
    } catch (e) {
      if (!isCurrent()) return { kind: 'cancelled' };
      this.giveBack();
      return { kind: 'failed', title: 'Your message wasn’t sent.', detail: messageOf(e) };
    }
  }

  /** Masks the text again with one more candidate replaced, into the same vault. */
  async promote(candidate: CandidateNote): Promise<void> {
    const r = this.review.get().review;
    if (!r) return;
    const mine = this.seq;
    const promote = [...r.promote, { start: candidate.start, end: candidate.end, kind: candidate.kind ?? 'person' }];
    const result = await this.commands.maskText(r.text, { vaultId: r.result.vaultId, promote, unmaskedAttachments: r.unmaskedFiles });
    this.leases.add(result);
    if (mine !== this.seq) return;
    this.review.set({ review: { ...r, result, promote } });
  }

  /** The reviewed message goes: its files upload (masked ones as their text). */
  async sendReviewed(): Promise<Prepared> {
    const r = this.review.get().review;
    if (!r) return { kind: 'cancelled' };
    return this.finish(r);
  }

  private async finish(r: Review): Promise<Prepared> {
    const mine = this.seq;
    const uploaded = await this.session.uploadHeld();
    if (mine !== this.seq) return { kind: 'cancelled' };
    if (uploaded.failed > 0) {
      return { kind: 'failed', title: 'Some files didn’t upload.', detail: 'Remove them or try again — nothing was sent.' };
    }
    this.leases.handOver(r.result);
    this.leases.releaseAll();
    this.review.set({ review: null, progress: null });
    return { kind: 'send', outgoing: { wireText: r.result.text, maskingReceipt: r.result.receipt, vaultId: r.result.vaultId, attachments: uploaded.metadata } };
  }

  /** The masked message does not go (review closed, draft changed, composer left, send failed). */
  giveBack(): void {
    this.seq++;
    this.leases.releaseAll();
    this.session.restoreMaskedFiles();
    this.review.set({ review: null, progress: null });
  }
}

/** A send without masking: the files upload (or finished early) and the text goes as it is. */
export async function prepareUnmasked(session: AttachmentSession, text: string): Promise<Prepared> {
  const uploaded = await session.uploadHeld();
  if (uploaded.failed > 0) return { kind: 'failed', title: 'Some files didn’t upload.', detail: 'Remove them or try again — nothing was sent.' };
  return { kind: 'send', outgoing: { wireText: text, attachments: uploaded.metadata } };
}
