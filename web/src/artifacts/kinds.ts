// Artifact kinds: how a header's type names a kind, their media types, card
// badges and titles, and the names artifacts are saved under.

export type ArtifactKind = 'html' | 'svg' | 'markdown' | 'diagram' | 'code' | 'app' | 'view-spec' | 'report';

export const ARTIFACT_KINDS: readonly ArtifactKind[] = ['html', 'svg', 'markdown', 'diagram', 'code', 'app', 'view-spec', 'report'];

const TYPE_NAMES: Record<string, ArtifactKind> = {
  html: 'html', 'text/html': 'html',
  markdown: 'markdown', md: 'markdown', 'text/markdown': 'markdown',
  diagram: 'diagram', 'application/vnd.wendral.diagram': 'diagram',
  svg: 'svg', 'image/svg+xml': 'svg',
  code: 'code', 'application/vnd.wendral.code': 'code',
  app: 'app', 'text/jsx': 'app', 'application/vnd.wendral.app': 'app',
  'view-spec': 'view-spec', 'application/vnd.wendral.view-spec+json': 'view-spec',
  report: 'report', 'application/vnd.wendral.report+json': 'report',
};

/** The kind a header's `type` names; anything unknown is code. */
export function kindOfType(type: string): ArtifactKind {
  return Object.prototype.hasOwnProperty.call(TYPE_NAMES, type) ? TYPE_NAMES[type] : 'code';
}

/** The kind content implies when a header gives no type. */
export function kindOfContent(content: string): ArtifactKind {
  let s = content.replace(/^\uFEFF/, '');
  for (;;) {
    const before = s;
    s = s.replace(/^\s+/, '');
    if (s.startsWith('<?xml')) {
      const end = s.indexOf('?>');
      s = end < 0 ? '' : s.slice(end + 2);
    } else if (s.startsWith('<!--')) {
      const end = s.indexOf('-->');
      s = end < 0 ? '' : s.slice(end + 3);
    }
    if (s === before) break;
  }
  const head = s.slice(0, 16).toLowerCase();
  if (head.startsWith('<!doctype html') || head.startsWith('<html')) return 'html';
  if (head.startsWith('<svg')) return 'svg';
  return 'code';
}

/** Media types artifacts are stored under. */
export const STORED_MEDIA_TYPE: Record<ArtifactKind, string> = {
  html: 'text/html',
  svg: 'image/svg+xml',
  markdown: 'text/markdown',
  diagram: 'text/plain',
  code: 'text/plain',
  app: 'text/jsx',
  'view-spec': 'application/vnd.wendral.view-spec+json',
  report: 'application/vnd.wendral.report+json',
};

/** Media types of the kinds as the frames and lists name them. */
export const KIND_MEDIA_TYPE: Record<ArtifactKind, string> = {
  ...STORED_MEDIA_TYPE,
  diagram: 'application/vnd.wendral.diagram',
  code: 'application/vnd.wendral.code',
};

export const KIND_BADGE: Record<ArtifactKind, string> = {
  html: 'HTML', svg: 'SVG', markdown: 'MD', diagram: 'DIAGRAM', code: 'code', app: 'VIEW', 'view-spec': 'PANEL', report: 'REPORT',
};

export const KIND_TITLE: Record<ArtifactKind, string> = {
  html: 'Page', svg: 'Vector graphic', markdown: 'Document', diagram: 'Diagram', code: 'Code', app: 'App', 'view-spec': 'Panel', report: 'Report',
};

const SPECIAL_LETTERS: Record<string, string> = {
  'æ': 'ae', 'ð': 'd', 'đ': 'd', 'ħ': 'h', 'ı': 'i', 'ĸ': 'k', 'ł': 'l', 'ŋ': 'n', 'œ': 'oe', 'ø': 'o', 'ß': 'ss', 'þ': 'th', 'ŧ': 't',
};

/** The slug of an artifact block's file name: plain lower-case letters, digits and single hyphens. */
export function fileSlug(text: string): string {
  let s = text.toLowerCase().normalize('NFKD').replace(/[\u0300-\u036f]/g, '');
  s = s.replace(/[æðđħıĸłŋœøßþŧ]/g, (c) => SPECIAL_LETTERS[c]);
  s = s.replace(/[^a-z0-9]+/g, '-').replace(/^-+/, '');
  return s.slice(0, 64).replace(/-+$/, '');
}

const BLOCK_CODE_EXTENSIONS: Record<string, string> = {
  bash: 'sh', sh: 'sh', shell: 'sh', zsh: 'sh', c: 'c', cpp: 'cpp', cs: 'cs', csharp: 'cs', css: 'css', dart: 'dart', diff: 'diff',
  dockerfile: 'dockerfile', elixir: 'ex', go: 'go', graphql: 'graphql', html: 'html', ini: 'ini', java: 'java', js: 'js', javascript: 'js',
  json: 'json', jsonc: 'jsonc', jsx: 'jsx', kotlin: 'kt', kt: 'kt', lua: 'lua', markdown: 'md', md: 'md', patch: 'patch', perl: 'pl',
  php: 'php', powershell: 'ps1', py: 'py', python: 'py', r: 'r', rb: 'rb', ruby: 'rb', rs: 'rs', rust: 'rs', scala: 'scala', sql: 'sql',
  svg: 'svg', swift: 'swift', terraform: 'tf', tf: 'tf', toml: 'toml', ts: 'ts', typescript: 'ts', tsx: 'tsx', xml: 'xml', yaml: 'yaml', yml: 'yml',
};

const BLOCK_EXTENSIONS: Record<Exclude<ArtifactKind, 'code'>, string> = {
  html: 'html', svg: 'svg', markdown: 'md', diagram: 'mmd', app: 'jsx', 'view-spec': 'json', report: 'json',
};

/** Extension of an artifact block's file. */
export function blockExtension(kind: ArtifactKind, lang?: string): string {
  if (kind !== 'code') return BLOCK_EXTENSIONS[kind];
  const key = (lang ?? '').trim().toLowerCase();
  return Object.prototype.hasOwnProperty.call(BLOCK_CODE_EXTENSIONS, key) ? BLOCK_CODE_EXTENSIONS[key] : 'txt';
}

/** File name of an artifact block: the slug of its title, else of its id, else "artifact". */
export function blockFilename(title: string | undefined, id: string | undefined, kind: ArtifactKind, lang?: string): string {
  const slug = fileSlug(title ?? '') || fileSlug(id ?? '') || 'artifact';
  return `${slug}.${blockExtension(kind, lang)}`;
}

const EXPORT_CODE_EXTENSIONS: Record<string, string> = {
  js: 'js', javascript: 'js', jsx: 'jsx', ts: 'ts', typescript: 'ts', tsx: 'tsx', python: 'py', py: 'py', ruby: 'rb', rust: 'rs', go: 'go',
  java: 'java', csharp: 'cs', cpp: 'cpp', c: 'c', php: 'php', swift: 'swift', kotlin: 'kt', shell: 'sh', bash: 'sh', sql: 'sql', json: 'json',
  yaml: 'yaml', yml: 'yml', html: 'html', css: 'css',
};

const EXPORT_EXTENSIONS: Record<Exclude<ArtifactKind, 'code'>, string> = {
  html: 'html', svg: 'svg', markdown: 'md', diagram: 'mmd', app: 'html', 'view-spec': 'json', report: 'json',
};

/** The slug a saved artifact is named by. */
export function exportSlug(title: string | undefined, id: string | undefined): string {
  const source = (title ?? '').trim() || (id ?? '').trim() || 'artifact';
  const slug = source.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 64);
  return slug || 'artifact';
}

export function exportExtension(kind: ArtifactKind, lang?: string): string {
  if (kind !== 'code') return EXPORT_EXTENSIONS[kind];
  const key = (lang ?? '').trim().toLowerCase();
  return Object.prototype.hasOwnProperty.call(EXPORT_CODE_EXTENSIONS, key) ? EXPORT_CODE_EXTENSIONS[key] : 'txt';
}

/** The file name an artifact is saved under as a file of its kind. */
export function exportFilename(artifact: { title?: string; id?: string; kind: ArtifactKind; lang?: string }): string {
  return `${exportSlug(artifact.title, artifact.id)}.${exportExtension(artifact.kind, artifact.lang)}`;
}

/** The file name of an artifact's PDF export. */
export function exportPdfName(artifact: { title?: string; id?: string }): string {
  return `${exportSlug(artifact.title, artifact.id)}.pdf`;
}

function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

/** What a saved HTML artifact holds: a fragment gets a minimal document around it. */
export function htmlForSaving(body: string, title?: string): string {
  if (/<html[\s>]/i.test(body)) return body;
  const name = escapeHtml((title ?? '').trim() || 'Artifact');
  return `<!DOCTYPE html>\n<html>\n<head>\n<meta charset="utf-8">\n<meta name="viewport" content="width=device-width, initial-scale=1">\n<title>${name}</title>\n</head>\n<body>\n${body}\n</body>\n</html>\n`;
}
