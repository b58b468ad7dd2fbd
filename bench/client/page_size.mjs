// The page's JavaScript as shipped: raw, gzip (level 9) and brotli (quality
// 11) sizes of every script of a built front end, and of the scripts the
// document itself loads.
//   node bench/client/page_size.mjs build/<folder>/src/context/dist [--json]
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const dist = process.argv[2];
if (!dist || !fs.existsSync(path.join(dist, 'index.html'))) {
  console.error('usage: page_size.mjs <built front-end folder with index.html> [--json]');
  process.exit(2);
}

function scriptsUnder(dir) {
  const out = [];
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...scriptsUnder(p));
    else if (e.name.endsWith('.js')) out.push(p);
  }
  return out;
}

function sizes(files) {
  const total = { files: files.length, raw: 0, gzip: 0, brotli: 0 };
  for (const f of files) {
    const b = fs.readFileSync(f);
    total.raw += b.length;
    total.gzip += zlib.gzipSync(b, { level: 9 }).length;
    total.brotli += zlib.brotliCompressSync(b, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  }
  return total;
}

const html = fs.readFileSync(path.join(dist, 'index.html'), 'utf8');
const loaded = [...html.matchAll(/<(?:script|link)\b[^>]*\b(?:src|href)="\/?([^"]+\.js)"/g)].map((m) => path.join(dist, m[1]));
const report = { all: sizes(scriptsUnder(dist)), document: sizes(loaded) };
if (process.argv.includes('--json')) {
  console.log(JSON.stringify(report));
} else {
  const k = (n) => `${(n / 1024).toFixed(1)} KiB`;
  for (const [name, s] of [['every script', report.all], ['scripts the document loads', report.document]])
    console.log(`${name} (${s.files} files): raw ${k(s.raw)}, gzip ${k(s.gzip)}, brotli ${k(s.brotli)}`);
}
