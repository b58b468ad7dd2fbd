// The chat screen of the real client under a long streamed answer, in its
// own WebKitGTK web view: sign in against the stand-in cloud, send the
// stand-in's benchmark turn (a 4,000-token answer with 200 tool and reasoning
// frames, streamed over loopback as fast as the connection takes it, through
// the client's stream and channel to the page), and read back what the page's
// paint probe measured: frames per second, how many display frames each token
// waited after arriving in the page before it was on screen, the longest gap
// between two frames (WebKit has no long-task timing: a main-thread task over
// 50 ms shows as a gap over 50 ms) and the whole time. A fresh client per run.
//
// Run (from the repository, after building the client with the loopback
// cloud option):
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
//     node bench/client/chat_paint.mjs build/<folder>/src/shell/wendral [--tokens N] [--extras N] [--runs N] [--json] [--against EXE]
// or `cmake --build build/<folder> --target client_chat_paint_bench`.
// --against EXE also runs another build of the client (e.g. one from before
// a change), run for run interleaved with this one, and prints both.
import { settledScreen, settledSignIn, signInByKeyboard, startClient, until, xdotool } from '../../tests/client/client.mjs';

const args = process.argv.slice(2);
const exe = args[0] && !args[0].startsWith('--') ? args[0] : null;
const opt = (name, dflt) => { const i = args.indexOf(name); return i >= 0 ? Number(args[i + 1]) : dflt; };
const TOKENS = opt('--tokens', 4000);
const EXTRAS = opt('--extras', 200);
const RUNS = opt('--runs', 3);
const AGAINST = args.includes('--against') ? args[args.indexOf('--against') + 1] : null;
if (!exe || !process.env.DISPLAY) {
  console.error('usage: chat_paint.mjs <wendral executable> [--tokens N] [--extras N] [--runs N] [--json] [--against EXE], under xvfb-run');
  process.exit(2);
}

async function run(exe) {
  const client = await startClient(exe);
  const { state } = client.cloud;
  try {
    const { win } = await settledSignIn(client);
    await signInByKeyboard(win, 'ada@wendral.test', 'wendral-stand-in-password');
    await until('the chat screen after sign-in', () => state.log.some((e) => e.path === '/v2/conversations' && e.status !== null), 60_000);
    // The composer has the keyboard focus once the chat screen has settled.
    await settledScreen(client, win, 'the settled chat screen', 60_000);
    await xdotool('type', '--delay', 5, `/bench-paint ${TOKENS} ${EXTRAS}`);
    await xdotool('key', 'Return');
    return await until('the page\'s figures', () => state.paintFigures[0], 180_000, 100);
  } catch (e) {
    console.error(`client output:\n${client.output()}`);
    throw e;
  } finally {
    await client.close();
  }
}

const runs = [];
const before = [];
for (let i = 0; i < RUNS; i++) {
  if (AGAINST) before.push(await run(AGAINST));
  runs.push(await run(exe));
}
const median = (list, k) => list.map((r) => r[k]).sort((a, b) => a - b)[Math.floor(list.length / 2)];
const span = (list, k) => `${Math.min(...list.map((r) => r[k])).toFixed(k === 'meanWaitFrames' ? 2 : 0)}-${Math.max(...list.map((r) => r[k])).toFixed(k === 'meanWaitFrames' ? 2 : 0)}`;
if (args.includes('--json')) console.log(JSON.stringify(AGAINST ? { against: before, runs } : runs));
const summary = (label, list) => console.log(`${label}real web view (${list[0].engine.match(/AppleWebKit\/[\d.]+/)?.[0] ?? list[0].engine}): ${list[0].frames} frames (${TOKENS} tokens + ${EXTRAS} tool/reasoning) ` +
  `painted in ${median(list, 'totalMs').toFixed(0)} ms; ${median(list, 'fps').toFixed(1)} display frames/s; a token waited ${median(list, 'meanWaitFrames').toFixed(2)} frames on average (${span(list, 'meanWaitFrames')}) ` +
  `before its paint; longest gap between frames ${median(list, 'longestFrameGapMs').toFixed(0)} ms (${span(list, 'longestFrameGapMs')}); median of ${list.length} runs`);
if (AGAINST) summary(`against ${AGAINST}: `, before);
summary(AGAINST ? 'this build: ' : '', runs);
