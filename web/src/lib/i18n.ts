// Message lookup: dotted keys into the English catalogue, {word}
// placeholders filled from the arguments, unknown keys shown as themselves.
import { en, type Catalogue } from './catalogue.en';

const PLACEHOLDER = /\{(\w+)\}/g;

export function lookup(table: Catalogue, key: string, args?: Record<string, unknown>): string {
  let node: unknown = table;
  for (const part of key.split('.')) {
    if (typeof node !== 'object' || node === null || !Object.prototype.hasOwnProperty.call(node, part)) return key;
    node = (node as Record<string, unknown>)[part];
  }
  if (typeof node === 'object' && node !== null && args && typeof args.count === 'number' && 'one' in node && 'other' in node) {
    node = args.count === 1 ? (node as { one: unknown }).one : (node as { other: unknown }).other;
  }
  if (typeof node !== 'string') return key;
  if (!args) return node;
  return node.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(args, name) ? String(args[name]) : whole,
  );
}

export function t(key: string, args?: Record<string, unknown>): string {
  return lookup(en, key, args);
}
