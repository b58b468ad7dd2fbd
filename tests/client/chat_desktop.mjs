// The real client under Xvfb against the stand-in cloud: sign in, type a
// message with the keyboard (Shift+Enter breaks the line, Enter sends), see
// the answer stream and stop at the approval gate, approve it from the
// keyboard, see the turn finish; then cut the stand-in's stream mid-answer
// and see the client recover the reply from the conversation's thread.
//   node tests/client/chat_desktop.mjs <path of the wendral executable>
import fs from 'node:fs';
import path from 'node:path';
import { differingShare, looksPainted, screenshot, settledScreen, settledSignIn, signInByKeyboard, startClient, until, xdotool } from './client.mjs';

const EMAIL = 'ada@wendral.test';
const PASSWORD = 'wendral-stand-in-password';
const exe = process.argv[2];
if (!exe || !process.env.DISPLAY) {
  console.error('usage: chat_desktop.mjs <wendral executable>, under xvfb-run');
  process.exit(2);
}

const client = await startClient(exe, { keep: true });
const { state } = client.cloud;
state.streamDelayMs = 15;
let failed = false;
const shots = [];
const snap = async (win, name) => {
  const file = path.join(client.home, `${name}.png`);
  shots.push(file);
  return screenshot(win.id, file);
};
const answered = (pathTest, from = 0) => state.log.slice(from).find((e) => pathTest(e.path) && e.status !== null);
const settled = (win, what, limitMs) => settledScreen(client, win, what, limitMs);

try {
  const { win, signIn } = await settledSignIn(client);
  await signInByKeyboard(win, EMAIL, PASSWORD);
  await until('the conversation list asked for after sign-in', () => answered((p) => p === '/v2/conversations'), 30_000);
  const empty = await settled(win, 'the empty chat screen');
  if (!looksPainted(empty) || differingShare(signIn, empty) < 0.05) throw new Error('the chat screen did not replace the sign-in screen');
  await snap(win, 'chat-empty');

  // The composer has the keyboard focus; Shift+Enter breaks the line.
  await xdotool('type', '--delay', 20, 'How did the quarter go?');
  await xdotool('key', 'shift+Return');
  await xdotool('type', '--delay', 20, 'Short answer please.');
  await xdotool('key', 'Return');
  // Generous: on a machine busy with parallel builds the page needs 20 s and
  // more between the key and the request; a quiet one under a second.
  const conversation = await until('the turn at the stand-in', () => [...state.conversations.values()][0], 60_000);
  const sent = conversation.entries.find((e) => e.authorKind === 'human').payload.text;
  if (sent !== 'How did the quarter go?\nShort answer please.') throw new Error(`the stand-in received ${JSON.stringify(sent)}`);

  // The answer streams and the turn waits at the approval gate.
  await until('the approval gate held open', () => conversation.gates.size === 1, 30_000, 50);
  const atGate = await settled(win, 'the answer painted up to the gate');
  if (differingShare(empty, atGate) < 0.05) throw new Error('the streamed answer did not show');
  await snap(win, 'chat-gate');

  // From the composer, Shift+Tab reaches the card's Decline, then Approve.
  const before = state.log.length;
  await xdotool('key', 'shift+Tab');
  await xdotool('key', 'shift+Tab');
  await xdotool('key', 'Return');
  const decision = await until('the approval at the stand-in', () => answered((p) => /^\/v2\/assistant\/turns\/[^/]+\/confirm$/.test(p), before), 10_000);
  if (decision.status !== 200) throw new Error(`the approval was answered ${decision.status}`);
  await until('the turn finished', () => conversation.streams.size === 0 && conversation.entries.some((e) => e.authorKind === 'agent'), 20_000, 50);
  await until('the list refetched when the stream closed', () => answered((p) => p === '/v2/conversations', before), 10_000);
  const done = await settled(win, 'the finished turn');
  if (differingShare(atGate, done) < 0.002) throw new Error('the finished turn looks like the gate');
  await snap(win, 'chat-done');

  // A second turn whose stream the stand-in cuts after a few words: the
  // client re-reads the conversation's thread and settles the reply.
  state.chat.cutAfterTokens = 6;
  const cutFrom = state.log.length;
  await xdotool('type', '--delay', 20, 'And next quarter?');
  await xdotool('key', 'Return');
  const read = await until('the recovery read of the thread', () => answered((p) => p === `/v2/threads/${conversation.threadId}/entries`, cutFrom), 20_000, 50);
  if (read.status !== 200) throw new Error(`the thread read was answered ${read.status}`);
  const recovered = await settled(win, 'the recovered reply');
  await snap(win, 'chat-recovered');
  if (differingShare(done, recovered) < 0.002) throw new Error('the recovered reply did not show');
  const reads = state.log.slice(cutFrom).filter((e) => e.path === `/v2/threads/${conversation.threadId}/entries`).length;
  console.log(`chat turn sent with a line break, approved from the keyboard and finished; a cut stream recovered after ${reads} thread read(s)`);
} catch (e) {
  failed = true;
  console.error(`FAIL: ${e.message}`);
  console.error('stand-in requests:', state.log.map((l) => `${l.method} ${l.path} ${l.status}`).join(', '));
  try {
    const win = await client.mainWindow();
    if (win) await snap(win, 'at-failure');
  } catch {}
  console.error(`screenshots: ${shots.join(', ')}`);
  console.error(`client output:\n${client.output()}`);
} finally {
  await client.close();
  if (!failed && !process.env.WENDRAL_KEEP_SHOTS) fs.rmSync(client.home, { recursive: true, force: true });
  else console.error(`screenshots kept in ${client.home}`);
}
process.exit(failed ? 1 : 0);
