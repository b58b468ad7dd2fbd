// Which viewer of the document panel a file opens in, from its name and
// media type, and whether the web view's own player can play a medium.

export type ViewerKind = 'pdf' | 'docx' | 'sheet' | 'pptx' | 'image' | 'audio' | 'video' | 'text' | 'none';

interface Medium {
  kind: 'audio' | 'video';
  mediaType: string;
  plays: boolean;
}

const MEDIA: Record<string, Medium> = {
  mp3: { kind: 'audio', mediaType: 'audio/mpeg', plays: true },
  m4a: { kind: 'audio', mediaType: 'audio/mp4', plays: true },
  m4b: { kind: 'audio', mediaType: 'audio/mp4', plays: true },
  aac: { kind: 'audio', mediaType: 'audio/aac', plays: true },
  wav: { kind: 'audio', mediaType: 'audio/wav', plays: true },
  aif: { kind: 'audio', mediaType: 'audio/aiff', plays: true },
  aiff: { kind: 'audio', mediaType: 'audio/aiff', plays: true },
  flac: { kind: 'audio', mediaType: 'audio/flac', plays: true },
  caf: { kind: 'audio', mediaType: 'audio/x-caf', plays: true },
  ogg: { kind: 'audio', mediaType: 'audio/ogg', plays: false },
  oga: { kind: 'audio', mediaType: 'audio/ogg', plays: false },
  opus: { kind: 'audio', mediaType: 'audio/ogg', plays: false },
  weba: { kind: 'audio', mediaType: 'audio/webm', plays: false },
  wma: { kind: 'audio', mediaType: 'audio/x-ms-wma', plays: false },
  mp4: { kind: 'video', mediaType: 'video/mp4', plays: true },
  m4v: { kind: 'video', mediaType: 'video/x-m4v', plays: true },
  mov: { kind: 'video', mediaType: 'video/quicktime', plays: true },
  webm: { kind: 'video', mediaType: 'video/webm', plays: false },
  mkv: { kind: 'video', mediaType: 'video/x-matroska', plays: false },
  avi: { kind: 'video', mediaType: 'video/x-msvideo', plays: false },
  ogv: { kind: 'video', mediaType: 'video/ogg', plays: false },
  wmv: { kind: 'video', mediaType: 'video/x-ms-wmv', plays: false },
};

const PLAYABLE_TYPES = new Set([
  'audio/mpeg', 'audio/mp3', 'audio/mp4', 'audio/x-m4a', 'audio/aac', 'audio/wav', 'audio/x-wav', 'audio/wave', 'audio/aiff', 'audio/x-aiff',
  'audio/flac', 'audio/x-flac', 'audio/x-caf', 'video/mp4', 'video/x-m4v', 'video/quicktime',
]);

const IMAGE_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'avif', 'bmp', 'ico', 'svg']);

const TEXT_EXTENSIONS = new Set([
  'txt', 'md', 'markdown', 'mdx', 'rst', 'log', 'json', 'jsonc', 'yaml', 'yml', 'toml', 'ini', 'cfg', 'conf', 'xml', 'html', 'htm', 'css', 'scss',
  'js', 'jsx', 'mjs', 'cjs', 'ts', 'tsx', 'py', 'rb', 'rs', 'go', 'java', 'kt', 'swift', 'c', 'h', 'cc', 'cpp', 'hpp', 'cs', 'php', 'sh', 'bash',
  'zsh', 'sql', 'graphql', 'lua', 'pl', 'r', 'scala', 'dart', 'ex', 'exs', 'tf', 'diff', 'patch', 'mmd', 'mermaid', 'tsv', 'env', 'gitignore',
]);

const DOCX_TYPE = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';
const XLSX_TYPE = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';
const PPTX_TYPE = 'application/vnd.openxmlformats-officedocument.presentationml.presentation';

/** The lower-cased extension of a file name ("" when it has none). */
export function extensionOf(name: string): string {
  const base = name.split(/[\\/]/).pop() ?? '';
  const dot = base.lastIndexOf('.');
  return dot > 0 ? base.slice(dot + 1).toLowerCase() : '';
}

const isTextType = (t: string) =>
  t.startsWith('text/') || t === 'application/json' || t === 'application/xml' || t === 'application/javascript' || t === 'application/x-yaml';

export function viewerKind(name: string, mediaType = ''): ViewerKind {
  const ext = extensionOf(name);
  const type = mediaType.trim().toLowerCase().split(';')[0];
  if (ext === 'pdf') return 'pdf';
  if (['docx', 'docm', 'dotx'].includes(ext)) return 'docx';
  if (['xlsx', 'xlsm', 'csv'].includes(ext)) return 'sheet';
  if (['pptx', 'ppsx'].includes(ext)) return 'pptx';
  if (type === DOCX_TYPE) return 'docx';
  if (type === XLSX_TYPE || type === 'text/csv') return 'sheet';
  if (type === PPTX_TYPE) return 'pptx';
  if (IMAGE_EXTENSIONS.has(ext)) return 'image';
  if (Object.prototype.hasOwnProperty.call(MEDIA, ext)) return MEDIA[ext].kind;
  if (type.startsWith('audio/')) return 'audio';
  if (type.startsWith('video/')) return 'video';
  const base = (name.split(/[\\/]/).pop() ?? '');
  if (TEXT_EXTENSIONS.has(ext) || base === 'Dockerfile' || isTextType(type)) return 'text';
  if (type === 'application/pdf') return 'pdf';
  if (type.startsWith('image/')) return 'image';
  return 'none';
}

/** Whether the panel's player can play a medium, and the media type it gets. */
export function mediaPlayback(name: string, mediaType = ''): { mediaType: string; plays: boolean } {
  const ext = extensionOf(name);
  if (Object.prototype.hasOwnProperty.call(MEDIA, ext)) return { mediaType: MEDIA[ext].mediaType, plays: MEDIA[ext].plays };
  const type = mediaType.trim().toLowerCase().split(';')[0];
  return { mediaType: type, plays: PLAYABLE_TYPES.has(type) };
}

export const PREVIEW_SIZE_LIMIT = 26_214_400;
export const INLINE_TEXT_LIMIT = 2_000_000;
