// Types of the stand-in's suggested-edits store, for callers written in TypeScript.
import type { Run } from '../documents/docx.mjs';
export type EditRun = Run | { text: string; ins?: boolean; del?: boolean; edit?: string; bold?: boolean };
export class DocxEditStore {
  add(conversationId: string, fileId: string, name: string, paragraphs: Array<string | EditRun[]>, options?: { groups?: Record<string, string>; notApplied?: Array<Record<string, unknown>> }): unknown;
  changes(conversationId: string, fileId: string): unknown;
  resolve(conversationId: string, fileId: string, body: unknown): unknown;
  reviewed(conversationId: string, fileId: string, baseFileId: string, bytes: Uint8Array): unknown;
  file(conversationId: string, fileId: string): { name: string; contentType: string; data: Uint8Array } | null;
}
export function answer(call: () => unknown): { status: number; body: { data?: unknown; error?: { code: string; message: string } } };
