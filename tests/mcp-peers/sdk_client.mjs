// The SDK's own TypeScript client doing what a probe does (initialize, every
// page of tools/list, close) against a server, timed in a warm process:
// `node sdk_client.mjs <url> <runs>` prints {"runs", "mean_ms", "tools"}.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [url, runsText] = process.argv.slice(2);
const runs = Number(runsText ?? '20');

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
const start = performance.now();
let tools = 0;
for (let i = 0; i < runs; i++) tools = await probeOnce();
const mean = (performance.now() - start) / runs;
process.stdout.write(JSON.stringify({ runs, mean_ms: mean, tools }) + '\n');
