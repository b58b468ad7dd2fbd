// Two loopback origins: the view shell with its real response policy, and a host page that frames it.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';

export function shellPolicy(shellOrigin, hostOrigin) {
  return (
    `default-src 'none'; script-src ${shellOrigin} 'unsafe-eval'; style-src 'unsafe-inline'; ` +
    `img-src data: blob:; font-src data:; connect-src 'none'; form-action 'none'; base-uri 'none'; ` +
    `frame-ancestors ${hostOrigin}`
  );
}

function listen(handler) {
  return new Promise((resolve) => {
    const server = http.createServer(handler);
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

const HOST_PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>host</title>
<style>body{margin:0;background:var(--bg);padding:16px} iframe{border:0;width:760px;display:block;height:160px}</style>
</head><body><iframe id="view" sandbox="allow-scripts" referrerpolicy="no-referrer"></iframe>
<script src="/host.js"></script></body></html>`;

const HOST_SCRIPT = `
window.__got = [];
window.__violations = [];
const frame = document.getElementById('view');
window.addEventListener('message', (e) => {
  if (e.source !== frame.contentWindow) return;
  window.__got.push(e.data);
  if (e.data && e.data.type === 'wendral-view:height' && window.__followHeight) frame.style.height = e.data.height + 'px';
});
window.__send = (msg) => frame.contentWindow.postMessage(msg, '*');
window.__open = (url) => new Promise((resolve) => { frame.onload = () => resolve(); frame.src = url; });
`;

/** Starts both servers; `dist` holds shell.js and index.html. */
export async function startServers(dist) {
  const shellJs = fs.readFileSync(path.join(dist, 'shell.js'));
  const indexHtml = fs.readFileSync(path.join(dist, 'index.html'), 'utf8').replace('src="./shell.js"', 'src="./shell.js?v=0.1.375"');
  const origins = { shell: '', host: '' };
  const requests = [];
  const shell = await listen((req, res) => {
    const route = new URL(req.url, 'http://x').pathname;
    requests.push(route);
    const policy = shellPolicy(origins.shell, origins.host);
    const common = { 'Content-Security-Policy': policy, 'X-Content-Type-Options': 'nosniff' };
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, { ...common, 'Content-Type': 'text/plain; charset=utf-8' });
      return res.end();
    }
    if (route === '/' || route === '/index.html') {
      res.writeHead(200, { ...common, 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      return res.end(indexHtml);
    }
    if (route === '/shell.js') {
      res.writeHead(200, { ...common, 'Content-Type': 'text/javascript; charset=utf-8', 'Cache-Control': 'public, max-age=31536000, immutable' });
      return res.end(shellJs);
    }
    res.writeHead(404, { ...common, 'Content-Type': 'text/plain; charset=utf-8' });
    res.end();
  });
  const host = await listen((req, res) => {
    const route = new URL(req.url, 'http://x').pathname;
    if (route === '/host.js') {
      res.writeHead(200, { 'Content-Type': 'text/javascript' });
      return res.end(HOST_SCRIPT);
    }
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(HOST_PAGE);
  });
  origins.shell = `http://127.0.0.1:${shell.address().port}`;
  origins.host = `http://127.0.0.1:${host.address().port}`;
  return {
    origins,
    requests,
    close: () => Promise.all([shell, host].map((s) => new Promise((r) => { s.closeAllConnections(); s.close(r); }))),
  };
}
