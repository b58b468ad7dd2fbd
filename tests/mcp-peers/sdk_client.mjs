// The SDK's own TypeScript client doing what a probe does (initialize, every
// page of tools/list, close) against a server, timed in a warm process:
// `node sdk_client.mjs <url>` warms up and prints {"ready":true}; then each
// line N on its input runs N probes and prints {"runs", "total_ms", "cpu_ms",
// "tools"} (cpu_ms: this process's user and system time over the batch).
// It ends with its input, so a benchmark can take turns with it in one run.
import { createInterface } from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [url] = process.argv.slice(2);

async function probeOnce() {
  const client = new Client({ name: 'sdk-bench', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(url));
  await client.connect(transport);
  let tools = 0;
  let cursor;
  do {
    const page = await client.listTools(cursor ? { cursor } : {});
    tools += page.tools.length;
    cursor = page.nextCursor;
  } while (cursor);
  await transport.terminateSession().catch(() => {});
  await client.close();
  return tools;
}

for (let i = 0; i < 3; i++) await probeOnce(); // warm up
process.stdout.write(JSON.stringify({ ready: true }) + '\n');
for await (const line of createInterface({ input: process.stdin })) {
  const runs = Number(line);
  if (!Number.isInteger(runs) || runs < 1) continue;
  const start = performance.now();
  const cpuStart = process.cpuUsage();
  let tools = 0;
  for (let i = 0; i < runs; i++) tools = await probeOnce();
  const total = performance.now() - start;
  const cpu = process.cpuUsage(cpuStart);
  const cpuMs = (cpu.user + cpu.system) / 1000;
  process.stdout.write(JSON.stringify({ runs, total_ms: total, cpu_ms: cpuMs, tools }) + '\n');
}
