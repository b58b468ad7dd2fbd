// Types of the Word document writer, for callers written in TypeScript.
export type Run = string | { text: string; bold?: boolean; highlight?: string; ins?: boolean; del?: boolean; author?: string };
export function makeZip(entries: Record<string, Uint8Array | string>): Uint8Array;
export function makeDocx(paragraphs: Array<string | Run[]>): Uint8Array;
export function readZipEntry(zip: Uint8Array, name: string): Uint8Array | null;
