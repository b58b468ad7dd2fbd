// An artifact in a sandboxed frame: scripts may run, but the frame has no
// origin of its own, cannot navigate the window or open others, and is
// served from the view origin (or as srcdoc outside the desktop).
import { useEffect, useRef, useState } from 'react';
import { isDesktopShell } from '../ipc/core';
import { captureWarning } from '../lib/crash';
import { log } from '../lib/log';
import { Spinner } from '../kit/Spinner';
import { cn } from '../kit/cn';
import { useStore } from '../lib/store';
import { theme, themeName } from '../theme/theme';
import { frameHealth, frameHeight, healthHasProblem, healthReport, DEFAULT_MAX_HEIGHT, DEFAULT_MIN_HEIGHT } from './frameMessages';
import { pageThemeTokens } from './frameDocument';
import { artifactDocument, registerArtifactView, type Registration } from './views';
import { artifactFrameUrl, viewOrigin } from './viewOrigin';

export interface ArtifactFrameProps {
  content: string;
  title?: string;
  /** Fills its container and ignores height messages. */
  fill?: boolean;
  minHeight?: number;
  maxHeight?: number;
  className?: string;
  /** The frame's document loaded. */
  onLoad?: () => void;
}

type Source = { kind: 'url'; url: string } | { kind: 'srcdoc'; html: string };

export function ArtifactFrame({ content, title, fill = false, minHeight = DEFAULT_MIN_HEIGHT, maxHeight = DEFAULT_MAX_HEIGHT, className, onLoad }: ArtifactFrameProps) {
  const themeKey = useStore(theme, (s) => themeName(s));
  const desktop = isDesktopShell();
  const [source, setSource] = useState<Source | null>(null);
  const [height, setHeight] = useState(minHeight);
  const frame = useRef<HTMLIFrameElement>(null);

  useEffect(() => {
    let alive = true;
    let registration: Registration | null = null;
    setSource(null);
    void (async () => {
      try {
        const html = await artifactDocument(content, pageThemeTokens(), desktop);
        if (!alive) return;
        if (!desktop) {
          setSource({ kind: 'srcdoc', html });
          return;
        }
        const r = await registerArtifactView(html);
        // A registration that completes after the frame went away is released at once.
        if (!alive) return r.release();
        registration = r;
        setSource({ kind: 'url', url: artifactFrameUrl(viewOrigin(), r.id) });
      } catch (e) {
        log.warn('[view] artifact registration failed', e);
      }
    })();
    return () => {
      alive = false;
      registration?.release();
    };
  }, [content, themeKey, desktop]);

  // Height and health messages, taken only from this frame's window.
  useEffect(() => {
    let pending: number | null = null;
    let reported = false;
    const onMessage = (event: MessageEvent) => {
      if (!frame.current || event.source !== frame.current.contentWindow) return;
      const asked = fill ? null : frameHeight(event.data, minHeight, maxHeight);
      if (asked !== null) {
        pending = asked;
        requestAnimationFrame(() => {
          if (pending === null) return;
          const next = pending;
          pending = null;
          setHeight((h) => (Math.abs(h - next) > 1 ? next : h));
        });
        return;
      }
      const health = frameHealth(event.data);
      if (health && !reported) {
        reported = true;
        if (healthHasProblem(health)) {
          const r = healthReport(health, fill ? 'fill' : 'inline');
          captureWarning(r.message, r.tags, r.extra);
        }
      }
    };
    window.addEventListener('message', onMessage);
    return () => window.removeEventListener('message', onMessage);
  }, [fill, minHeight, maxHeight, source]);

  if (!source) {
    return (
      <div data-slot="artifact-frame-building" className={cn('flex items-center justify-center gap-2 text-text-secondary', fill ? 'h-full' : 'h-[140px]', className)}>
        <Spinner />Building preview…
      </div>
    );
  }
  return (
    <iframe
      ref={frame}
      data-slot="artifact-frame"
      title={title || 'Preview'}
      sandbox="allow-scripts"
      referrerPolicy="no-referrer"
      className={cn('block w-full border-0 bg-white', fill ? 'h-full' : '', className)}
      style={fill ? undefined : { height }}
      onLoad={onLoad}
      {...(source.kind === 'url' ? { src: source.url } : { srcDoc: source.html })}
    />
  );
}
