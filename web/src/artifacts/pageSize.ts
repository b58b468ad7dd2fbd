// The paper size an artifact prints on: Letter or A4 by the locale's region,
// unless the content's last unnamed @page rule gives a valid size.

export interface PageSize {
  widthPt: number;
  heightPt: number;
}

export const LETTER: PageSize = { widthPt: 612, heightPt: 792 };
export const A4: PageSize = { widthPt: 595.28, heightPt: 841.89 };

const LETTER_REGIONS = new Set(['US', 'CA', 'MX', 'PH', 'CL', 'CO', 'VE', 'PR', 'GT', 'CR', 'PA', 'SV', 'NI', 'DO', 'BZ']);

const PT_PER: Record<string, number> = {
  in: 72, cm: 72 / 2.54, mm: 72 / 25.4, q: 72 / 101.6, pt: 1, pc: 12, px: 0.75,
};

const MM = (w: number, h: number): PageSize => ({ widthPt: (w * 72) / 25.4, heightPt: (h * 72) / 25.4 });
const KEYWORDS: Record<string, PageSize> = {
  a5: MM(148, 210), a4: MM(210, 297), a3: MM(297, 420), b5: MM(176, 250), b4: MM(250, 353),
  'jis-b5': MM(182, 257), 'jis-b4': MM(257, 364), letter: LETTER, legal: { widthPt: 612, heightPt: 1008 }, ledger: { widthPt: 792, heightPt: 1224 },
};

/** The region of a locale tag ("en-US" → "US"), or null. */
export function regionOf(locale: string): string | null {
  try {
    const region = new Intl.Locale(locale).maximize().region;
    return region ?? null;
  } catch {
    return null;
  }
}

export function defaultPageSize(locale: string): PageSize {
  const region = regionOf(locale);
  return region && LETTER_REGIONS.has(region) ? LETTER : A4;
}

function length(token: string): number | null {
  const m = /^(\d+(?:\.\d+)?|\.\d+)(in|cm|mm|q|pt|pc|px)$/i.exec(token);
  if (!m) return null;
  const v = Number(m[1]) * PT_PER[m[2].toLowerCase()];
  return v > 0 && Number.isFinite(v) ? v : null;
}

/** Reads a `size` value: one or two lengths, or a keyword with an optional orientation. */
export function parseSizeValue(value: string): PageSize | null {
  const tokens = value.trim().toLowerCase().split(/\s+/).filter(Boolean);
  if (tokens.length === 0 || tokens.length > 2) return null;
  const a = length(tokens[0]);
  if (a !== null) {
    if (tokens.length === 1) return { widthPt: a, heightPt: a };
    const b = length(tokens[1]);
    return b === null ? null : { widthPt: a, heightPt: b };
  }
  let keyword: PageSize | null = null;
  let orientation: string | null = null;
  for (const t of tokens) {
    if (t === 'portrait' || t === 'landscape') {
      if (orientation) return null;
      orientation = t;
    } else if (Object.prototype.hasOwnProperty.call(KEYWORDS, t)) {
      if (keyword) return null;
      keyword = KEYWORDS[t];
    } else return null;
  }
  if (!keyword) return null;
  const long = Math.max(keyword.widthPt, keyword.heightPt);
  const short = Math.min(keyword.widthPt, keyword.heightPt);
  return orientation === 'landscape' ? { widthPt: long, heightPt: short } : { widthPt: short, heightPt: long };
}

/** The size of the last unnamed @page rule with a valid size, or null. */
export function pageRuleSize(content: string): PageSize | null {
  const stripped = content.replace(/\/\*[\s\S]*?\*\//g, '');
  const rule = /@page\s*([^{]*)\{([^}]*)\}/gi;
  let found: PageSize | null = null;
  for (let m = rule.exec(stripped); m; m = rule.exec(stripped)) {
    if (m[1].trim() !== '') continue; // named or pseudo-class pages do not count
    const decl = /(?:^|;)\s*size\s*:\s*([^;]*)/i.exec(m[2]);
    if (!decl) continue;
    const value = decl[1].replace(/!important/i, '').trim();
    if (value.toLowerCase() === 'auto') continue;
    const size = parseSizeValue(value);
    if (size) found = size;
  }
  return found;
}

export function printPageSize(content: string, locale: string): PageSize {
  return pageRuleSize(content) ?? defaultPageSize(locale);
}
