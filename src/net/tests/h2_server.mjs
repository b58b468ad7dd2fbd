// HTTPS test peer with HTTP/2 (and HTTP/1.1 fallback) on 127.0.0.1 and a
// kernel-chosen port, printed as the first line of standard output. Answers
// every request with JSON describing it and how many TLS sessions it has seen.
import { readFileSync } from 'node:fs';
import http2 from 'node:http2';

const [cert, key] = process.argv.slice(2);
let sessions = 0;
const server = http2.createSecureServer(
  { cert: readFileSync(cert), key: readFileSync(key), allowHTTP1: true },
  (req, res) => {
    const body = JSON.stringify({
      httpVersion: req.httpVersion,
      path: req.url,
      authorization: req.headers['authorization'] ?? null,
      sessions,
    });
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(body);
  },
);
server.on('secureConnection', () => { sessions += 1; });
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
