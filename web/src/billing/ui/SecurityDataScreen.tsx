// Security & data: the organisation's pseudonymization policy for desktop
// sends, which only the owner may change.
import { useState } from 'react';
import { ChevronRight } from 'lucide-react';
import { api, apiPath } from '../../gateway/api';
import { queryClient } from '../../gateway/queryClient';
import { Collapsible, CollapsibleContent, CollapsibleTrigger } from '../../kit/Collapsible';
import { Skeleton } from '../../kit/Skeleton';
import { Switch } from '../../kit/Switch';
import { toast } from '../../lib/toast';
import { maskingModeOf, rememberMode, type MaskingMode } from '../../masking/mode';
import { LoadFailed, SettingsGroup, SettingsPage, SettingsRow } from '../../settings/ui/Page';
import { orgKeys, useActiveOrgId, useOrgRecord, type OrgRecord } from '../org';

/** The organisation record as the masking policy reads it after a change: every cache that holds it. */
export function applyMaskingMode(org: OrgRecord, mode: MaskingMode, next: OrgRecord | null | undefined): OrgRecord {
  const merged: OrgRecord = { ...org, ...(next ?? {}) };
  merged.settings = { ...org.settings, ...(next?.settings ?? {}), desktopMaskingMode: mode };
  return merged;
}

const NOT_COVERED = [
  'Files you attach and documents you upload',
  'Messages in Spaces',
  'E-mail and Slack',
  'Unattended runs, such as schedules and triggers',
  'Anything detection misses: it is careful, not perfect',
];

function Policy({ org }: { org: OrgRecord }) {
  const mode = maskingModeOf(org) ?? 'off';
  const [shown, setShown] = useState<MaskingMode | null>(null);
  const [saving, setSaving] = useState(false);
  const owner = org.callerRole === 'owner';
  const change = async (on: boolean) => {
    const want: MaskingMode = on ? 'required' : 'off';
    setShown(want);
    setSaving(true);
    try {
      const next = await api.api.patch<OrgRecord>(apiPath('orgs', org.id), { settings: { ...org.settings, desktopMaskingMode: want } });
      const record = applyMaskingMode(org, want, next);
      queryClient.setQueryData(orgKeys.record(org.id), record);
      // The composer reads the same record under its own key.
      queryClient.setQueryData(['orgs', org.id], (old: OrgRecord | undefined) => (old ? applyMaskingMode(old, want, next) : record));
      rememberMode(org.id, want);
      toast('success', 'Pseudonymization policy updated for this organization.');
    } catch {
      toast('error', 'Could not change the pseudonymization setting. Please try again.');
    } finally {
      setShown(null);
      setSaving(false);
    }
  };
  const on = (shown ?? mode) === 'required';
  return (
    <SettingsGroup title="Data protection"
      footer="This is pseudonymization, not anonymization: the replaced details are restored on this device, and what remains may still identify someone.">
      <SettingsRow title="Personal data pseudonymization" htmlFor="org-masking"
        description={<>
          When on, names, e-mail addresses, phone numbers and other personal details in messages sent from the desktop app are replaced before they leave this device.
          {!owner && <span className="mt-1 block text-text-tertiary">Only the organization owner can change this.</span>}
        </>}>
        <Switch id="org-masking" checked={on} disabled={!owner || saving} onCheckedChange={(v) => void change(v)} />
      </SettingsRow>
      <Collapsible className="px-4 py-3">
        <CollapsibleTrigger className="group flex items-center gap-1 font-medium outline-none focus-visible:ring-2 focus-visible:ring-accent/60">
          <ChevronRight className="size-4 transition-transform group-data-[state=open]:rotate-90" aria-hidden />
          What this doesn’t cover
        </CollapsibleTrigger>
        <CollapsibleContent>
          <ul className="mt-2 list-disc pl-6 text-text-secondary">
            {NOT_COVERED.map((t) => <li key={t}>{t}</li>)}
          </ul>
        </CollapsibleContent>
      </Collapsible>
    </SettingsGroup>
  );
}

export function SecurityDataScreen() {
  const orgId = useActiveOrgId();
  const record = useOrgRecord(orgId);
  let body;
  if (record.isPending || !orgId) body = <Skeleton className="h-24" />;
  else if (record.isError) body = <SettingsGroup><LoadFailed text="Couldn’t load this organization" onRetry={() => void record.refetch()} /></SettingsGroup>;
  else body = <Policy key={record.data.id} org={record.data} />;
  return <SettingsPage slot="security-data" title="Security & data" description="The data-protection policy this organization applies.">{body}</SettingsPage>;
}
