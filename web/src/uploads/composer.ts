// What a composer needs for attachments: the session with the core's upload
// and the cloud's delete, the composer's limits, and the one deletion queue
// of the page.
import { api, apiPath, withQuery } from '../gateway/api';
import { queryClient } from '../gateway/queryClient';
import { invokeBinary, uploadHeaders } from '../ipc/binary';
import { getPersisted, setPersisted } from '../lib/appState';
import { captureWarning } from '../lib/crash';
import { AttachmentDeletes, AttachmentSession, type AttachmentDeps, type ServerAttachment } from './attachments';

export const MAX_FILES = 50;
export const MAX_FILE_BYTES = 67_108_864;
export const MAX_TOTAL_BYTES = 2_147_483_648;
export const TRAY_COLLAPSES_ABOVE = 10;
const PENDING_KEY = 'chat.pendingAttachmentDeletes';

const deps = (maskingMode: AttachmentDeps['maskingMode']): AttachmentDeps => ({
  upload: (bytes, meta) => invokeBinary<ServerAttachment>('chat_upload_attachment', bytes, uploadHeaders(meta)),
  remove: (id, conversationId) => api.api.delete(withQuery(apiPath('chat', 'attachments', id), { conversationId })),
  readPending: () => getPersisted(PENDING_KEY),
  writePending: (list) => setPersisted(PENDING_KEY, list),
  maskingMode,
  report: (message, tags, extra) => captureWarning(message, tags, extra),
  refetchFiles: (conversationId) => void queryClient.invalidateQueries({ queryKey: ['conversations', conversationId, 'files'] }),
  previewUrl: (file) => (typeof URL.createObjectURL === 'function' ? URL.createObjectURL(file) : null),
});

let deletes: AttachmentDeletes | null = null;
export function pageDeletes(): AttachmentDeletes {
  deletes ??= new AttachmentDeletes(deps(() => null));
  return deletes;
}

export function newAttachmentSession(maskingMode: AttachmentDeps['maskingMode']): AttachmentSession {
  return new AttachmentSession(deps(maskingMode), pageDeletes());
}

export interface LimitCheck {
  accepted: File[];
  skipped: { tooLarge: string[]; overCount: string[]; overTotal: string[] };
}

/** Applies the composer's limits: 50 files, 64 MiB each, 2 GiB together. */
export function checkLimits(files: File[], existing: { count: number; bytes: number }): LimitCheck {
  const accepted: File[] = [];
  const skipped: LimitCheck['skipped'] = { tooLarge: [], overCount: [], overTotal: [] };
  let count = existing.count;
  let bytes = existing.bytes;
  for (const f of files) {
    if (f.size > MAX_FILE_BYTES) skipped.tooLarge.push(f.name);
    else if (count >= MAX_FILES) skipped.overCount.push(f.name);
    else if (bytes + f.size > MAX_TOTAL_BYTES) skipped.overTotal.push(f.name);
    else {
      accepted.push(f);
      count++;
      bytes += f.size;
    }
  }
  return { accepted, skipped };
}

/** The one warning that lists what was left out, or null. */
export function skippedWarning(s: LimitCheck['skipped']): string | null {
  const parts: string[] = [];
  const list = (names: string[]) => (names.length <= 3 ? names.join(', ') : `${names.slice(0, 3).join(', ')} and ${names.length - 3} more`);
  if (s.tooLarge.length) parts.push(`too large (max 64 MB): ${list(s.tooLarge)}`);
  if (s.overCount.length) parts.push(`over the limit of ${MAX_FILES} files: ${list(s.overCount)}`);
  if (s.overTotal.length) parts.push(`over the total of 2 GB: ${list(s.overTotal)}`);
  return parts.length ? `Some files weren’t attached — ${parts.join('; ')}.` : null;
}

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1_048_576) return `${Math.round(n / 1024)} KB`;
  return `${(n / 1_048_576).toFixed(n < 10_485_760 ? 1 : 0)} MB`;
}
