// The masking and extraction commands as the page calls them, with the
// answers read into the page's string indexes.
import { invoke } from '../ipc/core';
import { invokeBinary } from '../ipc/binary';

export interface MaskedSpan {
  placeholder: string;
  kind: string;
  original: string;
  start: number;
  end: number;
}
export interface CandidateNote {
  /** The kind the detector would have given it; a promotion takes it. */
  kind?: string;
  text: string;
  reason: string;
  start: number;
  end: number;
  detector: string;
}
export interface MaskResult {
  text: string;
  receipt: unknown;
  vaultId: string;
  leaseId: string;
  clean: boolean;
  masked: MaskedSpan[];
  candidates: CandidateNote[];
}
export interface Promotion {
  start: number;
  end: number;
  kind: string;
}
export interface MaskTextOptions {
  vaultId?: string;
  promote?: Promotion[];
  unmaskedAttachments: number;
  mentions?: Array<{ start: number; end: number; id: string }>;
}

/** What the page needs of the core; tests pass their own. */
export interface MaskingCommands {
  maskText(text: string, options: MaskTextOptions): Promise<MaskResult>;
  extractDocument(bytes: ArrayBuffer): Promise<string>;
  maskExtracted(text: string, options: { vaultId?: string }): Promise<MaskResult>;
  releaseLease(vaultId: string, leaseId: string): Promise<void>;
  unmaskText(vaultId: string, text: string): Promise<{ text: string; unresolved: number; restored: number }>;
}

export const coreMasking: MaskingCommands = {
  maskText: (text, o) => invoke<MaskResult>('mask_text', { text, ...(o.vaultId ? { vaultId: o.vaultId } : {}), promote: o.promote ?? [], unmaskedAttachments: o.unmaskedAttachments, ...(o.mentions ? { mentions: o.mentions } : {}) }),
  extractDocument: (bytes) => invokeBinary<string>('extract_document', bytes),
  maskExtracted: (text, o) => invoke<MaskResult>('mask_extracted_document', { text, ...(o.vaultId ? { vaultId: o.vaultId } : {}) }),
  releaseLease: async (vaultId, leaseId) => {
    await invoke('mask_lease_release', { vaultId, leaseId });
  },
  unmaskText: (vaultId, text) => invoke('unmask_text', { vaultId, text }),
};

export const PLACEHOLDER = /\[[A-Z]{2,12}_\d{1,6}\]/g;

export function isMaskableDocument(file: { name: string; type?: string }): boolean {
  const type = (file.type ?? '').toLowerCase();
  if (type === 'application/pdf' || type.startsWith('text/') || type === 'application/rtf') return true;
  if (type === 'application/vnd.openxmlformats-officedocument.wordprocessingml.document' || type === 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet') return true;
  return /\.(pdf|docx|xlsx|txt|csv|md|rtf)$/.test(file.name.toLowerCase());
}

/** The name of a masked document: the original without its last extension, and "-masked.txt". */
export function maskedName(name: string): string {
  const dot = name.lastIndexOf('.');
  return `${dot > 0 ? name.slice(0, dot) : name}-masked.txt`;
}
