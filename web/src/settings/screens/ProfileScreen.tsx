// Profile: the member's picture (cropped, then uploaded as raw bytes), name,
// title, username and time zone; the e-mail read only.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { api, apiPath } from '../../gateway/api';
import { ApiServerError, GatewayError, isKindObject } from '../../gateway/errors';
import { queryClient } from '../../gateway/queryClient';
import { uploadFile } from '../../ipc/binary';
import { isDesktopShell, namesMissingPageApi } from '../../ipc/core';
import { Avatar } from '../../kit/Avatar';
import { Button } from '../../kit/Button';
import { Input } from '../../kit/Input';
import { Popover, PopoverContent, PopoverTrigger } from '../../kit/Popover';
import { toast } from '../../lib/toast';
import { setMe, type MeAnswer } from '../../session/session';
import { profileErrors } from '../rules';
import { CropDialog } from '../ui/CropDialog';
import { LoadFailed, RowSkeletons, SettingsGroup, SettingsPage, SettingsRow } from '../ui/Page';
import { ProfileStats } from './ProfileStats';

const systemZone = () => Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
function zones(): string[] {
  try {
    return (Intl as unknown as { supportedValuesOf(k: string): string[] }).supportedValuesOf('timeZone');
  } catch {
    return [systemZone(), 'UTC'];
  }
}

function TimezonePicker({ value, onChange }: { value: string; onChange: (z: string) => void }) {
  const [open, setOpen] = useState(false);
  const [q, setQ] = useState('');
  const all = useMemo(zones, []);
  const found = all.filter((z) => z.toLowerCase().replace(/_/g, ' ').includes(q.trim().toLowerCase().replace(/_/g, ' '))).slice(0, 50);
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <Button variant="secondary" size="sm" aria-label="Timezone" className="min-w-48 justify-between">{value.replace(/_/g, ' ')}</Button>
      </PopoverTrigger>
      <PopoverContent className="w-72 p-2">
        <Input autoFocus placeholder="Search timezones…" aria-label="Search timezones…" value={q} onChange={(e) => setQ(e.target.value)} />
        <ul role="listbox" aria-label="Timezones" className="mt-2 max-h-60 overflow-y-auto">
          {found.length === 0 && <li className="px-2 py-1.5 text-text-secondary">No timezone found.</li>}
          {found.map((z) => (
            <li key={z} role="option" aria-selected={z === value}>
              <button type="button" className="w-full rounded px-2 py-1.5 text-left hover:bg-surface-hover" onClick={() => { onChange(z); setOpen(false); setQ(''); }}>
                {z.replace(/_/g, ' ')}
              </button>
            </li>
          ))}
        </ul>
      </PopoverContent>
    </Popover>
  );
}

export function pictureFailure(error: unknown): string {
  if (!isDesktopShell() || namesMissingPageApi(error)) return 'Profile picture uploads require the desktop app. Open Wendral in the desktop app and try again.';
  const status = error instanceof GatewayError ? error.httpStatus : isKindObject(error) && error.kind === 'http' ? (error as { status?: number }).status : null;
  if (status === 403) return "You don't have permission to change this profile picture.";
  return 'Could not update your profile picture. Please try again.';
}

export default function ProfileScreen() {
  const me = useQuery({ queryKey: ['members', 'me'], queryFn: () => api.api.get<MeAnswer>(apiPath('members', 'me')) });
  const m = me.data?.member;
  const initial = useMemo(() => ({
    displayName: String(m?.displayName ?? ''), title: String(m?.title ?? ''), username: String(m?.username ?? ''),
    timezone: String(m?.timezone ?? '') || systemZone(),
  }), [m]);
  const [form, setForm] = useState(initial);
  const [saving, setSaving] = useState(false);
  const [picked, setPicked] = useState<File | null>(null);
  const [uploading, setUploading] = useState(false);
  const fileInput = useRef<HTMLInputElement | null>(null);
  useEffect(() => setForm(initial), [initial]);

  const errors = profileErrors(form);
  const changed = (Object.keys(form) as Array<keyof typeof form>).some((k) => form[k] !== initial[k]);
  const canSave = changed && Object.keys(errors).length === 0 && !saving;

  const save = async () => {
    setSaving(true);
    try {
      await api.api.patch(apiPath('members', 'me'), {
        displayName: form.displayName.trim(), title: form.title.trim() || null, username: form.username.trim() || null, timezone: form.timezone,
      });
      const fresh = await me.refetch();
      if (fresh.data) setMe(fresh.data);
      toast('success', 'Profile saved.');
    } catch (e) {
      toast('error', e instanceof ApiServerError && e.status === 422 && e.message.trim() !== '' ? e.message : 'Could not save your profile. Please try again.');
    } finally {
      setSaving(false);
    }
  };

  const upload = async (bytes: Uint8Array) => {
    setUploading(true);
    try {
      if (!isDesktopShell()) throw new Error('not in the desktop shell');
      const name = (picked?.name ?? 'avatar').replace(/\.[^.]*$/, '') + '.png';
      await uploadFile('members_upload_avatar', { arrayBuffer: async () => bytes.slice().buffer }, { filename: name, contentType: 'image/png' });
      await queryClient.invalidateQueries({ queryKey: ['members', 'me'] });
      toast('success', 'Profile picture updated.');
      setPicked(null);
    } catch (e) {
      toast('error', pictureFailure(e));
    } finally {
      setUploading(false);
    }
  };

  const field = (k: keyof typeof form) => ({ value: form[k], onChange: (e: React.ChangeEvent<HTMLInputElement>) => setForm((f) => ({ ...f, [k]: e.target.value })) });
  return (
    <SettingsPage slot="profile" title="Profile" description="Your name, avatar, and how teammates see you.">
      {me.isPending ? <SettingsGroup><RowSkeletons count={4} /></SettingsGroup> : me.isError ? <SettingsGroup><LoadFailed text="Could not load your profile." onRetry={() => void me.refetch()} /></SettingsGroup> : (
        <>
          <SettingsGroup title="Profile">
            <SettingsRow title="Profile picture">
              <Avatar name={form.displayName || m?.email || '—'} src={typeof m?.avatarUrl === 'string' ? m.avatarUrl : undefined} size={40} />
              <input ref={fileInput} type="file" accept="image/png,image/jpeg,image/webp,image/gif" className="sr-only" aria-label="Choose a picture" tabIndex={-1}
                onChange={(e) => { const f = e.target.files?.[0] ?? null; e.target.value = ''; setPicked(f); }} />
              <Button variant="secondary" size="sm" onClick={() => fileInput.current?.click()}>Change profile picture</Button>
            </SettingsRow>
            <SettingsRow stacked title="Full name" htmlFor="profile-name">
              <div className="flex w-full flex-col gap-1">
                <Input id="profile-name" {...field('displayName')} aria-invalid={errors.displayName ? true : undefined} />
                {errors.displayName && <span role="alert" className="text-[0.8125rem] text-danger">{errors.displayName}</span>}
              </div>
            </SettingsRow>
            <SettingsRow stacked title="Title" description="Your job title or role." htmlFor="profile-title">
              <Input id="profile-title" placeholder="Software engineer" {...field('title')} />
            </SettingsRow>
            <SettingsRow stacked title="Username" description="One word, like a nickname or first name." htmlFor="profile-username">
              <div className="flex w-full flex-col gap-1">
                <Input id="profile-username" placeholder="alex" {...field('username')} aria-invalid={errors.username ? true : undefined} />
                {errors.username && <span role="alert" className="text-[0.8125rem] text-danger">{errors.username}</span>}
              </div>
            </SettingsRow>
            <SettingsRow title="Timezone" description="Used to schedule and display times in your local zone.">
              <TimezonePicker value={form.timezone} onChange={(timezone) => setForm((f) => ({ ...f, timezone }))} />
            </SettingsRow>
          </SettingsGroup>
          <SettingsGroup title="Account">
            <SettingsRow title="Email" description={m?.email ?? '—'} />
          </SettingsGroup>
          <div><Button disabled={!canSave} onClick={() => void save()}>{saving ? 'Saving' : 'Save changes'}</Button></div>
          <ProfileStats tz={initial.timezone} />
        </>
      )}
      <CropDialog file={picked} title="Crop your photo" saveLabel="Save photo" busy={uploading} onCancel={() => setPicked(null)} onSave={(b) => void upload(b)} />
    </SettingsPage>
  );
}
