// Document sets in a composer: the chips of the sets a message refers to,
// and the offer to make a set from a drop too big for the tray.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useQuery } from '@tanstack/react-query';
import { FolderOpen, Loader2, TriangleAlert, X } from 'lucide-react';
import { Button } from '../kit/Button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from '../kit/Dialog';
import { Field } from '../kit/Field';
import { Input } from '../kit/Input';
import { cn } from '../kit/cn';
import { ApiServerError } from '../gateway/errors';
import { useStore } from '../lib/store';
import { toast } from '../lib/toast';
import { fetchSet, setKey } from '../myfiles/data';
import { setStatus, uploadRunning } from '../myfiles/model';
import { setUploadQueue } from './setUploads';
import { MAX_FILES } from './composer';
import {
  attachSet, clearSets, composerSets, detachSet, offersSet, planSet, setName, setSendRefusal, setsForTurn, SET_DEFAULT_NAME, SET_NAME_MAX,
  type DroppedFile, type SetRef,
} from './composerSets';

export const MASKED_FOLDER_WARNING = `Your organization masks documents, so large folders attach as up to ${MAX_FILES} masked files.`;

interface Offer {
  dropped: DroppedFile[];
  folder: boolean;
  /** How many files the tray still takes, for "Attach the first {max} instead". */
  room: number;
}

export interface ComposerSets {
  chips: ReactNode;
  dialog: ReactNode;
  count: number;
  /** Routes a drop or paste: to the set offer, or (answering false) to the tray. */
  offer(dropped: DroppedFile[], folder: boolean): boolean;
  /** Why the message can't go yet, or null. */
  refusal(toSpace: boolean): string | null;
  forTurn(): Array<{ kind: string; collectionId: string }> | undefined;
  clear(): void;
}

export function useComposerSets(key: string, opts: { attached: () => number; masks: boolean; conversationId?: string; attach: (files: File[]) => void }): ComposerSets {
  const sets = useStore(composerSets(key), (s) => s.sets);
  const uploads = useStore(setUploadQueue.store, (s) => s.sets);
  const [offer, setOffer] = useState<Offer | null>(null);
  const [name, setNameField] = useState(SET_DEFAULT_NAME);
  const [making, setMaking] = useState(false);
  useEffect(() => void setUploadQueue.hydrate(), []);

  const running = (id: string) => uploadRunning(uploads.find((u) => u.setId === id));

  const route = (dropped: DroppedFile[], folder: boolean): boolean => {
    const attached = opts.attached();
    if (!offersSet(attached, dropped.length, folder)) return false;
    if (opts.masks) {
      // Masked organisations get no sets: the files attach (and are masked) under the tray's limits.
      toast('warning', MASKED_FOLDER_WARNING);
      opts.attach(dropped.map((d) => d.file));
      return true;
    }
    setNameField(SET_DEFAULT_NAME);
    setOffer({ dropped, folder, room: Math.max(0, MAX_FILES - attached) });
    return true;
  };

  const plan = offer ? planSet(offer.dropped) : null;
  const make = async () => {
    if (!offer || !plan) return;
    setMaking(true);
    try {
      const made = await setUploadQueue.startFromDrop({
        name: setName(name), scope: { type: 'personal' }, conversationId: opts.conversationId,
        files: plan.files.map((d) => ({ relativePath: d.relativePath, file: d.file })),
      });
      const attached = attachSet(key, { collectionId: made.setId, name: made.name, scope: made.scope });
      if (!attached.ok) toast('warning', attached.reason);
      setOffer(null);
    } catch {
      toast('error', 'The set couldn’t be made. Try again.');
    } finally {
      setMaking(false);
    }
  };
  const attachFirst = () => {
    if (!offer) return;
    opts.attach(offer.dropped.slice(0, offer.room).map((d) => d.file));
    setOffer(null);
  };

  const dialog = (
    <Dialog open={offer !== null} onOpenChange={(open) => !open && !making && setOffer(null)}>
      <DialogContent data-slot="make-set-offer">
        <DialogTitle>Make a document set</DialogTitle>
        <DialogDescription>
          {offer?.folder ? 'Upload the folder as a set your agents can review together, and refer to it in this message.' : `That is more than ${MAX_FILES} files. Upload them as a set your agents can review together, and refer to it in this message.`}
        </DialogDescription>
        <Field label="Set name" className="mt-4">
          <Input value={name} maxLength={SET_NAME_MAX} onChange={(e) => setNameField(e.target.value)} disabled={making} />
        </Field>
        <p className="mt-3 text-[0.8125rem] text-text-secondary">{plan ? (plan.files.length === 1 ? '1 file' : `${plan.files.length.toLocaleString('en-US')} files`) : null}</p>
        {plan?.leftOut && <p data-slot="make-set-left-out" className="mt-1 text-[0.8125rem] text-warning">{plan.leftOut}</p>}
        <DialogFooter>
          <Button variant="ghost" disabled={making} onClick={() => setOffer(null)}>Cancel</Button>
          {offer && !offer.folder && offer.room > 0 && <Button variant="secondary" disabled={making} onClick={attachFirst}>Attach the first {offer.room} instead</Button>}
          <Button disabled={making || !plan || plan.files.length === 0} onClick={() => void make()}>{making && <Loader2 className="size-4 animate-spin" aria-hidden="true" />}Make set</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );

  const chips = sets.length > 0 ? (
    <div data-slot="composer-sets" className="flex flex-wrap gap-1.5 px-3 pt-2">
      {sets.map((s) => <SetChip key={s.collectionId} set={s} composerKey={key} upload={uploads.find((u) => u.setId === s.collectionId) ?? null} />)}
    </div>
  ) : null;

  return {
    chips,
    dialog,
    count: sets.length,
    offer: route,
    refusal: (toSpace) => setSendRefusal(composerSets(key).get().sets, running, toSpace),
    forTurn: () => {
      const now = composerSets(key).get().sets;
      return now.length ? setsForTurn(now) : undefined;
    },
    clear: () => clearSets(key),
  };
}

function SetChip({ set, composerKey, upload }: { set: SetRef; composerKey: string; upload: Parameters<typeof setStatus>[1] }) {
  const live = uploadRunning(upload);
  const read = useQuery({
    queryKey: setKey(set.collectionId),
    queryFn: () => fetchSet(set.collectionId),
    enabled: !live,
    staleTime: 5_000,
    retry: false,
    refetchInterval: (q) => (q.state.data?.progress === 'processing' ? 5_000 : false),
  });
  const removed = useRef(false);
  const gone = read.error instanceof ApiServerError && (read.error.status === 404 || read.error.status === 403);
  useEffect(() => {
    if (!gone || removed.current) return;
    removed.current = true;
    detachSet(composerKey, set.collectionId);
    toast('warning', `${set.name} is no longer available, so it was taken off your message.`);
  }, [gone, composerKey, set]);
  const status = setStatus({ counts: read.data?.counts ?? null, progress: read.data?.progress ?? null }, upload);
  const Icon = status.tone === 'busy' ? Loader2 : status.tone === 'problem' ? TriangleAlert : FolderOpen;
  return (
    <div data-slot="set-chip" role="group" aria-label={`Document set ${set.name}`}
      className="flex max-w-72 items-center gap-2 rounded-[var(--wendral-radius)] border border-line bg-deep py-1 pl-2 pr-1 text-[0.8125rem]">
      <Icon className={cn('size-4 shrink-0', status.tone === 'busy' && 'animate-spin text-text-secondary', status.tone === 'problem' ? 'text-warning' : 'text-text-secondary')} aria-hidden="true" />
      <span className="min-w-0">
        <span className="block truncate font-medium">{set.name}</span>
        {status.text && <span data-slot="set-chip-status" className="block truncate text-[0.75rem] text-text-tertiary">{status.text}</span>}
      </span>
      <Button size="icon-xs" variant="ghost" aria-label={`Remove ${set.name}`} onClick={() => detachSet(composerKey, set.collectionId)}>
        <X className="size-3.5" aria-hidden="true" />
      </Button>
    </div>
  );
}
