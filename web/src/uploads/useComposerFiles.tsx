// Files in the chat composer: picking, dropping and pasting files, the
// attachment tray, and the send that masks first when the organisation
// requires it (with the review panel in between).
import { lazy, Suspense, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Paperclip } from 'lucide-react';
import { Button } from '../kit/Button';
import { Hint } from '../kit/Tooltip';
import { Spinner } from '../kit/Spinner';
import { api, apiPath } from '../gateway/api';
import { queryClient } from '../gateway/queryClient';
import { isDesktopShell } from '../ipc/core';
import { session as sessionStore } from '../session/session';
import { useStore } from '../lib/store';
import { toast } from '../lib/toast';
import { effectiveMode, maskingRequired, type OrgForMasking } from '../masking/mode';
import { ComposerMasking, prepareUnmasked, type Outgoing } from '../masking/composerMasking';
import { isMaskableDocument } from '../masking/commands';
import { rememberVault } from '../masking/restore';
import { AttachmentTray } from './AttachmentTray';
import { checkLimits, newAttachmentSession, pageDeletes, skippedWarning } from './composer';

// Loaded the first time a review opens.
const MaskReviewPanel = lazy(() => import('../masking/MaskReviewPanel').then((m) => ({ default: m.MaskReviewPanel })));

export interface ComposerFiles {
  /** The paperclip button and its hidden file field. */
  button: ReactNode;
  tray: ReactNode;
  /** The review panel (or the masking progress), shown above the composer. */
  panel: ReactNode;
  hasFiles: boolean;
  uploading: boolean;
  /** Whether the send needs this hook (files are attached, or the text must be masked). */
  handlesSend: boolean;
  addFiles(files: File[]): void;
  /** How many files the tray holds now. */
  attachedCount(): number;
  /** Whether the organisation masks what is sent. */
  masks: boolean;
  /** Sends through masking and uploads; `deliver` hands the outgoing turn to the store and answers whether it went. */
  send(text: string, deliver: (o: Outgoing) => boolean): Promise<boolean>;
  /** The draft changed: a pending review no longer matches it. */
  draftChanged(): void;
}

export function useComposerFiles(conversationId: string, serverConversationId?: string): ComposerFiles {
  const orgId = useStore(sessionStore, (s) => s.activeOrgId);
  const humanId = useStore(sessionStore, (s) => s.member?.id ?? null);
  const orgQuery = { queryKey: ['orgs', orgId], queryFn: () => api.api.get<OrgForMasking>(apiPath('orgs', orgId!)), staleTime: 60_000, retry: 1 };
  const org = useQuery({ ...orgQuery, enabled: !!orgId });
  const mode = orgId ? effectiveMode(orgId, org.data ?? null) : 'required';
  const known = !!orgId && (org.data !== undefined || org.isError);
  const modeRef = useRef<'off' | 'required' | null>(null);
  modeRef.current = known || mode === 'off' ? mode : null;

  const attachments = useMemo(() => newAttachmentSession(() => modeRef.current), []);
  const masking = useMemo(() => new ComposerMasking(attachments), [attachments]);
  const files = useStore(attachments.store, (s) => s.files);
  const review = useStore(masking.review, (s) => s.review);
  const progress = useStore(masking.review, (s) => s.progress);
  const [busy, setBusy] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const pending = useRef<((sent: boolean) => void) | null>(null);
  const deliverRef = useRef<((o: Outgoing) => boolean) | null>(null);

  attachments.setConversationId(serverConversationId ?? conversationId);
  attachments.setOwner(orgId && humanId ? { orgId, humanId } : null);
  const masks = maskingRequired(mode);

  useEffect(() => {
    if (orgId && humanId) void pageDeletes().flush({ orgId, humanId });
  }, [orgId, humanId]);
  useEffect(() => () => {
    masking.giveBack();
    attachments.retireSession();
  }, [masking, attachments]);

  const addFiles = (picked: File[]) => {
    const totals = { count: attachments.files.length, bytes: attachments.files.reduce((n, f) => n + f.sizeBytes, 0) };
    const { accepted, skipped } = checkLimits(picked, totals);
    const warning = skippedWarning(skipped);
    if (warning) toast('warning', warning);
    if (accepted.length === 0) return;
    attachments.addPlanned(accepted);
    if (masks) for (const f of accepted) if (isMaskableDocument(f)) masking.prefetch(f);
    attachments.scheduleUploads();
  };

  const deliver = (o: Outgoing) => {
    const ok = deliverRef.current?.(o) ?? false;
    if (ok) {
      if (o.vaultId) rememberVault([conversationId, serverConversationId], o.vaultId);
      attachments.releaseSent();
    }
    return ok;
  };

  const send = async (text: string, deliverTurn: (o: Outgoing) => boolean): Promise<boolean> => {
    deliverRef.current = deliverTurn;
    setBusy(true);
    try {
      // Decide on the organisation's own setting when it can be read now; else the last known mode, else masking.
      let loaded: OrgForMasking | null = org.data ?? null;
      if (!loaded && orgId) loaded = await queryClient.fetchQuery(orgQuery).catch(() => null);
      const masksNow = orgId ? maskingRequired(effectiveMode(orgId, loaded)) : maskingRequired('required');
      const prepared = masksNow ? await masking.prepare(text) : await prepareUnmasked(attachments, text);
      if (prepared.kind === 'failed') {
        toast('error', prepared.title, prepared.detail);
        return false;
      }
      if (prepared.kind === 'cancelled') return false;
      if (prepared.kind === 'review') return await new Promise<boolean>((resolve) => (pending.current = resolve));
      const ok = deliver(prepared.outgoing);
      if (!ok) masking.giveBack();
      return ok;
    } finally {
      setBusy(false);
    }
  };

  const settle = (sent: boolean) => {
    const p = pending.current;
    pending.current = null;
    p?.(sent);
  };

  const onReviewSend = async () => {
    setBusy(true);
    try {
      const prepared = await masking.sendReviewed();
      if (prepared.kind === 'failed') {
        toast('error', prepared.title, prepared.detail);
        return;
      }
      if (prepared.kind !== 'send') return settle(false);
      const ok = deliver(prepared.outgoing);
      if (!ok) masking.giveBack();
      settle(ok);
    } finally {
      setBusy(false);
    }
  };

  const back = () => {
    masking.giveBack();
    settle(false);
  };

  const uploading = files.some((f) => f.status === 'uploading') && !masks;
  const button = (
    <>
      <input ref={input} type="file" multiple hidden data-slot="composer-file-input" onChange={(e) => {
        addFiles(Array.from(e.target.files ?? []));
        e.target.value = '';
      }} />
      <Hint label="Attach files">
        <Button size="icon-sm" variant="ghost" aria-label="Attach files" onClick={() => input.current?.click()}><Paperclip aria-hidden="true" /></Button>
      </Hint>
    </>
  );
  const panel = review ? (
    <Suspense fallback={<div data-slot="mask-progress" className="mx-3 mb-2 flex items-center gap-2 text-[0.8125rem] text-text-secondary"><Spinner />Preparing the review…</div>}>
      <MaskReviewPanel result={review.result} sourceText={review.text} maskedDocuments={review.maskedDocuments} documents={review.documents} unmaskedFiles={review.unmaskedFiles}
        onSend={() => void onReviewSend()} onBack={back} onPromote={(c) => masking.promote(c)} />
    </Suspense>
  ) : progress && progress.total > 0 ? (
    <div data-slot="mask-progress" className="mx-3 mb-2 flex items-center gap-2 text-[0.8125rem] text-text-secondary"><Spinner />Masking documents… {progress.done}/{progress.total}</div>
  ) : busy && masks ? (
    <div data-slot="mask-progress" className="mx-3 mb-2 flex items-center gap-2 text-[0.8125rem] text-text-secondary"><Spinner />Masking…</div>
  ) : null;

  return {
    button,
    tray: <AttachmentTray session={attachments} />,
    panel,
    hasFiles: files.length > 0,
    uploading: uploading || busy,
    handlesSend: files.length > 0 || (masks && isDesktopShell()),
    addFiles,
    attachedCount: () => attachments.files.length,
    masks,
    send,
    draftChanged: () => {
      if (masking.review.get().review) back();
    },
  };
}
