// The view an MCP app ships for a tool call, in a frame that runs its script
// but reaches nothing of the page: the core wraps it in the connection-neuter
// prelude and its own policy, and the page speaks to it only through the
// JSON-RPC session of mcpAppHost, for this frame's window alone.
import { useEffect, useRef, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { api, apiPath, withQuery } from '../gateway/api';
import { invoke, isDesktopShell } from '../ipc/core';
import { cn } from '../kit/cn';
import { log } from '../lib/log';
import { useStore } from '../lib/store';
import { openExternal, opensOutside } from '../links/openExternal';
import { isDarkTheme, theme, themeName } from '../theme/theme';
import { IntentBudget } from './liveView';
import { McpAppSession, messageText, withColorScheme } from './mcpAppHost';
import { seedComposer } from './composerSeed';
import { appFrameUrl, newViewId, viewOrigin } from './viewOrigin';

export interface AppView {
  html: string;
  csp?: { resourceDomains?: string[]; connectDomains?: string[] } | null;
  prefersBorder?: boolean;
}

export const appViewKey = (connectionId: string, tool: string) => ['integrations', connectionId, 'app-view', tool] as const;

/** The app view of a tool, or null when its integration ships none. */
export async function fetchAppView(connectionId: string, tool: string): Promise<AppView | null> {
  const answer = await api.api.get<{ appView?: AppView | null }>(withQuery(apiPath('members', 'me', 'integrations', connectionId, 'app-view'), { tool }));
  const view = answer?.appView;
  return view && typeof view.html === 'string' && view.html.trim() !== '' ? view : null;
}

export function McpAppFrame({ connectionId, toolName, input, result, className }: { connectionId: string; toolName: string; input: unknown; result?: unknown; className?: string }) {
  const desktop = isDesktopShell();
  const view = useQuery({ queryKey: appViewKey(connectionId, toolName), queryFn: () => fetchAppView(connectionId, toolName), enabled: desktop, staleTime: 300_000, retry: false });
  const dark = useStore(theme, (s) => isDarkTheme(themeName(s)));
  const [src, setSrc] = useState<string | null>(null);
  const frame = useRef<HTMLIFrameElement>(null);
  const session = useRef<McpAppSession | null>(null);
  const latest = useRef({ input, result });
  latest.current = { input, result };
  const app = view.data ?? null;

  // One registration per view document; a failed one shows nothing.
  useEffect(() => {
    if (!app) return;
    let alive = true;
    let registered: string | null = null;
    const id = newViewId();
    invoke('mcp_app_register', { id, html: withColorScheme(app.html, dark ? 'dark' : 'light'), csp: app.csp ?? {} }).then(() => {
      if (!alive) return void invoke('mcp_app_release', { id }).catch(() => undefined);
      registered = id;
      setSrc(appFrameUrl(viewOrigin(), id));
    }, (e) => log.warn('[view] mcp app registration failed', e));
    return () => {
      alive = false;
      setSrc(null);
      if (registered) void invoke('mcp_app_release', { id: registered }).catch(() => undefined);
    };
  }, [app, dark]);

  // The session of the frame now loaded; messages from any other window are not ours.
  useEffect(() => {
    if (!src) return;
    const s = new McpAppSession({ tool: { name: toolName }, theme: dark ? 'dark' : 'light', locale: document.documentElement.lang || undefined });
    session.current = s;
    const budget = new IntentBudget();
    const post = (m: unknown) => frame.current?.contentWindow?.postMessage(m, '*');
    const onMessage = (e: MessageEvent) => {
      if (!frame.current || e.source !== frame.current.contentWindow) return;
      const out = s.receive(e.data);
      if (out.reply) post(out.reply);
      if (out.initialized) {
        const input = s.notify('ui/notifications/tool-input', { arguments: latest.current.input ?? {} });
        if (input) post(input);
        if (latest.current.result !== undefined) {
          const r = s.notify('ui/notifications/tool-result', latest.current.result);
          if (r) post(r);
        }
      }
      // What the view asks to say goes into the composer for the member to send, never straight to the agent.
      if (out.event?.method === 'ui/message') {
        const text = messageText(out.event.params);
        if (text === null) return;
        if (!budget.take('ui/message')) return void log.info('[view] intent over budget');
        seedComposer(text);
      }
      if (out.event?.method === 'ui/open-link') {
        const url = (out.event.params as { url?: unknown } | undefined)?.url;
        if (typeof url === 'string' && opensOutside(url)) void openExternal(url);
      }
    };
    window.addEventListener('message', onMessage);
    return () => {
      window.removeEventListener('message', onMessage);
      const teardown = s.notify('ui/resource-teardown', {});
      if (teardown) post(teardown);
      session.current = null;
    };
  }, [src, toolName, dark]);

  // A result that arrives after the view started is sent again.
  useEffect(() => {
    const s = session.current;
    if (!s || result === undefined) return;
    const r = s.notify('ui/notifications/tool-result', result);
    if (r) frame.current?.contentWindow?.postMessage(r, '*');
  }, [result]);

  if (!app || !src) return null;
  return (
    <div className={className ?? 'border-t border-line p-2'}>
    <iframe ref={frame} data-slot="mcp-app-frame" title={`${toolName} view`} src={src} sandbox="allow-scripts" referrerPolicy="no-referrer"
      className={cn('h-80 w-full rounded-[var(--wendral-radius)] bg-transparent', app.prefersBorder && 'border border-line')} />
    </div>
  );
}
