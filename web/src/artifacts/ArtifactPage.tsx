// The artifact page: one artifact with its header, its toolbar (print and
// save for text kinds, download for files) and its surface by kind.
import { lazy, Suspense, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useRouter } from '@tanstack/react-router';
import { ArrowLeft, Download, FileText, History, MoreHorizontal, Printer, Save, Users } from 'lucide-react';
import { Button } from '../kit/Button';
import { ConfirmDialog } from '../kit/Dialog';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '../kit/DropdownMenu';
import { Spinner } from '../kit/Spinner';
import { Badge } from '../kit/Badge';
import { Hint } from '../kit/Tooltip';
import { isDesktopShell } from '../ipc/core';
import { dismissToast, toast } from '../lib/toast';
import { log } from '../lib/log';
import { useTitle } from '../views/useTitle';
import { useStore } from '../lib/store';
import { session } from '../session/session';
import { actionTexts, artifactActions, runArtifactAction, type ArtifactAction } from './moreActions';
import { downloadArtifact, saveBytesFile, saveTextFile } from '../uploads/saves';
import { ArtifactFrame } from './ArtifactFrame';
import { ArtifactBody } from './ArtifactBody';
import { ViewFrame } from './ViewFrame';
import { VersionsPanel } from './VersionsPanel';
import type { ViewTarget } from './viewData';
import { artifactQuery, displayTitle, hasState, kindOfFile, placeLabel, type ArtifactRecord } from './artifactFile';
import { KIND_BADGE, exportFilename, exportPdfName, htmlForSaving, type ArtifactKind } from './kinds';
import { pageThemeTokens } from './frameDocument';
import { printPageSize } from './pageSize';
import { artifactDocument, printArtifact, printDocument, printTitle, saveArtifactPdf } from './views';
import { DocumentPanel } from '../viewers/DocumentPanel';
import { fetchAllPages } from '../gateway/api';
import { readMembers, type OrgMember } from '../billing/members';
import { viewerKind } from '../viewers/kind';

const SharedStatePanel = lazy(() => import('../artifactList/ui/SharedStatePanel').then((m) => ({ default: m.SharedStatePanel })));
const ReportView = lazy(() => import('./ReportView'));
const PanelView = lazy(() => import('./PanelView'));

const TEXT_KINDS: ArtifactKind[] = ['html', 'svg', 'markdown', 'diagram', 'code'];

export function ArtifactPage({ fileId, versions = false, back }: { fileId: string; versions?: boolean; back?: { label: string; to: string } }) {
  const query = useQuery(artifactQuery(fileId));
  const title = query.data ? displayTitle(query.data.file) : 'Artifact';
  useTitle(title);
  const router = useRouter();
  const [versionsOpen, setVersionsOpen] = useState(versions);
  const [stateOpen, setStateOpen] = useState(false);
  const memberId = useStore(session, (s) => s.member?.id ?? null);
  const orgId = useStore(session, (s) => s.activeOrgId);
  // People are named by the organisation's member list, read once the panel opens.
  const people = useQuery({
    queryKey: ['orgs', orgId, 'members', 'human', 'all'],
    queryFn: () => fetchAllPages<OrgMember>((cursor) => readMembers(orgId!, 'human', '', cursor), { label: 'shared state people' }),
    enabled: stateOpen && !!orgId,
    staleTime: 300_000,
  });

  if (query.isPending) {
    return <div data-slot="artifact-page" className="flex h-full items-center justify-center gap-2 text-text-secondary"><Spinner />Loading artifact…</div>;
  }
  if (query.isError) {
    return (
      <div data-slot="artifact-page" role="alert" className="flex h-full flex-col items-center justify-center gap-3 p-8 text-center">
        <p>This artifact couldn't be opened.</p>
        <Button onClick={() => void query.refetch()}>Try again</Button>
      </div>
    );
  }
  const record = query.data;
  const names = Object.fromEntries((people.data ?? []).map((m) => [m.id, m.displayName?.trim() || m.name?.trim() || m.email || m.id]));
  const kind = kindOfFile(record.file.name, record.file.contentType);
  return (
    <section data-slot="artifact-page" className="flex h-full min-h-0 flex-col">
      <header className="flex items-center gap-2 border-b border-line px-4 py-2">
        <Hint label={back?.label ?? 'Back'}>
          <Button size="icon-sm" variant="ghost" aria-label={back?.label ?? 'Back'} onClick={() => (back ? void router.navigate({ to: back.to }) : router.history.back())}><ArrowLeft className="size-4" aria-hidden="true" /></Button>
        </Hint>
        <div className="min-w-0 flex-1">
          <h1 className="truncate text-[0.9375rem] font-semibold">{title}</h1>
          <p className="truncate text-[0.8125rem] text-text-tertiary" title={record.file.visibility === 'org' ? 'Anyone in your organization can open this.' : undefined}>
            {placeLabel(record)}{record.file.version && record.file.version > 1 ? ` · v${record.file.version}` : ''}
          </p>
        </div>
        {kind && <Badge>{KIND_BADGE[kind]}</Badge>}
        {hasState(record) && <Button variant="outline" size="sm" aria-pressed={stateOpen} onClick={() => setStateOpen(!stateOpen)}><Users className="size-4" aria-hidden="true" />Shared state</Button>}
        <Button variant="outline" size="sm" onClick={() => setVersionsOpen(true)}><History className="size-4" aria-hidden="true" />Versions</Button>
        <Toolbar record={record} kind={kind} title={title} />
        <MoreActions record={record} />
      </header>
      <div className="flex min-h-0 flex-1">
        <div className="min-h-0 min-w-0 flex-1 overflow-auto">
          <Surface record={record} kind={kind} title={title} />
        </div>
        {stateOpen && hasState(record) && (
          <Suspense fallback={<div className="flex w-96 items-center gap-2 border-l border-line p-4 text-text-secondary"><Spinner />Loading</div>}>
            <SharedStatePanel artifactId={record.file.id} title={title} authorId={record.authorHumanId ?? null} memberId={memberId} names={names} onClose={() => setStateOpen(false)} />
          </Suspense>
        )}
      </div>
      <VersionsPanel artifactId={record.file.id} open={versionsOpen} onOpenChange={setVersionsOpen} renderable={kind === 'html' || kind === 'svg'} />
    </section>
  );
}

function Surface({ record, kind, title }: { record: ArtifactRecord; kind: ArtifactKind | null; title: string }) {
  const content = record.content ?? null;
  if (content === null && viewerKind(record.file.name, record.file.contentType ?? '') !== 'none') {
    return <DocumentPanel doc={{ source: 'library', id: record.file.id, name: record.file.name, mimeType: record.file.contentType ?? undefined }} />;
  }
  if (kind === null || content === null) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 text-text-secondary">
        <FileText className="size-6" aria-hidden="true" />
        <p>{record.file.name}</p>
      </div>
    );
  }
  if (kind === 'html') return <ArtifactFrame content={content} title={`${title} preview`} fill />;
  if (kind === 'svg') return <ArtifactFrame content={`<div style="display:flex;justify-content:center;padding:24px">${content}</div>`} title={`${title} preview`} fill />;
  if (kind === 'app') return <div className="h-full p-3"><ViewFrame source={content} title={title} target={viewTargetOf(record)} fill /></div>;
  if (kind === 'view-spec') {
    return (
      <Suspense fallback={<div className="flex items-center gap-2 p-6 text-text-secondary"><Spinner />Building panel…</div>}>
        <div className="mx-auto max-w-3xl p-3"><PanelView source={content} title={title} target={viewTargetOf(record)} /></div>
      </Suspense>
    );
  }
  if (kind === 'report') {
    return (
      <Suspense fallback={<div className="flex items-center gap-2 p-6 text-text-secondary"><Spinner />Loading report…</div>}>
        <ReportView source={content} target={viewTargetOf(record)} spaceId={record.container?.spaceId ?? record.container?.producedInSpaceId ?? null} />
      </Suspense>
    );
  }
  return <ArtifactBody kind={kind} content={content} name={record.file.name} />;
}

/** A saved view runs against its artifact; its conversation is the owning one, else the artifact's own. */
function viewTargetOf(record: ArtifactRecord): ViewTarget {
  const root = record.file.rootFileId ?? record.file.id;
  return {
    conversationId: record.container?.conversationId ?? `artifact:${root}`,
    viewId: record.file.originRef ?? root,
    artifactId: record.file.id,
    inChannel: record.container?.type === 'space',
  };
}

function Toolbar({ record, kind, title }: { record: ArtifactRecord; kind: ArtifactKind | null; title: string }) {
  const [busy, setBusy] = useState<null | 'pdf' | 'print'>(null);
  const content = record.content ?? '';
  const desktop = isDesktopShell();
  if (kind === null || record.content == null) {
    const download = async () => {
      try {
        const bytes = await downloadArtifact(record.file.id);
        await saveBytesFile(record.file.name, bytes);
      } catch (e) {
        log.warn('[artifact] download failed', e);
        toast('error', 'This file couldn’t be downloaded. Try again.');
      }
    };
    return <Button variant="outline" size="sm" onClick={() => void download()}><Download className="size-4" aria-hidden="true" />Download</Button>;
  }
  if (!TEXT_KINDS.includes(kind)) return null;
  const named = { title, id: record.file.id, kind, lang: kind === 'code' ? record.file.name.split('.').pop() : undefined };

  const printable = async () => {
    const frame = await artifactDocument(kind === 'html' || kind === 'svg' ? content : `<pre style="white-space:pre-wrap;font-family:var(--font-mono)">${escape(content)}</pre>`, pageThemeTokens());
    return printDocument(frame);
  };
  const page = () => printPageSize(content, navigator.language || 'en-US');
  const print = async () => {
    setBusy('print');
    try {
      await printArtifact(await printable(), printTitle(title), page());
    } catch (e) {
      log.warn('[artifact] print failed', e);
      toast('error', 'This couldn\'t be sent to print. Try again.');
    } finally {
      setBusy(null);
    }
  };
  const savePdf = async () => {
    setBusy('pdf');
    const id = toast('loading', 'Saving PDF');
    try {
      const saved = await saveArtifactPdf(await printable(), exportPdfName(named), printTitle(title), page());
      dismissToast(id);
      if (saved) toast('success', 'PDF saved');
    } catch (e) {
      log.warn('[artifact] pdf save failed', e);
      dismissToast(id);
      toast('error', 'This PDF couldn\'t be saved. Try again.');
    } finally {
      setBusy(null);
    }
  };
  const saveFile = async () => {
    try {
      await saveTextFile(exportFilename(named), kind === 'html' ? htmlForSaving(content, title) : content);
    } catch (e) {
      log.warn('[artifact] save failed', e);
      toast('error', 'This file couldn’t be saved. Try again.');
    }
  };
  return (
    <div data-slot="artifact-toolbar" className="flex items-center gap-1">
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button variant="outline" size="sm" disabled={busy !== null}>{busy ? <Spinner /> : <Save className="size-4" aria-hidden="true" />}Save</Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end">
          {desktop && <DropdownMenuItem onSelect={() => void print()}><Printer aria-hidden="true" />Print…</DropdownMenuItem>}
          {desktop && <DropdownMenuItem onSelect={() => void savePdf()}><FileText aria-hidden="true" />Save as PDF</DropdownMenuItem>}
          <DropdownMenuItem onSelect={() => void saveFile()}><Download aria-hidden="true" />Save as {exportFilename(named).split('.').pop()?.toUpperCase()} file</DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
    </div>
  );
}

function MoreActions({ record }: { record: ArtifactRecord }) {
  const me = useStore(session, (s) => s.member?.id ?? null);
  const router = useRouter();
  const queryClient = useQueryClient();
  const [asking, setAsking] = useState<ArtifactAction | null>(null);
  const [busy, setBusy] = useState(false);
  const actions = artifactActions(record, me);
  if (actions.length === 0) return null;
  const spaceName = record.container?.producedInSpaceName ?? record.container?.spaceName ?? null;
  const texts = asking ? actionTexts(asking, '', spaceName) : null;
  const run = async () => {
    if (!asking || !texts) return;
    setBusy(true);
    try {
      await runArtifactAction(asking, record);
      await queryClient.invalidateQueries({ queryKey: ['artifacts'] });
      if (texts.done) toast('success', texts.done);
      if (asking === 'delete') void router.navigate({ to: '/artifacts' });
    } catch (e) {
      log.warn('[artifact] an action failed', e);
      toast('error', texts.failed);
    } finally {
      setBusy(false);
      setAsking(null);
    }
  };
  return (
    <>
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button size="icon-sm" variant="ghost" aria-label="More actions"><MoreHorizontal className="size-4" aria-hidden="true" /></Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end">
          {actions.map((a) => <DropdownMenuItem key={a} onSelect={() => setAsking(a)}>{actionTexts(a, '', spaceName).item}</DropdownMenuItem>)}
        </DropdownMenuContent>
      </DropdownMenu>
      {texts && (
        <ConfirmDialog open onOpenChange={(open) => { if (!open && !busy) setAsking(null); }} title={texts.title} description={texts.text}
          confirmLabel={texts.confirm} destructive={texts.destructive} busy={busy} onConfirm={() => void run()} />
      )}
    </>
  );
}

function escape(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}
