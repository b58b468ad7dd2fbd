// The masking commands count in bytes of UTF-8; the page counts in UTF-16
// code units. Every conversion between the two goes through here.

const encoder = new TextEncoder();

/** Byte offset in the UTF-8 form of `text` of the string index `index`. */
export function byteOffset(text: string, index: number): number {
  let bytes = 0;
  const end = Math.max(0, Math.min(index, text.length));
  for (let i = 0; i < end; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      if (i + 1 >= end) break; // an index inside a pair counts from the pair's start
      bytes += 4;
      i++;
    } else bytes += 3;
  }
  return bytes;
}

/** String index of the UTF-8 byte offset `byte`; null when it is not on a character boundary or past the end. */
export function stringIndex(text: string, byte: number): number | null {
  if (!Number.isInteger(byte) || byte < 0) return null;
  let bytes = 0;
  let i = 0;
  while (bytes < byte && i < text.length) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      bytes += 4;
      i++;
    } else bytes += 3;
    i++;
  }
  return bytes === byte ? i : null;
}

/** A span of byte offsets as string indexes, or null when it does not fit the text. */
export function spanToIndexes(text: string, start: number, end: number): { start: number; end: number } | null {
  const s = stringIndex(text, start);
  const e = stringIndex(text, end);
  if (s === null || e === null || e < s) return null;
  return { start: s, end: e };
}

export function spanToBytes(text: string, start: number, end: number): { start: number; end: number } {
  return { start: byteOffset(text, start), end: byteOffset(text, end) };
}

export const utf8Length = (text: string) => encoder.encode(text).length;
