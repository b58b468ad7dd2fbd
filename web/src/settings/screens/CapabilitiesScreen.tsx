// Capabilities: what the assistant and the agents can do, by category, who
// does what, and where each one stops.
import { useQuery } from '@tanstack/react-query';
import { Badge } from '../../kit/Badge';
import { t } from '../../lib/i18n';
import { BUILT_IN_CAPABILITIES, byCategory, CAPABILITIES_FRESH_MS, CAPABILITIES_KEY, fetchCapabilities } from '../capabilities';
import { LoadFailed, SettingsGroup, SettingsPage, SettingsRow } from '../ui/Page';

const k = (key: string) => t(`ui.settings.capabilities.${key}`);

export default function CapabilitiesScreen() {
  const q = useQuery({ queryKey: CAPABILITIES_KEY, queryFn: fetchCapabilities, staleTime: CAPABILITIES_FRESH_MS, placeholderData: BUILT_IN_CAPABILITIES });
  const list = q.data ?? BUILT_IN_CAPABILITIES;
  return (
    <SettingsPage slot="capabilities" title={k('title')} description={k('description')}>
      <SettingsGroup title={k('whoTitle')} description={k('whoHint')}>
        <div className="grid gap-px sm:grid-cols-2">
          {(['assistant', 'agents'] as const).map((who) => (
            <div key={who} data-slot="capability-surface" className="flex flex-col gap-1 px-4 py-3">
              <span className="text-[0.75rem] font-medium text-text-tertiary">{k(who)}</span>
              <span className="font-medium">{k(`${who}Title`)}</span>
              <p className="text-[0.8125rem] text-text-secondary">{k(`${who}Body`)}</p>
            </div>
          ))}
        </div>
      </SettingsGroup>
      {q.isError && (
        <div className="rounded-[calc(var(--wendral-radius)*1.25)] border border-line bg-surface">
          <LoadFailed text={k('stale')} onRetry={() => void q.refetch()} />
        </div>
      )}
      {byCategory(list).map((group) => (
        <SettingsGroup key={group.category} title={k(`categories.${group.category}`)}>
          {group.items.map((item) => (
            <SettingsRow key={item.id} title={item.name} description={item.description}>
              <span data-slot="capability-surfaces" className="flex gap-1">
                {item.assistant && <Badge tone="outline">{k('assistant')}</Badge>}
                {item.agents && <Badge tone="outline">{k('agents')}</Badge>}
              </span>
            </SettingsRow>
          ))}
        </SettingsGroup>
      ))}
      <SettingsGroup title={k('limitsTitle')}>
        {[1, 2, 3].map((n) => (
          <SettingsRow key={n} stacked title={k(`limits.q${n}`)} description={k(`limits.a${n}`)} />
        ))}
      </SettingsGroup>
    </SettingsPage>
  );
}
