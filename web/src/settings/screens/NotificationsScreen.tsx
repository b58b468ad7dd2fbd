// Notifications: which agent events reach the member's e-mail. A change shows
// at once and is sent; a failed save puts the previous value back.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { api, apiPath } from '../../gateway/api';
import { queryClient } from '../../gateway/queryClient';
import { Switch } from '../../kit/Switch';
import { toast } from '../../lib/toast';
import { SettingsGroup, SettingsPage, SettingsRow } from '../ui/Page';

export const NOTIFICATION_EVENTS = [
  { event: 'run.completed', label: 'When an agent finishes' },
  { event: 'run.failed', label: "When an agent can't finish" },
  { event: 'approval.requested', label: 'When an agent needs your answer' },
] as const;

interface Prefs {
  emailNotifications?: Record<string, boolean>;
}

const KEY = ['members', 'me', 'notification-prefs'];
const PATH = apiPath('members', 'me', 'notification-prefs');

export default function NotificationsScreen() {
  const prefs = useQuery({
    queryKey: KEY,
    queryFn: async () => (await api.api.get<{ notificationPrefs?: Prefs }>(PATH))?.notificationPrefs ?? {},
  });
  const [shown, setShown] = useState<Record<string, boolean>>({});
  const [saving, setSaving] = useState(false);
  const stored = prefs.data?.emailNotifications ?? {};
  const value = (event: string) => shown[event] ?? stored[event] ?? true;

  const change = async (event: string, next: boolean) => {
    const before = value(event);
    setShown((s) => ({ ...s, [event]: next }));
    setSaving(true);
    try {
      await api.api.patch(PATH, { emailNotifications: { [event]: next } });
    } catch {
      setShown((s) => ({ ...s, [event]: before }));
      toast('error', "Couldn't save that change. It has been put back.");
    } finally {
      setSaving(false);
      await queryClient.invalidateQueries({ queryKey: KEY });
      setShown((s) => {
        const rest = { ...s };
        if (rest[event] === (queryClient.getQueryData<Prefs>(KEY)?.emailNotifications?.[event] ?? true)) delete rest[event];
        return rest;
      });
    }
  };

  const disabled = prefs.isPending || prefs.isError || saving;
  return (
    <SettingsPage slot="notifications" title="Notifications" description="Choose which agent activity reaches your email. Everything still appears in your Inbox.">
      <SettingsGroup title="Email" description="Your inbox only — this does not change what your team receives."
        footer={prefs.isError ? <span role="alert">Couldn't load your notification settings.</span> : 'Account, billing and security messages always arrive by email.'}>
        {NOTIFICATION_EVENTS.map(({ event, label }) => (
          <SettingsRow key={event} title={label} htmlFor={`notify-${event}`}>
            <Switch id={`notify-${event}`} data-event={event} checked={value(event)} disabled={disabled} onCheckedChange={(v) => void change(event, v)} />
          </SettingsRow>
        ))}
      </SettingsGroup>
    </SettingsPage>
  );
}
