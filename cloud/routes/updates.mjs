// The update manifest and package of a newer release, signed with the
// test-only updater key (fixtures/update, made by its make.sh), so a loopback
// build can check, download, verify and install an update.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sendJson } from '../lib.mjs';

const dir = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'update');

export function register(router, state) {
  const u = state.updates = {
    version: '0.2.0',
    notes: 'Faster start-up and the new settings area.',
    pubDate: '2026-12-01T10:00:00Z',
    payload: fs.readFileSync(path.join(dir, 'wendral-0.2.0.bin')),
    signature: fs.readFileSync(path.join(dir, 'wendral-0.2.0.bin.minisig'), 'utf8'),
    offered: true,
  };
  router.on('GET', '/desktop/latest.json', (req, res) => {
    if (!u.offered) {
      res.writeHead(204);
      return res.end();
    }
    const url = `http://${req.headers.host}/desktop/download/wendral-${u.version}.bin`;
    sendJson(res, 200, { version: u.version, notes: u.notes, pub_date: u.pubDate, platforms: { 'linux-x86_64': { url, signature: u.signature } } });
  });
  router.on('GET', '/desktop/download/:file', (req, res, { params }) => {
    if (params.file !== `wendral-${u.version}.bin`) return sendJson(res, 404, { error: { code: 'NOT_FOUND', message: 'no such file' } });
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': u.payload.length });
    res.end(u.payload);
  });
}
