// Organization: logo, name, URL and default time zone, each saved on its
// own; and, for the owner, the two-step deletion.
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from '@tanstack/react-router';
import { api, apiPath } from '../../gateway/api';
import { ApiServerError, GatewayError, isKindObject } from '../../gateway/errors';
import { queryClient } from '../../gateway/queryClient';
import { uploadFile } from '../../ipc/binary';
import { isDesktopShell, namesMissingPageApi } from '../../ipc/core';
import { Button } from '../../kit/Button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from '../../kit/Dialog';
import { Input } from '../../kit/Input';
import { Notice } from '../../kit/Notice';
import { Skeleton } from '../../kit/Skeleton';
import { toast } from '../../lib/toast';
import { signOut } from '../../session/auth';
import { isValidSlug } from '../../settings/rules';
import { CropDialog } from '../../settings/ui/CropDialog';
import { LoadFailed, SettingsGroup, SettingsPage, SettingsRow } from '../../settings/ui/Page';
import { orgKeys, useActiveOrgId, useOrgRecord, type OrgRecord } from '../org';

export const PRODUCT_ADDRESS = 'wendral.ai/';

export function logoFailure(error: unknown): string {
  if (!isDesktopShell() || namesMissingPageApi(error)) return 'Logo uploads require the desktop app. Open Wendral in the desktop app and try again.';
  const status = error instanceof GatewayError ? error.httpStatus : isKindObject(error) && error.kind === 'http' ? (error as { status?: number }).status : null;
  if (status === 403) return 'Only an owner can change the organization logo.';
  return 'Could not update the organization logo. Please try again.';
}

interface DeletePreview {
  confirmToken?: string;
  resourcesPreview?: { agents?: number; humans?: number; spaces?: number };
  warning?: string | null;
}

function DeleteDialog({ org, open, onOpenChange }: { org: OrgRecord; open: boolean; onOpenChange: (o: boolean) => void }) {
  const navigate = useNavigate();
  const [preview, setPreview] = useState<DeletePreview | null>(null);
  const [failed, setFailed] = useState(false);
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (!open) return;
    setPreview(null);
    setFailed(false);
    setTyped('');
    let live = true;
    // The first step runs on every opening: its token is never reused.
    api.api.deleteJson<DeletePreview>(apiPath('orgs', org.id)).then((p) => live && setPreview(p ?? {}), () => live && setFailed(true));
    return () => {
      live = false;
    };
  }, [open, org.id]);
  const token = preview?.confirmToken ?? null;
  const ready = token !== null && typed.trim() === org.slug && !busy;
  const confirm = async () => {
    if (!token) return;
    setBusy(true);
    try {
      await api.api.delete(`${apiPath('orgs', org.id)}?confirmToken=${encodeURIComponent(token)}`);
      onOpenChange(false);
      const next = await signOut();
      void navigate({ to: next.to, replace: true });
    } catch {
      toast('error', 'Could not delete this organization. Please try again.');
    } finally {
      setBusy(false);
    }
  };
  const r = preview?.resourcesPreview;
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent data-slot="delete-org" role="alertdialog">
        <DialogTitle>Delete this organization?</DialogTitle>
        <DialogDescription>{org.name} and everything in it will be scheduled for permanent deletion.</DialogDescription>
        <div className="mt-4 flex flex-col gap-3">
          {failed ? <Notice tone="error">Could not delete this organization. Please try again.</Notice> : !preview ? <Skeleton className="h-10" /> : (
            <p data-slot="delete-preview">{r?.humans ?? 0} members, {r?.agents ?? 0} agents and {r?.spaces ?? 0} spaces will be deleted.</p>
          )}
          {preview?.warning && <Notice tone="warning">{preview.warning}</Notice>}
          <label className="flex flex-col gap-1">
            <span className="text-[0.8125rem] text-text-secondary">Type this to confirm. <code className="font-mono text-text">{org.slug}</code></span>
            <Input placeholder="Paste or type it here" value={typed} onChange={(e) => setTyped(e.target.value)} aria-label="Type this to confirm." />
          </label>
        </div>
        <DialogFooter>
          <Button variant="ghost" onClick={() => onOpenChange(false)}>Cancel</Button>
          <Button variant="destructive" disabled={!ready} onClick={() => void confirm()}>{busy ? 'Deleting' : 'Delete organization'}</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function useSaver(org: OrgRecord) {
  return async (body: Record<string, unknown>, done: string, failure: (e: unknown) => string) => {
    try {
      const next = await api.api.patch<OrgRecord>(apiPath('orgs', org.id), body);
      queryClient.setQueryData(orgKeys.record(org.id), (old: OrgRecord | undefined) => ({ ...old, ...(next ?? {}) }));
      toast('success', done);
      return true;
    } catch (e) {
      toast('error', failure(e));
      return false;
    }
  };
}

function Fields({ org }: { org: OrgRecord }) {
  const save = useSaver(org);
  const [name, setName] = useState(org.name ?? '');
  const [slug, setSlug] = useState(org.slug ?? '');
  const [zone, setZone] = useState(String(org.settings?.timezone ?? ''));
  const [slugError, setSlugError] = useState<string | null>(null);
  const [picked, setPicked] = useState<File | null>(null);
  const [uploading, setUploading] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const file = useRef<HTMLInputElement | null>(null);
  const owner = org.callerRole === 'owner';

  const saveName = () => {
    const n = name.trim();
    if (n === '' || n === org.name) return setName(org.name ?? '');
    void save({ name: n }, 'Organization name saved.', () => 'Could not save the organization name. Please try again.');
  };
  const saveSlug = async () => {
    const s = slug.trim();
    if (s === org.slug) return setSlugError(null);
    if (!isValidSlug(s)) return setSlugError('Use 2–48 lowercase letters, numbers, or dashes.');
    setSlugError(null);
    const okay = await save({ slug: s }, 'Organization URL saved.', (e) => (e instanceof ApiServerError && e.status === 409 ? 'That URL is already taken.' : 'Could not save the organization URL. Please try again.'));
    if (!okay) setSlug(org.slug ?? '');
  };
  const saveZone = () => {
    const z = zone.trim();
    if (z === '' || z === org.settings?.timezone) return;
    void save({ settings: { ...org.settings, timezone: z } }, 'Default timezone saved.', () => 'Could not save the default timezone. Please try again.');
  };
  const upload = async (bytes: Uint8Array) => {
    setUploading(true);
    try {
      if (!isDesktopShell()) throw new Error('not in the desktop shell');
      await uploadFile('org_upload_logo', { arrayBuffer: async () => bytes.slice().buffer }, { orgId: org.id, filename: 'logo.png', contentType: 'image/png' });
      await queryClient.invalidateQueries({ queryKey: orgKeys.record(org.id) });
      toast('success', 'Organization logo updated.');
      setPicked(null);
    } catch (e) {
      toast('error', logoFailure(e));
    } finally {
      setUploading(false);
    }
  };
  const leaveOnEnter = (e: React.KeyboardEvent<HTMLInputElement>) => e.key === 'Enter' && e.currentTarget.blur();

  return (
    <>
      <SettingsGroup title="Organization">
        <SettingsRow title="Logo">
          <input ref={file} type="file" accept="image/png,image/jpeg,image/webp,image/gif" className="sr-only" aria-label="Choose a logo" tabIndex={-1}
            onChange={(e) => { const f = e.target.files?.[0] ?? null; e.target.value = ''; setPicked(f); }} />
          <Button variant="secondary" size="sm" onClick={() => file.current?.click()}>Change organization logo</Button>
        </SettingsRow>
        <SettingsRow stacked title="Name" htmlFor="org-name">
          <Input id="org-name" maxLength={120} value={name} onChange={(e) => setName(e.target.value)} onBlur={saveName} onKeyDown={leaveOnEnter} />
        </SettingsRow>
        <SettingsRow stacked title="URL" htmlFor="org-slug">
          <div className="flex w-full flex-col gap-1">
            <div className="flex w-full items-center gap-1">
              <span className="text-text-tertiary">{PRODUCT_ADDRESS}</span>
              <Input id="org-slug" maxLength={40} value={slug} aria-invalid={slugError ? true : undefined}
                onChange={(e) => setSlug(e.target.value.toLowerCase())} onBlur={() => void saveSlug()} onKeyDown={leaveOnEnter} />
            </div>
            {slugError && <span role="alert" className="text-[0.8125rem] text-danger">{slugError}</span>}
          </div>
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup title="Time">
        <SettingsRow stacked title="Default timezone" description="The default zone for new members and scheduled work." htmlFor="org-zone">
          <Input id="org-zone" value={zone} placeholder="Europe/Istanbul" onChange={(e) => setZone(e.target.value)} onBlur={saveZone} onKeyDown={leaveOnEnter} />
        </SettingsRow>
      </SettingsGroup>
      {owner && (
        <SettingsGroup title="Danger zone">
          <SettingsRow title="Delete organization" description="Schedule this organization for permanent deletion.">
            <Button variant="destructive" size="sm" onClick={() => setDeleting(true)}>Delete organization</Button>
          </SettingsRow>
        </SettingsGroup>
      )}
      <CropDialog file={picked} title="Crop the logo" saveLabel="Save logo" busy={uploading} onCancel={() => setPicked(null)} onSave={(b) => void upload(b)} />
      <DeleteDialog org={org} open={deleting} onOpenChange={setDeleting} />
    </>
  );
}

export function OrganizationScreen() {
  const orgId = useActiveOrgId();
  const record = useOrgRecord(orgId);
  let body;
  if (record.isPending || !orgId) body = <Skeleton className="h-24" />;
  else if (record.isError) body = <SettingsGroup><LoadFailed text="Couldn’t load this organization" onRetry={() => void record.refetch()} /></SettingsGroup>;
  else body = <Fields key={record.data.id} org={record.data} />;
  return <SettingsPage slot="organization" title="Organization" description="Your organization name, URL, logo, and default timezone.">{body}</SettingsPage>;
}
