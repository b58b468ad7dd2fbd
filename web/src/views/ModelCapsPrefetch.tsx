// Keeps the model capabilities in the cache while the gateway is ready; the
// built-in value is dated 0 so the cloud's answer replaces it at once.
import { useEffect } from 'react';
import { useQuery } from '@tanstack/react-query';
import { setModelCaps, type ModelCaps } from '../chat/modelControl';
import { gateway } from '../gateway/client';
import { gatewayStatus } from '../gateway/status';
import { useStore } from '../lib/store';

export const BUILT_IN_MODEL_CAPS = {
  version: 2,
  defaultModel: 'claude-sonnet-5-5',
  thinkingLevels: ['off', 'low', 'medium', 'high'],
  models: [
    { slug: 'claude-sonnet-5-5', status: 'active', thinking: true },
    { slug: 'claude-opus-5', status: 'active', thinking: true },
    { slug: 'claude-haiku-5', status: 'active', thinking: false },
  ],
  aliases: {},
};

export function ModelCapsPrefetch() {
  const ready = useStore(gatewayStatus, (s) => s.status === 'ready');
  const caps = useQuery({
    queryKey: ['models', 'caps'],
    queryFn: () => gateway.GET('api', '/models/caps'),
    enabled: ready,
    initialData: BUILT_IN_MODEL_CAPS,
    initialDataUpdatedAt: 0,
    refetchOnWindowFocus: true,
  });
  useEffect(() => setModelCaps(caps.data as ModelCaps), [caps.data]);
  return null;
}
