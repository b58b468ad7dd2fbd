// Types of the slide-deck writer, for callers written in TypeScript.
export type PptxRun = string | { text: string; size?: number; bold?: boolean; italic?: boolean; color?: string; font?: string };
export type PptxParagraph = string | PptxRun[] | { runs: PptxRun[]; align?: 'l' | 'ctr' | 'r' };
export interface PptxShape {
  x?: number; y?: number; w?: number; h?: number;
  text?: PptxParagraph[]; fill?: string; themeFill?: string; geometry?: string; anchor?: 't' | 'ctr' | 'b';
  placeholder?: 'title';
  image?: Uint8Array; type?: 'png' | 'emf';
  table?: string[][];
}
export function makePptx(slides: Array<{ shapes: PptxShape[]; background?: string; hidden?: boolean }>, options?: { width?: number; height?: number; majorFont?: string; minorFont?: string }): Uint8Array;
