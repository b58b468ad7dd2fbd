// The chat composer: the message field with its "@" and "/" pickers, the
// addressed agent and target space chips, attachments, the model, effort and
// permission pickers, and send, queue and stop.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { ArrowUp, AtSign, Bot, Brain, ChevronDown, Eraser, Hash, ShieldCheck, Sparkles, Square } from 'lucide-react';
import { Button } from '../../kit/Button';
import { Chip } from '../../kit/Chip';
import { Kbd } from '../../kit/Kbd';
import { Textarea } from '../../kit/Input';
import { OptionList, optionId, type OptionListItem } from '../../kit/OptionList';
import { DropdownMenu, DropdownMenuCheckItem, DropdownMenuContent, DropdownMenuLabel, DropdownMenuTrigger } from '../../kit/DropdownMenu';
import { Hint } from '../../kit/Tooltip';
import { useQuery } from '@tanstack/react-query';
import { toast } from '../../lib/toast';
import { useStore } from '../../lib/store';
import { agentName, spaceLabel, useAgentsDirectory, useMemberSpaces } from '../../lib/directory';
import { session } from '../../session/session';
import { apiPath } from '../../gateway/api';
import { log } from '../../lib/log';
import {
  chatStore, clearActiveConversation, queueTurn, sendTurn, setModel, setPermission, setThinkingEnabled, setThinkingLevel, stopTurn, type ChatState,
} from '../store';
import { transport } from '../transport';
import type { Conversation } from '../types';
import { EFFORT_LABELS, MODEL_CATALOGUE, modelLabel, reasoningControl, type ModelCaps } from '../modelControl';
import { filterOptions, findTrigger, moveHighlight, removeTrigger, type PickerOption, type Trigger } from './composerPickers';
import { useChat } from './Messages';
import { loadMarkdownWhenIdle } from './markdownRenderer';
import { useComposerFiles } from '../../uploads/useComposerFiles';
import { useComposerSets } from '../../uploads/useComposerSets';
import { readDropped, type DroppedFile } from '../../uploads/composerSets';

// What of its conversation the composer reads: it is drawn again only when
// one of these changes, not with every frame of a streamed answer.
const COMPOSER_READS = ['id', 'turnState', 'replyTarget', 'serverConversationId', 'spaceId'] as const;
export type ComposerConversation = Pick<Conversation, (typeof COMPOSER_READS)[number]>;

export function placeholderOf(c: Pick<Conversation, 'turnState'>, replyName: string | null): string {
  if (c.turnState === 'streaming') return 'Add a follow-up — it sends when this reply finishes.';
  if (c.turnState === 'awaiting_confirm') return 'Answer the card above, or reply here — this sends now.';
  if (replyName) return `Message ${replyName} — @mention to switch, or remove the chip…`;
  return 'Ask anything, or press @ to mention Wendral or an agent.';
}

/** Grows the box to its text, or while it is empty to its placeholder, which a narrow column wraps. */
function fitToText(el: HTMLTextAreaElement) {
  // The placeholder does not count in scrollHeight: measure it as the text for a moment.
  // One read after all the writes: each read after a write lays the whole page out.
  const placeholder = el.value === '' && !!el.placeholder;
  el.style.height = 'auto';
  if (placeholder) el.value = el.placeholder;
  const height = el.scrollHeight;
  if (placeholder) el.value = '';
  el.style.height = `${Math.min(height, 240)}px`;
}

export const PERMISSIONS: Array<{ id: ChatState['permission']; label: string; hint: string; managersOnly?: boolean }> = [
  { id: 'default', label: 'Default permissions', hint: 'Standard guardrails — asks before each consequential action.' },
  { id: 'auto-review', label: 'Auto-review', hint: 'Runs reversible actions itself; still asks before sending or deleting.' },
  { id: 'full', label: 'Full access', hint: 'Acts freely without asking. Use when you fully trust the task.', managersOnly: true },
];

type Mention = { id: string; name: string };
type Space = { id: string; label: string };
interface Option extends PickerOption { act: () => void; icon?: React.ReactNode; hint?: string }

const WENDRAL: Mention = { id: 'wendral', name: 'Wendral' };

/** Why the model and permission pickers are off, when the message goes to an agent or a space. */
export function pickerLock(to: 'agent' | 'space' | null): { model: string; permission: string } | null {
  if (to === 'agent') return { model: 'Applies to @wendral replies. Agents use the model set on their page.', permission: 'Applies to @wendral replies. Agents follow their own autonomy level.' };
  if (to === 'space') return { model: 'Applies to this chat. Messages sent to a Space run on Auto.', permission: 'Applies to this chat. Messages sent to a Space use standard guardrails.' };
  return null;
}

function PickerButton({ label, icon, lock, slot, children }: { label: string; icon: React.ReactNode; lock: string | null; slot: string; children: React.ReactNode }) {
  const trigger = (
    <Button size="sm" variant="ghost" data-slot={slot} disabled={lock !== null} className="h-7 gap-1 px-2 text-[0.75rem]">
      {icon}<span>{label}</span><ChevronDown className="size-3" aria-hidden="true" />
    </Button>
  );
  if (lock !== null) {
    return (
      <Hint label={lock}>
        <span tabIndex={0} data-slot={`${slot}-locked`} aria-label={`${label}: ${lock}`} className="inline-flex rounded-[var(--wendral-radius)] outline-none focus-visible:ring-2 focus-visible:ring-accent/60">{trigger}</span>
      </Hint>
    );
  }
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>{trigger}</DropdownMenuTrigger>
      <DropdownMenuContent align="start" side="top" className="min-w-64">{children}</DropdownMenuContent>
    </DropdownMenu>
  );
}

function ModelPickersView({ lock }: { lock: ReturnType<typeof pickerLock> }) {
  const model = useChat((s) => s.selectedModelSlug);
  const level = useChat((s) => s.thinkingLevel);
  const thinking = useChat((s) => s.thinkingEnabled);
  const permission = useChat((s) => s.permission);
  const role = useStore(session, (s) => {
    const active = s.memberships.find((m) => m.id === s.activeOrgId);
    return typeof active?.role === 'string' ? active.role : null;
  });
  const manager = role === 'owner' || role === 'admin';
  const caps = useQuery<ModelCaps>({ queryKey: ['models', 'caps'], enabled: false }).data;
  const models = useMemo(() => {
    const listed = (Array.isArray(caps?.models) ? caps.models : [])
      .filter((m) => typeof m?.slug === 'string' && (m as { status?: unknown }).status !== 'retired')
      .map((m) => ({ slug: m.slug as string, label: modelLabel(m.slug as string, (m as { label?: unknown }).label) }));
    return listed.length > 0 ? listed : MODEL_CATALOGUE.map((m) => ({ slug: m.slug, label: modelLabel(m.slug) }));
  }, [caps]);
  const control = reasoningControl(model, caps);
  const on = control.alwaysOn || thinking;
  const effortLabel = !on ? 'Off' : level && control.levels.includes(level) ? EFFORT_LABELS[level] : 'Auto';
  const current = PERMISSIONS.find((p) => p.id === permission) ?? PERMISSIONS[0];
  return (
    <div data-slot="chat-model-pickers" className="flex min-w-0 flex-wrap items-center gap-0.5">
      <PickerButton slot="chat-model-picker" label={model ? modelLabel(model, models.find((m) => m.slug === model)?.label) : 'Auto'} icon={<Sparkles className="size-3.5" aria-hidden="true" />} lock={lock?.model ?? null}>
        <DropdownMenuLabel>Model</DropdownMenuLabel>
        <DropdownMenuCheckItem checked={model === null} onSelect={() => setModel(null)}>Auto</DropdownMenuCheckItem>
        {models.map((m) => <DropdownMenuCheckItem key={m.slug} checked={model === m.slug} onSelect={() => setModel(m.slug)}>{m.label}</DropdownMenuCheckItem>)}
      </PickerButton>
      {control.kind !== 'none' && (
        <PickerButton slot="chat-effort-picker" label={effortLabel} icon={<Brain className="size-3.5" aria-hidden="true" />} lock={lock?.model ?? null}>
          <DropdownMenuLabel>Reasoning effort</DropdownMenuLabel>
          <DropdownMenuCheckItem checked={on && (level === null || !control.levels.includes(level))} onSelect={() => { setThinkingEnabled(true); setThinkingLevel(null); }}>Auto</DropdownMenuCheckItem>
          {control.levels.map((l) => (
            <DropdownMenuCheckItem key={l} checked={on && level === l} onSelect={() => { setThinkingEnabled(true); setThinkingLevel(l); }}>{EFFORT_LABELS[l]}</DropdownMenuCheckItem>
          ))}
          {!control.alwaysOn && <DropdownMenuCheckItem checked={!on} onSelect={() => setThinkingEnabled(false)}>Off</DropdownMenuCheckItem>}
        </PickerButton>
      )}
      <PickerButton slot="chat-permission-picker" label={current.label} icon={<ShieldCheck className="size-3.5" aria-hidden="true" />} lock={lock?.permission ?? null}>
        {PERMISSIONS.map((p) => {
          const barred = p.managersOnly === true && !manager;
          return (
            <DropdownMenuCheckItem key={p.id} checked={permission === p.id} disabled={barred} onSelect={() => setPermission(p.id)} className="items-start">
              <span className="flex flex-col gap-0.5">
                <span>{p.label}</span>
                <span className="text-[0.75rem] text-text-tertiary">{barred ? 'Owner or admin only' : p.hint}</span>
              </span>
            </DropdownMenuCheckItem>
          );
        })}
      </PickerButton>
    </div>
  );
}

// The pickers read their own state: a turn starting or ending, which draws
// the composer again, leaves them as they are.
const ModelPickers = memo(ModelPickersView, (a, b) => a.lock?.model === b.lock?.model && a.lock?.permission === b.lock?.permission);

export const Composer = memo(function Composer({ c, seed }: { c: ComposerConversation; seed?: string }) {
  const [text, setText] = useState(seed ?? '');
  const [caret, setCaret] = useState((seed ?? '').length);
  const [mention, setMention] = useState<Mention | null>(null);
  const [space, setSpace] = useState<Space | null>(null);
  // The reply target's chip was removed: the next message goes to Wendral.
  const [toWendral, setToWendral] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const [dismissed, setDismissed] = useState<number | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const nextCaret = useRef<number | null>(null);
  const prewarmed = useRef(new Set<string>());
  const streaming = c.turnState === 'streaming';
  const awaiting = c.turnState === 'awaiting_confirm';

  const found = findTrigger(text, caret);
  const trigger: Trigger | null = found && found.start !== dismissed ? found : null;
  const replyAgent = !mention && !toWendral && c.replyTarget?.startsWith('agt_') ? c.replyTarget : null;
  const directory = useAgentsDirectory(trigger?.kind === '@' || replyAgent !== null);
  const spaces = useMemberSpaces(trigger?.kind === '/');
  const replyName = replyAgent ? agentName(directory.data?.find((a) => a.id === replyAgent)) : null;

  useEffect(() => {
    const on = (e: Event) => {
      const next = String((e as CustomEvent).detail ?? '');
      setText(next);
      nextCaret.current = next.length;
      area.current?.focus();
    };
    window.addEventListener('wendral:composer-seed', on);
    return () => window.removeEventListener('wendral:composer-seed', on);
  }, []);
  const placeholder = placeholderOf(c, mention && mention.id !== 'wendral' ? mention.name : replyName);
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    fitToText(el);
    if (nextCaret.current !== null) {
      el.setSelectionRange(nextCaret.current, nextCaret.current);
      setCaret(nextCaret.current);
      nextCaret.current = null;
    }
  }, [text, placeholder]);
  // A narrower column wraps the text (or the placeholder) onto more lines.
  useEffect(() => {
    const el = area.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    let width = el.clientWidth;
    const watch = new ResizeObserver(() => {
      if (el.clientWidth === width) return;
      width = el.clientWidth;
      fitToText(el);
    });
    watch.observe(el);
    return () => watch.disconnect();
  }, []);

  const takeTrigger = (t: Trigger) => {
    const left = removeTrigger(text, t);
    setText(left.text);
    nextCaret.current = left.caret;
    setHighlight(0);
  };
  const pickMention = (m: Mention) => {
    setMention(m);
    setToWendral(false);
    if (m.id !== 'wendral' && !prewarmed.current.has(m.id)) {
      prewarmed.current.add(m.id);
      transport().post(apiPath('agents', m.id, 'prewarm'), {}).catch((e) => log.debug('agent prewarm failed', e));
    }
  };

  const options: Option[] = [];
  let status: string | undefined;
  if (trigger?.kind === '@') {
    const all: Option[] = [{ key: 'wendral', label: 'Wendral', also: ['wendral'], icon: <AtSign aria-hidden="true" />, act: () => pickMention(WENDRAL) }];
    for (const a of directory.data ?? []) {
      const name = agentName(a);
      all.push({ key: a.id, label: name, also: [a.name ?? '', a.slug ?? ''], icon: <Bot aria-hidden="true" />, act: () => pickMention({ id: a.id, name }) });
    }
    options.push(...filterOptions(all, trigger.query));
    if (directory.isPending && directory.fetchStatus !== 'idle') status = 'Loading agents…';
    else if (directory.isError) status = 'Agents couldn’t be loaded';
    else if (options.length === 0) status = 'No matching agents';
  } else if (trigger?.kind === '/') {
    const all: Option[] = [{
      key: 'clear', label: 'Clear chat', icon: <Eraser aria-hidden="true" />,
      act: () => { clearActiveConversation(); setText(''); setMention(null); setSpace(null); },
    }];
    for (const s of spaces.data ?? []) {
      const label = spaceLabel(s);
      all.push({ key: `space-${s.id}`, label, group: 'Spaces', icon: <Hash aria-hidden="true" />, act: () => setSpace({ id: s.id, label }) });
    }
    options.push(...filterOptions(all, trigger.query));
    if (spaces.isPending && spaces.fetchStatus !== 'idle' && options.length === 0) status = 'Loading…';
  }
  const open = trigger !== null && (options.length > 0 || status !== undefined);
  const shown = options.length === 0 ? 0 : Math.min(highlight, options.length - 1);
  const pick = (i: number) => {
    const o = options[i];
    if (!o || !trigger) return;
    takeTrigger(trigger);
    o.act();
  };

  const files = useComposerFiles(c.id, c.serverConversationId);
  const sets = useComposerSets(c.id, { attached: files.attachedCount, masks: files.masks, conversationId: c.serverConversationId, attach: files.addFiles });
  // A drop or paste goes to the set offer when it is a folder or too many files for the tray.
  const take = (dropped: DroppedFile[], folder: boolean) => {
    if (!sets.offer(dropped, folder)) files.addFiles(dropped.map((d) => d.file));
  };
  const sendable = text.trim() !== '' && !files.uploading;
  const mentionIds = mention ? [mention.id] : toWendral ? ['wendral'] : [];
  const clearAddress = () => {
    setMention(null);
    setSpace(null);
    setToWendral(false);
  };
  const send = () => {
    if (!sendable) return;
    const refusal = sets.refusal(!!(space || c.spaceId));
    if (refusal) {
      toast('warning', refusal);
      return;
    }
    const collections = sets.forTurn();
    if (files.handlesSend) {
      // Attachments upload (and the text and files are masked when the organisation requires it) before the turn goes.
      const sent = text;
      const to = { mentions: mentionIds, spaceId: space?.id, spaceLabel: space?.label };
      void files.send(sent, (o) => {
        const input = { wireText: o.wireText, maskingReceipt: o.maskingReceipt, attachments: o.attachments, collections };
        if (chatStore.get().conversations[c.id]?.turnState === 'streaming') {
          if (!queueTurn({ text: sent, ...to, ...input }, c.id)) {
            toast('warning', 'Five messages are queued already. Wait for this reply to finish.');
            return false;
          }
        } else if (sendTurn(sent, to.mentions, { conversationId: c.id, spaceId: to.spaceId, ...input }) === null) return false;
        setText((now) => (now === sent ? '' : now));
        clearAddress();
        sets.clear();
        return true;
      });
      return;
    }
    if (streaming) {
      if (!queueTurn({ text, mentions: mentionIds, spaceId: space?.id, spaceLabel: space?.label, collections }, c.id)) {
        toast('warning', 'Five messages are queued already. Wait for this reply to finish.');
        return;
      }
    } else if (sendTurn(text, mentionIds, { conversationId: c.id, spaceId: space?.id, collections }) === null) {
      return;
    }
    setText('');
    clearAddress();
    sets.clear();
  };
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    const plain = !e.shiftKey && !e.metaKey && !e.ctrlKey && !e.altKey;
    if (open && (e.key === 'ArrowDown' || e.key === 'ArrowUp') && plain) {
      e.preventDefault();
      setHighlight(moveHighlight(shown, options.length, e.key === 'ArrowDown' ? 1 : -1));
      return;
    }
    if (open && e.key === 'Escape' && plain) {
      e.preventDefault();
      setDismissed(trigger!.start);
      return;
    }
    if (e.key === 'Enter' && !e.shiftKey && !e.metaKey && !e.ctrlKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      if (open && options.length > 0) pick(shown);
      else send();
    } else if (e.key === 'Escape' && plain && (streaming || awaiting)) {
      e.preventDefault();
      stopTurn(c.id);
    }
  };
  const showStop = (streaming || awaiting) && !(awaiting && sendable);
  const to: 'agent' | 'space' | null = (mention && mention.id !== 'wendral') || replyAgent ? 'agent' : space || c.spaceId ? 'space' : null;
  const listId = `composer-picker-${c.id}`;
  return (
    <>
    {files.panel}
    {sets.dialog}
    <div data-slot="chat-composer" className="relative rounded-[calc(var(--wendral-radius)*1.75)] border border-line bg-surface p-2 shadow-sm focus-within:border-accent/60"
      onDragOver={(e) => e.dataTransfer.types.includes('Files') && e.preventDefault()}
      onDrop={(e) => {
        if (e.dataTransfer.files.length === 0) return;
        e.preventDefault();
        // Entries must be taken while the event lasts; a drop the engine gives none for is plain files.
        const plain = Array.from(e.dataTransfer.files);
        const entries = Array.from(e.dataTransfer.items ?? []).filter((i) => i.kind === 'file').map((i) => i.webkitGetAsEntry?.() ?? null);
        if (entries.length === 0 || entries.some((x) => x === null)) return take(plain.map((f) => ({ relativePath: f.name, file: f })), false);
        void readDropped(entries as unknown as Parameters<typeof readDropped>[0]).then(({ files: dropped, folder }) => take(dropped, folder), () => take(plain.map((f) => ({ relativePath: f.name, file: f })), false));
      }}>
      {open && (
        <OptionList id={listId} label={trigger!.kind === '@' ? 'Mention' : 'Commands'} className="absolute inset-x-2 bottom-full mb-2"
          items={options as OptionListItem[]} highlight={shown} onPick={pick} status={status} />
      )}
      {files.tray}
      {sets.chips}
      {(mention || replyAgent || space) && (
        <div className="flex flex-wrap gap-1 px-1 pb-1">
          {mention && <Chip data-slot="chat-mention-chip" label={`@${mention.name}`} onRemove={() => setMention(null)} />}
          {!mention && replyAgent && <Chip data-slot="chat-mention-chip" label={`@${replyName}`} onRemove={() => setToWendral(true)} />}
          {space && <Chip data-slot="chat-space-chip" label={`#${space.label}`} onRemove={() => setSpace(null)} />}
        </div>
      )}
      <Textarea ref={area} rows={1} autoFocus value={text} aria-label="Message" placeholder={placeholder}
        aria-autocomplete="list" aria-controls={open ? listId : undefined}
        aria-activedescendant={open && options[shown] ? optionId(listId, options[shown].key) : undefined}
        onChange={(e) => {
          // A reply is coming: its markdown renderer loads while the member writes, not as the answer streams.
          if (e.target.value !== '') loadMarkdownWhenIdle();
          setText(e.target.value);
          setCaret(e.target.selectionStart ?? e.target.value.length);
          setHighlight(0);
          files.draftChanged();
          if (dismissed !== null && findTrigger(e.target.value, e.target.selectionStart ?? 0)?.start !== dismissed) setDismissed(null);
        }}
        onSelect={(e) => setCaret(e.currentTarget.selectionStart ?? 0)}
        onPaste={(e) => {
          const pasted = Array.from(e.clipboardData.files);
          if (pasted.length === 0) return;
          e.preventDefault();
          take(pasted.map((f) => ({ relativePath: f.name, file: f })), false);
        }}
        onKeyDown={onKeyDown}
        className="max-h-60 min-h-10 resize-none border-0 bg-transparent px-2 py-1.5 focus:border-0" />
      {/* Too narrow for one row, the hint goes under the pickers with the button beside it, and
          then breaks between its phrases: shrinking it would clip the hint. */}
      <div className="flex flex-wrap items-center gap-x-2 gap-y-1 px-1 pt-1">
        {files.button}
        <ModelPickers lock={pickerLock(to)} />
        <div className="ml-auto flex min-w-0 items-center gap-2">
          <span data-slot="chat-composer-hint" className="min-w-0 text-right text-[0.75rem] leading-5 text-text-tertiary">
            {showStop
              ? <span className="whitespace-nowrap">Stop the agent · <Kbd>Esc</Kbd></span>
              : <><span className="whitespace-nowrap"><Kbd>⏎</Kbd> to send ·</span> <span className="whitespace-nowrap"><Kbd>⇧⏎</Kbd> for new line</span></>}
          </span>
          {showStop && !sendable ? (
            <Button size="icon-sm" variant="secondary" aria-label="Stop" data-action="stop" onClick={() => stopTurn(c.id)}>
              <Square className="size-3.5 fill-current" aria-hidden="true" />
            </Button>
          ) : (
            <Button size="icon-sm" aria-label={streaming ? 'Queue message' : 'Send'} data-action="send" disabled={!sendable} onClick={send}>
              <ArrowUp className="size-4" aria-hidden="true" />
            </Button>
          )}
        </div>
      </div>
    </div>
    </>
  );
}, (a, b) => a.seed === b.seed && COMPOSER_READS.every((k) => a.c[k] === b.c[k]));
