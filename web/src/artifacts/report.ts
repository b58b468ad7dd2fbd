// Reports: the JSON envelope of blocks and datasets an agent sends, checked
// against the size, count and nesting limits before anything is drawn.
import { checkReviewBlock, checkReviewDataset, REVIEW_CAP_PER_REPORT, ReviewIssue, type ReviewDataset } from './reviewBlock';

export const REPORT_BYTE_CAP = 262_144;
export const REVIEW_REPORT_BYTE_CAP = 1_048_576;
export const REPORT_CELL_CAP = 50_000;
export const REPORT_BLOCK_CAP = 400;
export const REPORT_DEPTH_CAP = 6;

export type Cell = number | string | null;
export interface Dataset {
  rows: Array<Record<string, Cell>>;
  provenance?: unknown;
}
export interface ReportBlock {
  type: string;
  [key: string]: unknown;
}
export interface Report {
  v: 1 | 2;
  title: string;
  subtitle?: string;
  period?: string;
  asOf?: string;
  currency?: string;
  negatives?: 'parens' | 'minus';
  locale?: string;
  source?: string;
  data?: Record<string, Dataset>;
  blocks: ReportBlock[];
  asks?: Array<{ label: string; prompt: string }>;
}

export type ReportCheck = { ok: true; report: Report } | { ok: false; message: string };

const LOCALES = new Set(['en-US', 'en-GB', 'en-AU', 'en-CA', 'en-IE', 'en-IN', 'en-NZ', 'de-DE', 'de-CH', 'fr-FR', 'fr-CA', 'es-ES', 'es-MX', 'it-IT',
  'nl-NL', 'pt-BR', 'pt-PT', 'sv-SE', 'da-DK', 'nb-NO', 'fi-FI', 'pl-PL', 'tr-TR', 'ja-JP', 'ko-KR', 'zh-CN']);
const BLOCK_TYPES = new Set(['hero', 'stats', 'table', 'chart', 'callout', 'text', 'list', 'section', 'columns', 'review']);
const FORMATS = new Set(['number', 'integer', 'currency', 'percent', 'signed', 'signedCurrency', 'signedPercent', 'text', 'date', 'badge']);
const IDENT = /^[a-z][a-z0-9_]*$/;
const utf8 = (s: string) => new TextEncoder().encode(s).length;

class Issue extends Error {
  constructor(readonly path: string, message: string) {
    super(message);
  }
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
function str(v: unknown, path: string, min: number, max: number, optional = false): void {
  if (v === undefined && optional) return;
  if (typeof v !== 'string' || v.length < min || v.length > max) throw new Issue(path, `expected text of ${min} to ${max} characters`);
}
function int(v: unknown, path: string, min: number, max: number, optional = true): void {
  if (v === undefined && optional) return;
  if (typeof v !== 'number' || !Number.isInteger(v) || v < min || v > max) throw new Issue(path, `expected a whole number from ${min} to ${max}`);
}
function oneOf(v: unknown, path: string, values: Set<string> | string[], optional = true): void {
  if (v === undefined && optional) return;
  const set = values instanceof Set ? values : new Set(values);
  if (typeof v !== 'string' || !set.has(v)) throw new Issue(path, 'is not one of the allowed values');
}

function checkDataset(name: string, d: unknown, review: boolean): number {
  const path = `data.${name}`;
  if (!IDENT.test(name)) throw new Issue(path, 'dataset names are lowercase identifiers');
  if (!isObj(d)) throw new Issue(path, 'expected a dataset object');
  if (review && 'files' in d) {
    // Review datasets follow their own rules and count no plain cells.
    try {
      checkReviewDataset(d, path);
    } catch (e) {
      if (e instanceof ReviewIssue) throw new Issue(e.path, e.message);
      throw e;
    }
    return 0;
  }
  if (!Array.isArray(d.rows)) throw new Issue(`${path}.rows`, 'expected a list of rows');
  if (d.rows.length > 1000) throw new Issue(`${path}.rows`, 'a dataset holds at most 1000 rows');
  let cells = 0;
  d.rows.forEach((row, i) => {
    if (!isObj(row)) throw new Issue(`${path}.rows.${i}`, 'expected a row object');
    const keys = Object.keys(row);
    if (keys.length > 24) throw new Issue(`${path}.rows.${i}`, 'a row has at most 24 keys');
    for (const k of keys) {
      const v = row[k];
      if (k === '_indent') {
        int(v, `${path}.rows.${i}._indent`, 0, 3);
        continue;
      }
      if (!IDENT.test(k)) throw new Issue(`${path}.rows.${i}.${k}`, 'keys are lowercase identifiers');
      if (!(v === null || (typeof v === 'number' && Number.isFinite(v)) || (typeof v === 'string' && v.length <= 280))) {
        throw new Issue(`${path}.rows.${i}.${k}`, 'a cell is a number, text of at most 280 characters, or null');
      }
      cells++;
    }
  });
  return cells;
}

interface Walk {
  blocks: number;
  datasets: Set<string>;
  v: number;
  data: Record<string, unknown>;
  reviews: { states: Set<string>; datasets: Set<string> };
}

function checkBlock(b: unknown, path: string, depth: number, walk: Walk): void {
  if (depth > REPORT_DEPTH_CAP) throw new Issue(path, `blocks nest at most ${REPORT_DEPTH_CAP} levels`);
  if (!isObj(b)) throw new Issue(path, 'expected a block object');
  walk.blocks++;
  if (walk.blocks > REPORT_BLOCK_CAP) throw new Issue(path, 'the report has more than 400 blocks');
  oneOf(b.type, `${path}.type`, BLOCK_TYPES, false);
  const fmt = (v: unknown, p: string) => oneOf(v, p, FORMATS);
  const dataRef = (v: unknown, p: string, optional: boolean) => {
    if (v === undefined && optional) return;
    if (typeof v !== 'string' || !walk.datasets.has(v)) throw new Issue(p, `names a dataset the report does not carry`);
  };
  switch (b.type) {
    case 'hero':
      str(b.label, `${path}.label`, 1, 80);
      fmt(b.format, `${path}.format`);
      int(b.decimals, `${path}.decimals`, 0, 4);
      oneOf(b.good, `${path}.good`, ['up', 'down']);
      break;
    case 'stats':
      if (!Array.isArray(b.items) || b.items.length < 1 || b.items.length > 8) throw new Issue(`${path}.items`, 'expected 1 to 8 items');
      int(b.columns, `${path}.columns`, 2, 4);
      b.items.forEach((it, i) => {
        if (!isObj(it)) throw new Issue(`${path}.items.${i}`, 'expected an item object');
        str(it.label, `${path}.items.${i}.label`, 1, 80);
        fmt(it.format, `${path}.items.${i}.format`);
        int(it.decimals, `${path}.items.${i}.decimals`, 0, 4);
        if (it.trend !== undefined && (!Array.isArray(it.trend) || it.trend.length < 2 || it.trend.length > 60 || !it.trend.every((n) => typeof n === 'number' && Number.isFinite(n)))) {
          throw new Issue(`${path}.items.${i}.trend`, 'a trend is 2 to 60 numbers');
        }
      });
      break;
    case 'table':
      str(b.title, `${path}.title`, 1, 120);
      dataRef(b.data, `${path}.data`, false);
      if (!Array.isArray(b.columns) || b.columns.length < 1 || b.columns.length > 24) throw new Issue(`${path}.columns`, 'expected 1 to 24 columns');
      b.columns.forEach((c, i) => {
        if (!isObj(c)) throw new Issue(`${path}.columns.${i}`, 'expected a column object');
        str(c.key, `${path}.columns.${i}.key`, 1, 64);
        str(c.label, `${path}.columns.${i}.label`, 1, 80);
        fmt(c.format, `${path}.columns.${i}.format`);
        oneOf(c.align, `${path}.columns.${i}.align`, ['left', 'right', 'center']);
        if (c.tones !== undefined && (!isObj(c.tones) || Object.keys(c.tones).length > 16)) throw new Issue(`${path}.columns.${i}.tones`, 'at most 16 tones');
      });
      int(b.maxRows, `${path}.maxRows`, 1, 1000);
      break;
    case 'chart': {
      str(b.title, `${path}.title`, 1, 120);
      dataRef(b.data, `${path}.data`, true);
      if (!isObj(b.chart)) throw new Issue(`${path}.chart`, 'expected chart options');
      if (utf8(JSON.stringify(b.chart)) > 16_384) throw new Issue(`${path}.chart`, 'chart options are at most 16 KB');
      if (b.data !== undefined && 'data' in b.chart) throw new Issue(`${path}.chart.data`, 'rows come either from data or from chart.data, not both');
      break;
    }
    case 'callout':
      oneOf(b.tone, `${path}.tone`, ['info', 'positive', 'warning', 'critical'], false);
      str(b.text, `${path}.text`, 1, 4000);
      break;
    case 'text':
      str(b.text, `${path}.text`, 1, 4000);
      break;
    case 'list':
      if (!Array.isArray(b.items) || b.items.length < 1 || b.items.length > 50) throw new Issue(`${path}.items`, 'expected 1 to 50 items');
      b.items.forEach((it, i) => {
        if (!isObj(it)) throw new Issue(`${path}.items.${i}`, 'expected an item object');
        str(it.text, `${path}.items.${i}.text`, 1, 280);
      });
      break;
    case 'section':
      str(b.title, `${path}.title`, 1, 120);
      if (!Array.isArray(b.blocks)) throw new Issue(`${path}.blocks`, 'expected a list of blocks');
      b.blocks.forEach((c, i) => checkBlock(c, `${path}.blocks.${i}`, depth + 1, walk));
      break;
    case 'columns': {
      if (!Array.isArray(b.blocks) || b.blocks.length < 2 || b.blocks.length > 3) throw new Issue(`${path}.blocks`, 'a columns block holds 2 to 3 blocks');
      oneOf(b.ratio, `${path}.ratio`, ['1:1', '2:1', '1:2', '1:1:1']);
      if (typeof b.ratio === 'string' && b.ratio.split(':').length !== b.blocks.length) throw new Issue(`${path}.ratio`, 'the ratio has as many parts as the block has columns');
      b.blocks.forEach((c, i) => checkBlock(c, `${path}.blocks.${i}`, depth + 1, walk));
      break;
    }
    case 'review':
      if (walk.v !== 2) throw new Issue(`${path}.type`, 'review blocks need a version 2 report');
      str(b.title, `${path}.title`, 1, 120);
      dataRef(b.data, `${path}.data`, false);
      if (typeof b.state !== 'string' || !IDENT.test(b.state)) throw new Issue(`${path}.state`, 'expected a lowercase identifier');
      if (!Array.isArray(b.columns) || b.columns.length < 1 || b.columns.length > 100) throw new Issue(`${path}.columns`, 'expected 1 to 100 columns');
      {
        const d = walk.data[b.data as string] as Record<string, unknown>;
        if (!('files' in d)) throw new Issue(`${path}.data`, 'names a dataset that is not a review dataset');
        if (walk.reviews.datasets.has(b.data as string) || walk.reviews.states.has(b.state)) throw new Issue(path, 'each review has a state document and a dataset of its own');
        walk.reviews.datasets.add(b.data as string);
        walk.reviews.states.add(b.state);
        if (walk.reviews.states.size > REVIEW_CAP_PER_REPORT) throw new Issue(path, `a report holds at most ${REVIEW_CAP_PER_REPORT} reviews`);
        try {
          checkReviewBlock(b, d as unknown as ReviewDataset, path);
        } catch (e) {
          if (e instanceof ReviewIssue) throw new Issue(e.path, e.message);
          throw e;
        }
      }
      break;
  }
}

/** Reads and checks a report source: the report, or the message that refuses it. */
export function checkReport(source: string): ReportCheck {
  const bytes = utf8(source);
  const hasReview = /"type"\s*:\s*"review"/.test(source);
  const cap = hasReview ? REVIEW_REPORT_BYTE_CAP : REPORT_BYTE_CAP;
  if (bytes > cap) {
    const n = Math.ceil(bytes / 1024);
    return {
      ok: false,
      message: hasReview
        ? `The report is ${n} KB; the cap for a review is ${cap / 1024} KB — split the review by _group into separate reports.`
        : `The report is ${n} KB; the cap is ${cap / 1024} KB — keep curated rows and move large tables to a separate file.`,
    };
  }
  let json: unknown;
  try {
    json = JSON.parse(source);
  } catch {
    return { ok: false, message: looksCutOff(source) ? 'The output was cut off before the report JSON closed; shorten data — keep curated rows in the report and move large tables to a separate file.' : 'The report is not valid JSON.' };
  }
  if (!isObj(json)) return { ok: false, message: 'The report does not match the report envelope.' };
  try {
    if (json.v !== 1 && json.v !== 2) throw new Issue('v', 'expected 1 or 2');
    str(json.title, 'title', 1, 120);
    str(json.subtitle, 'subtitle', 0, 600, true);
    str(json.period, 'period', 0, 80, true);
    if (json.asOf !== undefined && (typeof json.asOf !== 'string' || json.asOf.length > 32 || Number.isNaN(Date.parse(json.asOf)))) throw new Issue('asOf', 'expected an ISO date');
    if (json.currency !== undefined && (typeof json.currency !== 'string' || !/^[A-Z]{3}$/.test(json.currency))) throw new Issue('currency', 'expected an ISO 4217 code');
    oneOf(json.negatives, 'negatives', ['parens', 'minus']);
    oneOf(json.locale, 'locale', LOCALES);
    str(json.source, 'source', 0, 600, true);
    const datasets = new Set<string>();
    let cells = 0;
    if (json.data !== undefined) {
      if (!isObj(json.data)) throw new Issue('data', 'expected datasets by name');
      const names = Object.keys(json.data);
      if (names.length > 32) throw new Issue('data', 'a report carries at most 32 datasets');
      for (const name of names) {
        cells += checkDataset(name, json.data[name], json.v === 2);
        datasets.add(name);
      }
    }
    if (cells > REPORT_CELL_CAP) {
      return { ok: false, message: `the report carries ${cells} cells — the cap is ${REPORT_CELL_CAP}; keep curated rows and move the detail to a separate file` };
    }
    if (!Array.isArray(json.blocks) || json.blocks.length === 0) throw new Issue('blocks', 'expected at least one block');
    const walk: Walk = { blocks: 0, datasets, v: json.v, data: isObj(json.data) ? json.data : {}, reviews: { states: new Set(), datasets: new Set() } };
    json.blocks.forEach((b, i) => checkBlock(b, `blocks.${i}`, 1, walk));
    if (json.asks !== undefined) {
      if (!Array.isArray(json.asks) || json.asks.length > 6) throw new Issue('asks', 'at most 6 asks');
      json.asks.forEach((a, i) => {
        if (!isObj(a)) throw new Issue(`asks.${i}`, 'expected an ask object');
        str(a.label, `asks.${i}.label`, 1, 80);
        str(a.prompt, `asks.${i}.prompt`, 1, 200);
      });
    }
  } catch (e) {
    if (e instanceof Issue) {
      if (e.message === 'the report has more than 400 blocks') return { ok: false, message: e.message };
      return { ok: false, message: `${e.path}: ${e.message}` };
    }
    return { ok: false, message: 'The report does not match the report envelope.' };
  }
  return { ok: true, report: json as unknown as Report };
}

/** Whether a JSON text stops inside an open object, array or string (the writer was cut off). */
function looksCutOff(source: string): boolean {
  let depth = 0;
  let inString = false;
  for (let i = 0; i < source.length; i++) {
    const c = source[i];
    if (inString) {
      if (c === '\\') i++;
      else if (c === '"') inString = false;
    } else if (c === '"') inString = true;
    else if (c === '{' || c === '[') depth++;
    else if (c === '}' || c === ']') depth--;
  }
  return inString || depth > 0;
}
