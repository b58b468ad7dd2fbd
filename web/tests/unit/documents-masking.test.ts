import { describe, expect, it } from 'vitest';
import { mediaPlayback, viewerKind } from '../../src/viewers/kind';
import { byteOffset, spanToBytes, spanToIndexes, stringIndex } from '../../src/masking/offsets';
import { effectiveMode, maskingModeOf, maskingRequired } from '../../src/masking/mode';

describe('viewer kinds', () => {
  it.each([
    ['report.PDF', '', 'pdf'],
    ['notes.docx', '', 'docx'],
    ['template.DOTX', '', 'docx'],
    ['DATA.CSV', '', 'sheet'],
    ['book.xlsm', '', 'sheet'],
    ['deck.ppsx', '', 'pptx'],
    ['upload', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', 'docx'],
    ['upload', 'text/csv', 'sheet'],
    ['upload', 'application/vnd.openxmlformats-officedocument.presentationml.presentation', 'pptx'],
    ['photo.JPEG', '', 'image'],
    ['logo.svg', 'text/plain', 'image'],
    ['song.ogg', '', 'audio'],
    ['clip.mkv', '', 'video'],
    ['voice', 'audio/x-whatever', 'audio'],
    ['main.rs', '', 'text'],
    ['Dockerfile', '', 'text'],
    ['README', 'text/markdown', 'text'],
    ['scan', 'application/pdf', 'pdf'],
    ['scan', 'image/heic', 'image'],
    ['archive.zip', 'application/zip', 'none'],
    ['.pdf', '', 'none'],
  ])('%s (%s) opens as %s', (name, type, kind) => expect(viewerKind(name, type)).toBe(kind));

  it.each([
    ['song.mp3', '', 'audio/mpeg', true],
    ['song.OGG', '', 'audio/ogg', false],
    ['clip.webm', '', 'video/webm', false],
    ['clip.mov', '', 'video/quicktime', true],
    ['blob', 'audio/x-wav', 'audio/x-wav', true],
    ['blob', 'audio/webm', 'audio/webm', false],
  ])('%s (%s) plays as %s: %s', (name, type, mediaType, plays) => expect(mediaPlayback(name, type)).toEqual({ mediaType, plays }));
});

describe('UTF-8 offsets', () => {
  const text = 'Sayın Şule Öztürk geldi.';
  it('the name in "Sayın Şule Öztürk geldi." is bytes 7 to 21 and indexes 6 to 17', () => {
    expect(spanToBytes(text, 6, 17)).toEqual({ start: 7, end: 21 });
    expect(spanToIndexes(text, 7, 21)).toEqual({ start: 6, end: 17 });
    expect(text.slice(6, 17)).toBe('Şule Öztürk');
  });

  it.each([
    ['a€b', 2, 4],
    ['x😀y', 3, 5],
    ['x😀y', 2, 1], // inside a surrogate pair counts from the pair's start
    ['', 5, 0],
  ])('index in %s at %i is byte %i', (s, index, byte) => expect(byteOffset(s, index)).toBe(byte));

  it.each([
    ['Şule', 1, null], // inside Ş
    ['Şule', 2, 1],
    ['x😀y', 5, 3],
    ['x😀y', 3, null],
    ['abc', 4, null],
    ['abc', -1, null],
    ['abc', 1.5, null],
  ])('byte %i of %s is index %s', (s, byte, index) => expect(stringIndex(s, byte)).toBe(index));

  it('every character boundary round-trips', () => {
    const s = 'İstanbul’da Çağrı Ğüneş — 12345678901 😀.';
    for (let i = 0; i <= s.length; i++) {
      const b = byteOffset(s, i);
      const back = stringIndex(s, b);
      const inPair = i > 0 && (s.charCodeAt(i - 1) & 0xfc00) === 0xd800;
      expect(back).toBe(inPair ? i - 1 : i);
      expect(b).toBe(new TextEncoder().encode(s.slice(0, inPair ? i - 1 : i)).length);
    }
  });
});

describe('masking mode', () => {
  const memory = () => {
    const m = new Map<string, string>();
    return { m, storage: { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v) } };
  };
  it.each([
    [{ settings: { desktopMaskingMode: 'required' } }, 'required'],
    [{ settings: { desktopMaskingMode: 'local_only' } }, 'required'],
    [{ settings: { desktopMaskingMode: 'optional' } }, 'off'],
    [{ settings: { desktopMaskingMode: 'off' } }, 'off'],
    [{ settings: { desktopMaskingMode: 'strict' } }, null],
    [{ settings: null }, null],
    [{}, null],
  ])('%j reads as %s', (org, mode) => expect(maskingModeOf(org)).toBe(mode));

  it('an organisation not loaded and never seen is "required"; loaded with no setting it is "off", which is remembered', () => {
    const { m, storage } = memory();
    expect(effectiveMode('org_1', null, storage)).toBe('required');
    expect(effectiveMode('org_1', { id: 'org_1', settings: {} }, storage)).toBe('off');
    expect(m.get('wendral.desktopMaskingMode.lastKnown.org_1')).toBe('off');
    expect(effectiveMode('org_1', null, storage)).toBe('off');
    expect(effectiveMode('org_1', { id: 'org_2', settings: { desktopMaskingMode: 'off' } }, storage)).toBe('off');
    expect(effectiveMode('org_3', null, storage)).toBe('required');
  });

  it('a storage that throws counts as unknown', () => {
    const storage = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('denied'); } };
    expect(effectiveMode('org_1', null, storage)).toBe('required');
    expect(effectiveMode('org_1', { id: 'org_1', settings: { desktopMaskingMode: 'off' } }, storage)).toBe('off');
  });

  it('masking happens only in the desktop shell', () => {
    expect(maskingRequired('required', true)).toBe(true);
    expect(maskingRequired('required', false)).toBe(false);
    expect(maskingRequired('off', true)).toBe(false);
  });
});
