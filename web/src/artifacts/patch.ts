// Search-and-replace patches with which agents revise an artifact: parsing
// the hunks and applying them with exact, trailing-trimmed and re-indenting
// matches.

export interface PatchHunk {
  search: string[];
  replace: string[];
}

export type PatchParseError = 'empty' | 'malformed' | 'unterminated';
export type PatchApplyError = 'search_ambiguous' | 'search_not_found';

const SEARCH = /^<<<<<<< SEARCH[ \t]*$/;
const DIVIDER = /^=======[ \t]*$/;
const REPLACE = /^>>>>>>> REPLACE[ \t]*$/;
const isMarker = (line: string) => SEARCH.test(line) || DIVIDER.test(line) || REPLACE.test(line);

export function parsePatch(text: string): { ok: true; hunks: PatchHunk[] } | { ok: false; error: PatchParseError } {
  if (text.trim() === '') return { ok: false, error: 'empty' };
  const lines = text.replace(/\r\n?/g, '\n').split('\n');
  const hunks: PatchHunk[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (line.trim() === '') {
      i++;
      continue;
    }
    if (!SEARCH.test(line)) return { ok: false, error: 'malformed' };
    i++;
    const search: string[] = [];
    while (i < lines.length && !DIVIDER.test(lines[i])) {
      if (isMarker(lines[i])) return { ok: false, error: 'malformed' };
      search.push(lines[i++]);
    }
    if (i >= lines.length) return { ok: false, error: 'unterminated' };
    i++;
    const replace: string[] = [];
    while (i < lines.length && !REPLACE.test(lines[i])) {
      if (isMarker(lines[i])) return { ok: false, error: 'malformed' };
      replace.push(lines[i++]);
    }
    if (i >= lines.length) return { ok: false, error: 'unterminated' };
    i++;
    if (search.length === 0 || search.every((l) => l === '')) return { ok: false, error: 'malformed' };
    hunks.push({ search, replace });
  }
  if (hunks.length === 0) return { ok: false, error: 'empty' };
  return { ok: true, hunks };
}

function occurrences(haystack: string, needle: string): number[] {
  const found: number[] = [];
  for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1)) found.push(at);
  return found;
}

const trimEnd = (line: string) => line.replace(/[ \t]+$/, '');
const indentOf = (line: string) => /^[ \t]*/.exec(line)![0];

/** Finds where `search` lines match `content` lines under `same`; answers the starting line indexes. */
function lineMatches(content: string[], search: string[], same: (a: string, b: string) => boolean): number[] {
  const found: number[] = [];
  for (let start = 0; start + search.length <= content.length; start++) {
    let ok = true;
    for (let k = 0; k < search.length && ok; k++) ok = same(content[start + k], search[k]);
    if (ok) found.push(start);
  }
  return found;
}

function reindent(lines: string[], from: string, to: string): string[] {
  return lines.map((line) => {
    if (line.trim() === '') return line;
    if (to.length >= from.length) return to.slice(0, to.length - from.length) + line;
    const drop = from.length - to.length;
    const lead = indentOf(line);
    return line.slice(Math.min(drop, lead.length));
  });
}

function applyHunk(content: string, hunk: PatchHunk): { ok: true; content: string } | { ok: false; error: PatchApplyError } {
  const search = hunk.search.join('\n');
  const replace = hunk.replace.join('\n');
  const exact = occurrences(content, search);
  if (exact.length === 1) return { ok: true, content: content.slice(0, exact[0]) + replace + content.slice(exact[0] + search.length) };
  if (exact.length > 1) return { ok: false, error: 'search_ambiguous' };

  const lines = content.split('\n');
  const trimmed = lineMatches(lines, hunk.search, (a, b) => trimEnd(a) === trimEnd(b));
  if (trimmed.length > 1) return { ok: false, error: 'search_ambiguous' };
  if (trimmed.length === 1) {
    const at = trimmed[0];
    return { ok: true, content: [...lines.slice(0, at), ...hunk.replace, ...lines.slice(at + hunk.search.length)].join('\n') };
  }

  const loose = lineMatches(lines, hunk.search, (a, b) => a.trim() === b.trim());
  if (loose.length > 1) return { ok: false, error: 'search_ambiguous' };
  if (loose.length === 0) return { ok: false, error: 'search_not_found' };
  const at = loose[0];
  const replacement = reindent(hunk.replace, indentOf(hunk.search[0]), indentOf(lines[at]));
  return { ok: true, content: [...lines.slice(0, at), ...replacement, ...lines.slice(at + hunk.search.length)].join('\n') };
}

/** Applies the hunks in order to the previous content (line endings made "\n"). */
export function applyPatch(previous: string, hunks: PatchHunk[]): { ok: true; content: string } | { ok: false; error: PatchApplyError; hunk: number } {
  let content = previous.replace(/\r\n?/g, '\n');
  for (let i = 0; i < hunks.length; i++) {
    const step = applyHunk(content, hunks[i]);
    if (!step.ok) return { ok: false, error: step.error, hunk: i };
    content = step.content;
  }
  return { ok: true, content };
}
