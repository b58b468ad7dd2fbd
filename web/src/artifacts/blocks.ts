// Artifact blocks in message text: finding the "wendral-artifact" fences
// (with nested code samples), reading their headers, and rewriting the text
// so a renderer sees each block's fence longer than any fence inside it.
import { blockFilename, fileSlug, kindOfContent, kindOfType, type ArtifactKind } from './kinds';
import { parsePatch, type PatchHunk, type PatchParseError } from './patch';

export const ARTIFACT_INFO = 'wendral-artifact';

export interface BlockArtifact {
  id: string;
  type: ArtifactKind;
  title: string;
  body: string;
  filename: string;
  lang?: string;
  audience?: string;
  patch?: boolean;
  patchHunks?: PatchHunk[];
  patchError?: PatchParseError;
}

export type MessageSegment =
  | { kind: 'text'; text: string }
  | { kind: 'artifact'; artifact: BlockArtifact; source: string }
  /** A block that was opened but never closed (the reply is still writing it, or stopped). */
  | { kind: 'open'; source: string };

const FENCE = /^( {0,3})(`{3,})(.*)$/;
const TRAILING_OPEN = new RegExp('^(.*?\\S.*?)(`{3,})' + ARTIFACT_INFO + '[ \\t]*$');

interface Fence {
  ticks: number;
  info: string;
}

function fenceOf(line: string): Fence | null {
  const m = FENCE.exec(line);
  if (!m) return null;
  const info = m[3].trim();
  if (info.includes('`')) return null;
  return { ticks: m[2].length, info };
}

/** Splits a line that carries text and then an artifact fence into the two parts. */
function splitTrailingOpen(line: string): [string, string] | null {
  if (fenceOf(line)) return null;
  const m = TRAILING_OPEN.exec(line);
  if (!m) return null;
  return [m[1], `${m[2]}${ARTIFACT_INFO}`];
}

/** Reads the header object at the start of a block body: answers it and the content after its newline. */
export function readHeader(body: string): { header: Record<string, unknown>; content: string } | null {
  let i = 0;
  while (i < body.length && /\s/.test(body[i])) i++;
  if (body[i] !== '{') return null;
  let depth = 0;
  let inString = false;
  let end = -1;
  for (let k = i; k < body.length; k++) {
    const c = body[k];
    if (inString) {
      if (c === '\\') k++;
      else if (c === '"') inString = false;
      continue;
    }
    if (c === '"') inString = true;
    else if (c === '{') depth++;
    else if (c === '}' && --depth === 0) {
      end = k + 1;
      break;
    }
  }
  if (end < 0) return null;
  let header: unknown;
  try {
    header = JSON.parse(body.slice(i, end));
  } catch {
    return null;
  }
  if (typeof header !== 'object' || header === null || Array.isArray(header)) return null;
  const rest = body.slice(end).replace(/^[ \t]*/, '');
  if (rest !== '' && !rest.startsWith('\n')) return null;
  return { header: header as Record<string, unknown>, content: rest.slice(1) };
}

const text = (v: unknown) => (typeof v === 'string' ? v : undefined);

/** The artifact a block body describes, or null when its header does not parse. */
export function artifactOfBody(body: string): BlockArtifact | null {
  const read = readHeader(body);
  if (!read) return null;
  const { header, content } = read;
  const rawId = text(header.id)?.trim();
  const rawType = text(header.type)?.trim();
  const rawTitle = text(header.title)?.trim();
  const lang = text(header.lang)?.trim() || undefined;
  const patch = header.patch === true;
  if (patch && (!rawId || !rawType)) return null;
  const type = rawType ? kindOfType(rawType) : kindOfContent(content);
  const id = rawId || fileSlug(rawTitle ?? '') || 'artifact';
  const artifact: BlockArtifact = {
    id,
    type,
    title: rawTitle || rawId || 'Artifact',
    body: content,
    filename: blockFilename(rawTitle, rawId, type, lang),
  };
  if (lang) artifact.lang = lang;
  const audience = text(header.audience);
  if (audience) artifact.audience = audience;
  if (patch) {
    artifact.patch = true;
    const parsed = parsePatch(content);
    if (parsed.ok) artifact.patchHunks = parsed.hunks;
    else artifact.patchError = parsed.error;
  }
  return artifact;
}

interface Scan {
  segments: MessageSegment[];
  rewritten: string;
}

/** Finds the artifact blocks of a message and rewrites its fences for rendering. */
export function scanMessage(message: string): Scan {
  const lines = message.split('\n');
  const segments: MessageSegment[] = [];
  const out: string[] = [];
  let textLines: string[] = [];
  const flushText = () => {
    if (textLines.length > 0) {
      const joined = textLines.join('\n');
      if (joined.trim() !== '') segments.push({ kind: 'text', text: joined });
      textLines = [];
    }
  };

  let i = 0;
  // Fences outside artifact blocks are tracked so an artifact fence inside an
  // ordinary code sample stays part of the sample.
  let outerFence: Fence | null = null;
  while (i < lines.length) {
    let line = lines[i];
    if (outerFence) {
      const f = fenceOf(line);
      if (f && f.info === '' && f.ticks >= outerFence.ticks) outerFence = null;
      textLines.push(line);
      out.push(line);
      i++;
      continue;
    }
    const split = splitTrailingOpen(line);
    if (split) {
      textLines.push(split[0]);
      out.push(split[0]);
      line = split[1];
    }
    const open = fenceOf(line);
    if (!open || open.info !== ARTIFACT_INFO) {
      if (open) outerFence = open;
      textLines.push(line);
      out.push(line);
      i++;
      continue;
    }
    // An artifact block: collect its body up to the closing fence.
    const nested: number[] = [];
    const body: string[] = [];
    let longestInner = 0;
    let closed = false;
    let k = i + 1;
    for (; k < lines.length; k++) {
      const f = fenceOf(lines[k]);
      if (f) {
        if (f.info === '') {
          if (nested.length > 0 && f.ticks >= nested[nested.length - 1]) {
            nested.pop();
            longestInner = Math.max(longestInner, f.ticks);
            body.push(lines[k]);
            continue;
          }
          if (nested.length === 0 && f.ticks >= open.ticks) {
            closed = true;
            break;
          }
        } else if (open.ticks === 3 || f.ticks < open.ticks) {
          nested.push(f.ticks);
          longestInner = Math.max(longestInner, f.ticks);
          body.push(lines[k]);
          continue;
        }
        longestInner = Math.max(longestInner, f.ticks);
      }
      body.push(lines[k]);
    }
    const source = body.join('\n');
    flushText();
    const fence = '`'.repeat(Math.max(4, longestInner + 1));
    out.push(fence + ARTIFACT_INFO, ...body);
    if (closed) {
      out.push(fence);
      const artifact = artifactOfBody(source);
      segments.push(artifact ? { kind: 'artifact', artifact, source } : { kind: 'text', text: [line, ...body, lines[k]].join('\n') });
      i = k + 1;
    } else {
      segments.push({ kind: 'open', source });
      i = k;
    }
  }
  flushText();
  return { segments, rewritten: out.join('\n') };
}

/** The artifacts of a message, in order (closed blocks whose header parses). */
export function artifactsOf(message: string): BlockArtifact[] {
  return scanMessage(message).segments.flatMap((s) => (s.kind === 'artifact' ? [s.artifact] : []));
}
