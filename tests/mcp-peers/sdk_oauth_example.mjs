// Runs the SDK's own OAuth example (examples/server/simpleStreamableHttp.js
// --oauth: an MCP server with the SDK's demo authorization server beside it)
// for the sign-in tests. The example listens on fixed ports on every
// interface; here it gets two free ports and every listen is held to
// 127.0.0.1. Its own output goes to standard error; the first line on
// standard output is {"port": <MCP>, "asPort": <AS>} once both answer.
import net from 'node:net';

const freePort = () =>
  new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const port = s.address().port;
      s.close(() => resolve(port));
    });
  });

const port = await freePort();
const asPort = await freePort();
process.env.MCP_PORT = String(port);
process.env.MCP_AUTH_PORT = String(asPort);

const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (...a) {
  const port = typeof a[0] === 'object' && a[0] !== null ? a[0].port : a[0];
  const callbacks = a.filter((x) => typeof x === 'function');
  return listen.call(this, { port: Number(port ?? 0), host: '127.0.0.1' }, ...callbacks);
};
// The example narrates every request (tokens included): not wanted in test logs.
console.log = () => {};
if (!process.argv.includes('--oauth')) process.argv.push('--oauth');

await import('@modelcontextprotocol/sdk/examples/server/simpleStreamableHttp.js');

const answers = (p) =>
  new Promise((resolve) => {
    const c = net.connect(p, '127.0.0.1', () => {
      c.destroy();
      resolve(true);
    });
    c.on('error', () => resolve(false));
  });
for (let i = 0; i < 200 && !((await answers(port)) && (await answers(asPort))); i++)
  await new Promise((r) => setTimeout(r, 25));
process.stdout.write(JSON.stringify({ port, asPort }) + '\n');
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
