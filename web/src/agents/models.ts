// The model and compute catalogues the service lists for agents, as the
// choices of the model form.
import { api, apiPath, withQuery } from '../gateway/api';

export interface ModelEntry {
  id: string;
  displayName: string;
  provider: string;
  contextTokens?: number | null;
}

export interface ComputeInstance {
  id: string;
  name: string;
  vcpu: number;
  memoryGb: number;
  diskGb: number;
}

export function contextText(tokens: number): string {
  if (tokens >= 1_000_000) return `${Math.round(tokens / 100_000) / 10}M`.replace('.0M', 'M');
  return `${Math.round(tokens / 1000)}K`;
}

export function modelOptions(models: ModelEntry[]): Array<{ value: string; label: string }> {
  return [
    { value: '', label: 'Platform default' },
    ...models.map((m) => ({
      value: m.id,
      label: m.contextTokens ? `${m.displayName} — ${m.provider} · ${contextText(m.contextTokens)} context` : `${m.displayName} — ${m.provider}`,
    })),
  ];
}

/** Basic, the retired Dev tier only while an agent still has it, then the larger instances. */
export function computeOptions(instances: ComputeInstance[], current: string | null): Array<{ value: string; label: string; hint?: string }> {
  const out: Array<{ value: string; label: string; hint?: string }> = [
    { value: 'basic', label: 'Basic', hint: 'The smallest tier — light scripting and modest workloads.' },
  ];
  if (current === 'dev') out.push({ value: 'dev', label: 'Dev (Basic resources)', hint: 'No longer offered. Runs on Basic resources until you choose another tier.' });
  for (const i of instances) out.push({ value: i.id, label: i.name, hint: `${i.vcpu} vCPU · Memory ${i.memoryGb} GB · Disk ${i.diskGb} GB` });
  return out;
}

export async function fetchCatalogues(): Promise<{ models: ModelEntry[]; compute: ComputeInstance[] }> {
  const [models, compute] = await Promise.all([
    api.api.getList<ModelEntry>(withQuery(apiPath('models'), { limit: 100 })).then((p) => p.items, () => []),
    api.api.getList<ComputeInstance>(withQuery(apiPath('compute', 'instances'), { limit: 100 })).then((p) => p.items, () => []),
  ]);
  return { models, compute };
}
