// The page's side of the view registrations: artifact documents registered
// with the core's view server and released exactly once, and the print and
// PDF commands.
import { invoke, isDesktopShell } from '../ipc/core';
import { cloudOrigins } from '../config';
import { buildArtifactDocument, stripHintLinksInPage, type ThemeTokens } from './frameDocument';
import { libraryHead } from './frameLibraries';
import { newViewId } from './viewOrigin';
import type { PageSize } from './pageSize';

/** Strips resource hints: the core's pass on the desktop, the page's own elsewhere. */
export async function stripHintLinks(html: string, desktop = isDesktopShell()): Promise<string> {
  if (desktop) return invoke<string>('artifact_strip_hint_links', { html });
  return stripHintLinksInPage(html);
}

/** The frame document of an artifact's content, themed and with hints stripped. */
export async function artifactDocument(content: string, tokens: ThemeTokens | null, desktop = isDesktopShell()): Promise<string> {
  const stripped = await stripHintLinks(content, desktop);
  return buildArtifactDocument(stripped, { tokens, apiOrigin: cloudOrigins().apiUrl, libraries: await libraryHead(stripped) });
}

export interface Registration {
  id: string;
  release(): void;
}

/** Registers a document under a new id; `release` may be called any number of times and releases once. */
export async function registerArtifactView(html: string): Promise<Registration> {
  const id = newViewId();
  await invoke('artifact_view_register', { id, html });
  let released = false;
  return {
    id,
    release() {
      if (released) return;
      released = true;
      void invoke('artifact_view_release', { id }).catch(() => undefined);
    },
  };
}

// Animation frames become 16 ms timers (a print window is never painted),
// and backgrounds print as they show.
const PRINT_EXTRAS = '<script>window.requestAnimationFrame=function(f){return setTimeout(function(){f(performance.now())},16)};window.cancelAnimationFrame=function(i){clearTimeout(i)};</script>'
  + '<style>*{-webkit-print-color-adjust:exact !important;print-color-adjust:exact !important}</style>';

/** The print document of an artifact: its frame document with the print extras in its head. */
export function printDocument(frameDocument: string): string {
  return frameDocument.replace('</head>', `${PRINT_EXTRAS}</head>`);
}

export function printTitle(title: string | undefined): string {
  return (title ?? '').trim() || 'Artifact';
}

export const printArtifact = (html: string, title: string, page: PageSize) => invoke<null>('artifact_print', { html, title, page });

/** Saves the document as a PDF; answers true when saved, false when the dialog was cancelled. */
export const saveArtifactPdf = (html: string, suggestedName: string, title: string, page: PageSize) =>
  invoke<boolean>('artifact_save_pdf', { html, suggestedName, title, page });
