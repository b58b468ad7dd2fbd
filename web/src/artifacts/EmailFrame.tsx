// An original e-mail in a frame that runs nothing: the empty sandbox grants
// no scripts, forms or navigation, and the core's view server answers it
// under a policy that blocks remote images unless the member loads them.
import { useEffect, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { ImageOff, Image as ImageIcon } from 'lucide-react';
import { Button } from '../kit/Button';
import { Notice } from '../kit/Notice';
import { Spinner } from '../kit/Spinner';
import { ApiServerError } from '../gateway/errors';
import { api, apiPath } from '../gateway/api';
import { invoke, isDesktopShell } from '../ipc/core';
import { log } from '../lib/log';
import { emailDocument, PLAIN_TEXT_NOTE, type EmailBody } from './emailDocument';
import { emailFrameUrl, newViewId, viewOrigin } from './viewOrigin';

export const originalEmailKey = (agentId: string, messageId: string) => ['agents', agentId, 'inbox', 'messages', messageId, 'original'] as const;

export function fetchOriginalEmail(agentId: string, messageId: string): Promise<EmailBody> {
  return api.api.get<EmailBody | { original: EmailBody }>(apiPath('agents', agentId, 'inbox', 'messages', messageId, 'original'))
    .then((a) => (a as { original?: EmailBody }).original ?? (a as EmailBody));
}

const notFound = (e: unknown) => e instanceof ApiServerError && e.status === 404;

/** Registers the document with the core and answers its frame address, released when the frame goes or changes. */
function useEmailView(html: string | null, remoteImages: boolean, attempt: number): { url: string | null; failed: boolean } {
  const [state, setState] = useState<{ url: string | null; failed: boolean }>({ url: null, failed: false });
  useEffect(() => {
    if (html === null || !isDesktopShell()) return;
    let alive = true;
    let registered: string | null = null;
    const id = newViewId();
    setState({ url: null, failed: false });
    invoke('email_view_register', { id, html, remoteImages }).then(() => {
      if (!alive) return void invoke('email_view_release', { id }).catch(() => undefined);
      registered = id;
      setState({ url: emailFrameUrl(viewOrigin(), id), failed: false });
    }, (e) => {
      log.warn('[view] email registration failed', e);
      if (alive) setState({ url: null, failed: true });
    });
    return () => {
      alive = false;
      if (registered) void invoke('email_view_release', { id: registered }).catch(() => undefined);
    };
  }, [html, remoteImages, attempt]);
  return state;
}

export function EmailFrame({ agentId, messageId, title = 'Original email' }: { agentId: string; messageId: string; title?: string }) {
  const original = useQuery({
    queryKey: originalEmailKey(agentId, messageId),
    queryFn: () => fetchOriginalEmail(agentId, messageId),
    staleTime: 300_000,
    retry: (count, e) => count < 1 && !notFound(e),
  });
  const [remoteImages, setRemoteImages] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const doc = original.data ? emailDocument(original.data) : null;
  const desktop = isDesktopShell();
  const view = useEmailView(doc?.html ?? null, remoteImages && !doc?.plain, attempt);

  if (original.isPending) return <div data-slot="email-frame" className="flex items-center gap-2 p-3 text-text-secondary"><Spinner />Loading the original…</div>;
  if (original.isError && notFound(original.error)) {
    return <div data-slot="email-frame"><Notice tone="info">The original email isn't available for this message.</Notice></div>;
  }
  const failed = original.isError || view.failed;
  if (failed) {
    return (
      <div data-slot="email-frame">
        <Notice tone="error" title="Couldn't load the original"
          actions={<Button size="sm" variant="secondary" onClick={() => (original.isError ? void original.refetch() : setAttempt((n) => n + 1))}>Try again</Button>}>
          We couldn't load the original email. Please try again.
        </Notice>
      </div>
    );
  }
  return (
    <div data-slot="email-frame" className="flex flex-col gap-2">
      {doc?.plain ? (
        <p className="text-[0.8125rem] text-text-tertiary">{PLAIN_TEXT_NOTE}</p>
      ) : (
        <div data-slot="email-remote-images" className="flex items-center gap-2 text-[0.8125rem] text-text-secondary">
          {remoteImages ? <ImageIcon className="size-4" aria-hidden="true" /> : <ImageOff className="size-4" aria-hidden="true" />}
          <span className="flex-1">{remoteImages ? 'Remote images loaded' : 'Remote images are blocked to prevent tracking.'}</span>
          <Button size="sm" variant="ghost" onClick={() => setRemoteImages(!remoteImages)}>{remoteImages ? 'Hide remote images' : 'Load remote images'}</Button>
        </div>
      )}
      {desktop && !view.url ? (
        <div className="flex h-32 items-center justify-center gap-2 text-text-secondary"><Spinner />Loading the original…</div>
      ) : (
        <iframe title={title} sandbox="" referrerPolicy="no-referrer"
          className="w-full rounded-[var(--wendral-radius)] border border-line bg-white" style={{ height: 'min(520px, 70vh)' }}
          {...(desktop ? { src: view.url ?? undefined } : { srcDoc: doc?.html })} />
      )}
    </div>
  );
}
