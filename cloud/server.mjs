// Command-line entry of the stand-in cloud: node server.mjs [--port N] [--port-file F]
import fs from 'node:fs';
import { pathToFileURL } from 'node:url';
import { createCloud } from './lib.mjs';

export * from './lib.mjs';

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const args = process.argv.slice(2);
  const opt = (name, dflt) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : dflt; };
  const { port } = await createCloud({ port: Number(opt('--port', '0')) });
  const portFile = opt('--port-file', null);
  if (portFile) fs.writeFileSync(portFile, String(port));
  console.log(`stand-in cloud listening on http://127.0.0.1:${port}`);
}
