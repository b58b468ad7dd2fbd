// The "wendral-view-styles" element: embedded fonts, then the theme and component classes.
import interLatin from '@fontsource-variable/inter/files/inter-latin-wght-normal.woff2';
import interLatinItalic from '@fontsource-variable/inter/files/inter-latin-wght-italic.woff2';
import interLatinExt from '@fontsource-variable/inter/files/inter-latin-ext-wght-normal.woff2';
import interLatinExtItalic from '@fontsource-variable/inter/files/inter-latin-ext-wght-italic.woff2';
import monoLatin from '@fontsource-variable/geist-mono/files/geist-mono-latin-wght-normal.woff2';
import monoLatinExt from '@fontsource-variable/geist-mono/files/geist-mono-latin-ext-wght-normal.woff2';
import monoSymbols from '@fontsource-variable/geist-mono/files/geist-mono-symbols2-wght-normal.woff2';
import themeCss from './theme.css';

export const STYLE_ID = 'wendral-view-styles';

const LATIN =
  'U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD';
const LATIN_EXT =
  'U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+0304,U+0308,U+0329,U+1D00-1DBF,U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C0,U+2113,U+2C60-2C7F,U+A720-A7FF';
const BOX_AND_SYMBOLS = 'U+2000-2001,U+2004-2008,U+200A,U+23B8-23BD,U+2500-259F';

function face(family: string, style: 'normal' | 'italic', src: string, range: string): string {
  return (
    `@font-face{font-family:'${family}';font-style:${style};font-display:swap;font-weight:100 900;` +
    `src:url(${src}) format('woff2-variations'),url(${src}) format('woff2');unicode-range:${range};}`
  );
}

export function styleText(): string {
  return [
    face('Inter', 'normal', interLatinExt, LATIN_EXT),
    face('Inter', 'normal', interLatin, LATIN),
    face('Inter', 'italic', interLatinExtItalic, LATIN_EXT),
    face('Inter', 'italic', interLatinItalic, LATIN),
    face('Geist Mono', 'normal', monoSymbols, BOX_AND_SYMBOLS),
    face('Geist Mono', 'normal', monoLatinExt, LATIN_EXT),
    face('Geist Mono', 'normal', monoLatin, LATIN),
    themeCss,
  ].join('\n');
}

/** Inserts the sheet into the head once. */
export function insertStyles(doc: Document): void {
  if (doc.getElementById(STYLE_ID)) return;
  const style = doc.createElement('style');
  style.id = STYLE_ID;
  style.textContent = styleText();
  doc.head.prepend(style);
}
