// A small PDF writer for seeded files and test fixtures: pages of text lines
// in Helvetica (Latin-1 and the Turkish letters), optionally locked with a
// user password (the standard 40-bit security handler).
import crypto from 'node:crypto';

// Turkish letters outside WinAnsi take codes WinAnsi leaves unused.
const EXTRA = [['Ş', 0x81, 'Scedilla'], ['ş', 0x8d, 'scedilla'], ['Ğ', 0x8f, 'Gbreve'], ['ğ', 0x90, 'gbreve'], ['İ', 0x9d, 'Idotaccent'], ['ı', 0xad, 'dotlessi']];
const EXTRA_CODE = new Map(EXTRA.map(([ch, code]) => [ch, code]));

const PAD = Buffer.from('28bf4e5e4e758a4164004e56fffa01082e2e00b6d0683e802f0ca9fe6453697a', 'hex');

function rc4(key, data) {
  const s = Array.from({ length: 256 }, (_, i) => i);
  for (let i = 0, j = 0; i < 256; i++) {
    j = (j + s[i] + key[i % key.length]) & 255;
    [s[i], s[j]] = [s[j], s[i]];
  }
  const out = Buffer.alloc(data.length);
  for (let n = 0, i = 0, j = 0; n < data.length; n++) {
    i = (i + 1) & 255;
    j = (j + s[i]) & 255;
    [s[i], s[j]] = [s[j], s[i]];
    out[n] = data[n] ^ s[(s[i] + s[j]) & 255];
  }
  return out;
}

const md5 = (...parts) => crypto.createHash('md5').update(Buffer.concat(parts)).digest();
const padded = (password) => Buffer.concat([Buffer.from(password, 'latin1'), PAD]).subarray(0, 32);

/** The bytes a text line is written in: Latin-1, the extra letters, "?" for anything else. */
function encodeText(text) {
  const bytes = [];
  for (const ch of text) {
    const code = EXTRA_CODE.get(ch) ?? ch.codePointAt(0);
    bytes.push(EXTRA_CODE.has(ch) || code <= 0xff ? code : 0x3f);
  }
  return Buffer.from(bytes);
}

function pdfString(bytes) {
  let out = '(';
  for (const b of bytes) out += b === 0x28 || b === 0x29 || b === 0x5c ? `\\${String.fromCharCode(b)}` : b < 0x20 || b > 0x7e ? `\\${b.toString(8).padStart(3, '0')}` : String.fromCharCode(b);
  return `${out})`;
}

/**
 * A PDF of the given pages, each a list of text lines (a line may be
 * {text, size}, or {band: "RRGGBB", height} for a filled rule across the
 * page). With `password`, opening it needs that password.
 */
export function makePdf(pages, { password, title } = {}) {
  const objects = [];
  const add = (body) => (objects.push(body), objects.length);
  const catalog = add(null);
  const pagesObj = add(null);
  const differences = EXTRA.map(([, code, name]) => `${code} /${name}`).join(' ');
  const font = add(`<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [${differences}] >> >>`);
  const kids = [];
  for (const lines of pages) {
    let y = 760;
    let bands = '';
    let stream = 'BT\n';
    for (const line of lines) {
      if (typeof line === 'object' && line.band) {
        // Filled rectangles are painted before (under) the text object.
        const [r, g, b] = [0, 2, 4].map((i) => (parseInt(line.band.slice(i, i + 2), 16) / 255).toFixed(3));
        const height = line.height ?? 12;
        bands += `${r} ${g} ${b} rg 56 ${y - height + 10} 500 ${height} re f\n`;
        y -= height + 8;
        continue;
      }
      const { text, size = 12 } = typeof line === 'string' ? { text: line } : line;
      stream += `/F1 ${size} Tf 1 0 0 1 56 ${y} Tm ${pdfString(encodeText(text))} Tj\n`;
      y -= Math.round(size * 1.5);
    }
    // Text is black whatever colour the last rule was filled with.
    stream = `${bands}0 g\n${stream}ET\n`;
    const content = add({ stream: Buffer.from(stream, 'latin1') });
    kids.push(add(`<< /Type /Page /Parent ${pagesObj} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R >>`));
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${pagesObj} 0 R >>`;
  objects[pagesObj - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${kids.length} >>`;
  const info = title ? add(`<< /Title ${pdfString(Buffer.from(title, 'latin1'))} >>`) : null;

  const id = md5(Buffer.from(JSON.stringify(pages)), Buffer.from(password ?? ''));
  let encrypt = null;
  let objectKey = null;
  if (password !== undefined) {
    const permissions = Buffer.alloc(4);
    permissions.writeInt32LE(-4);
    const owner = rc4(md5(padded(password)).subarray(0, 5), padded(password));
    const key = md5(padded(password), owner, permissions, id).subarray(0, 5);
    const user = rc4(key, PAD);
    encrypt = add(`<< /Filter /Standard /V 1 /R 2 /O <${owner.toString('hex')}> /U <${user.toString('hex')}> /P -4 >>`);
    objectKey = (n) => md5(key, Buffer.from([n & 255, (n >> 8) & 255, (n >> 16) & 255, 0, 0])).subarray(0, 10);
  }

  const chunks = [Buffer.from('%PDF-1.4\n%\xe2\xe3\xcf\xd3\n', 'latin1')];
  let length = chunks[0].length;
  const offsets = [];
  const push = (buf) => (chunks.push(buf), (length += buf.length));
  objects.forEach((body, i) => {
    const n = i + 1;
    offsets.push(length);
    if (typeof body === 'string') {
      // The title string is the only string outside a stream; the encryption dictionary stays clear.
      const text = objectKey && n === info ? `<< /Title <${rc4(objectKey(n), Buffer.from(title, 'latin1')).toString('hex')}> >>` : body;
      push(Buffer.from(`${n} 0 obj\n${text}\nendobj\n`, 'latin1'));
    } else {
      const data = objectKey ? rc4(objectKey(n), body.stream) : body.stream;
      push(Buffer.from(`${n} 0 obj\n<< /Length ${data.length} >>\nstream\n`, 'latin1'));
      push(data);
      push(Buffer.from('\nendstream\nendobj\n', 'latin1'));
    }
  });
  const xref = length;
  let table = `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) table += `${String(o).padStart(10, '0')} 00000 n \n`;
  const hex = id.toString('hex');
  table += `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R${info ? ` /Info ${info} 0 R` : ''}${encrypt ? ` /Encrypt ${encrypt} 0 R` : ''} /ID [<${hex}> <${hex}>] >>\nstartxref\n${xref}\n%%EOF\n`;
  push(Buffer.from(table, 'latin1'));
  return Buffer.concat(chunks);
}
