// End to end: the stand-in cloud streams an N-event chat turn, wendral-invoke
// runs chat_stream through the real dispatcher, and each frame line it prints
// is timed against the moment the cloud wrote that event.
//   node bench/streams/chat_e2e.mjs <wendral-invoke> [--events N] [--check]
// --check: a correctness run (all frames in order, then done) for CI.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { createCloud } = await import(path.join(here, '../../cloud/lib.mjs'));

const args = process.argv.slice(2);
const invoke = args[0];
const events = Number(args[args.indexOf('--events') + 1] || 1000) || 1000;
const check = args.includes('--check');

const cloud = await createCloud();
const origin = `http://127.0.0.1:${cloud.port}`;
const signIn = await fetch(`${origin}/v2/auth/sessions`, {
  method: 'POST', headers: { 'content-type': 'application/json' },
  body: JSON.stringify({ email: 'ada@wendral.test', password: 'wendral-stand-in-password' }),
});
const token = (await signIn.json()).data.token;

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'wendral-e2e-'));
const env = { ...process.env, HOME: home, XDG_DATA_HOME: `${home}/data`, XDG_CACHE_HOME: `${home}/cache`, XDG_CONFIG_HOME: `${home}/config` };
const child = spawn(invoke, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
const lines = [
  { cmd: 'gateway_init', args: { authUrl: origin, apiUrl: origin, deviceId: null } },
  { wait_ms: 300 },
  { cmd: 'gateway_set_auth', args: { token } },
  { wait_ms: 100 },
  { cmd: 'chat_stream', args: { body: { text: `/bench ${events}`, conversationId: 'c1' }, subId: 's1', onFrame: '__CHANNEL__:1' } },
];
child.stdin.end(lines.map((l) => JSON.stringify(l)).join('\n') + '\n');

const latencies = [];
let next = 0;
let done = false;
let answer = null;
const rl = readline.createInterface({ input: child.stdout });
rl.on('line', (line) => {
  const now = performance.timeOrigin + performance.now();
  const m = JSON.parse(line);
  if (m.channel !== undefined) {
    if (m.frame.kind === 'done') { done = true; return; }
    const [i, at] = m.frame.data.text.split(' ');
    if (Number(i) !== next) throw new Error(`frame ${i} arrived when ${next} was due`);
    next += 1;
    latencies.push(now - Number(at));
  } else if (m.seq === lines.length) {
    answer = m;
  } else if (m.err !== undefined) {
    throw new Error(`line ${m.seq} failed: ${JSON.stringify(m.err)}`);
  }
});
const status = await new Promise((resolve) => child.on('exit', resolve));
cloud.server.closeAllConnections();
cloud.server.close();
fs.rmSync(home, { recursive: true, force: true });

if (status !== 0 || !done || next !== events || !answer || answer.ok !== null) {
  console.error(`e2e: status ${status}, done ${done}, frames ${next}/${events}, answer ${JSON.stringify(answer)}`);
  process.exit(1);
}
latencies.sort((a, b) => a - b);
const q = (p) => latencies[Math.min(latencies.length - 1, Math.floor(p * latencies.length))].toFixed(3);
console.log(`chat turn of ${events} events through wendral-invoke: per-event latency p50 ${q(0.5)} ms, p99 ${q(0.99)} ms, max ${q(1)} ms`);
if (check) console.log('1 passed, 0 failed');
