// The real client under Xvfb, driven through its accessibility tree and
// the system's own file dialogs: a PDF and a Word file naming Turkish people
// with their identity numbers attached to a message, masked on the device and
// listed by the review panel, sent; the stand-in cloud received no name
// or number, and the reply shows the real names again. Then an HTML
// artifact runs in its frame with no page-side API inside, and is saved
// as a PDF through the save dialog and read back with pdftotext.
//   node tests/client/files_desktop.mjs <path of the wendral executable>
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';
import { countColour, differingShare, launchWithLink, looksPainted, screenshot, settledSignIn, signInByKeyboard, startClient, until, xdotool } from './client.mjs';
import { makePdf } from '../../cloud/documents/pdf.mjs';
import { makeDocx } from '../../cloud/documents/docx.mjs';
import { putArtifact } from '../../cloud/routes/artifacts.mjs';

const exe = process.argv[2];
if (!exe || !process.env.DISPLAY) {
  console.error('usage: files_desktop.mjs <wendral executable>, under xvfb-run');
  process.exit(2);
}
const here = path.dirname(fileURLToPath(import.meta.url));
const run = (cmd, args, env) => new Promise((resolve, reject) => {
  execFile(cmd, args, { env, maxBuffer: 64 * 1024 * 1024 }, (e, out, err) => (e ? reject(Object.assign(e, { out, err })) : resolve(out)));
});

/** A PNG of one colour, for the profile picture. */
function solidPng(width, height, [r, g, b]) {
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'latin1');
    data.copy(out, 8);
    out.writeUInt32BE(zlib.crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const head = Buffer.alloc(13);
  head.writeUInt32BE(width, 0);
  head.writeUInt32BE(height, 4);
  head.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => [r, g, b]).flat())]);
  const pixels = zlib.deflateSync(Buffer.concat(Array.from({ length: height }, () => row)));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', head), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))]);
}

// The personal data of the fixtures: none of it may reach the cloud.
const ORIGINALS = ['Şule', 'Öztürk', 'Mehmet', 'Yılmaz', '10000000146'];
const PDF = makePdf([[{ text: 'Dava özeti', size: 18 }, 'Davacı Şule Öztürk, T.C. kimlik no 10000000146.', 'Duruşma 12 Ocak 2027 tarihinde.']], { title: 'Dava özeti' });
const DOCX = makeDocx([['Vekâletname'], ['Sayın Mehmet Yılmaz, T.C. kimlik no 10000000146, vekil olarak atanmıştır.']]);
// Typed with the keyboard, so in ASCII (keys of other letters are not
// reliable under Xvfb): the identity number is what gets masked.
const MESSAGE = 'Dosyalar ekte, kimlik no 10000000146 olan davaci icin.';
const GREEN = [0x00, 0xc8, 0x53];
const RED = [0xe0, 0x11, 0x5f];
const FRAME_PROBE = `<!doctype html><html><head><title>Frame probe</title></head><body style="margin:0;font-family:sans-serif">
<div id="box" style="height:240px"></div><p id="say" style="font-size:20px">checking</p>
<script>
var found = [];
if (typeof window.__WENDRAL__ !== 'undefined') found.push('__WENDRAL__');
if (typeof window.__WENDRAL_IPC__ !== 'undefined') found.push('__WENDRAL_IPC__');
if (window.webkit && window.webkit.messageHandlers) found.push('messageHandlers');
try { if (window.parent !== window && window.parent.document) found.push('the page document'); } catch (e) {}
document.getElementById('box').style.background = found.length ? '#E0115F' : '#00C853';
document.getElementById('say').textContent = found.length ? 'Page API reached: ' + found.join(', ') : 'Frame probe: no page API inside';
</script></body></html>`;

const client = await startClient(exe, { keep: true });
const { state } = client.cloud;
state.keepBodies = true;
putArtifact(state, { id: 'art_probe', name: 'frame-probe.html', title: 'Frame probe', contentType: 'text/html', content: FRAME_PROBE, createdAt: '2026-12-10T09:00:00Z' });
let failed = false;
const shots = [];
const snap = async (win, name) => {
  const file = path.join(client.home, `${name}.png`);
  shots.push(file);
  return screenshot(win.id, file);
};
const a11yEnv = { ...process.env, DBUS_SESSION_BUS_ADDRESS: client.env.DBUS_SESSION_BUS_ADDRESS };
const texts = async () => (await run('/usr/bin/python3', [path.join(here, 'a11y.py'), 'texts', String(client.child.pid)], a11yEnv))
  .split('\n').filter(Boolean).map((l) => JSON.parse(l));
const hasText = async (test) => (await texts()).some((n) => test(n.text) || test(n.name));
const press = (role, name) => run('/usr/bin/python3', [path.join(here, 'a11y.py'), 'press', String(client.child.pid), role, name], a11yEnv);
const pressWhenThere = (what, role, name, ms = 30_000) => until(what, () => press(role, name).then(() => true, () => false), ms, 250);

/** The client's other visible window (a dialog), focused. */
async function dialogBeside(win) {
  const id = await until('the file dialog', async () => {
    const out = await xdotool('search', '--onlyvisible', '--pid', client.child.pid).catch(() => '');
    return out.split('\n').map((s) => s.trim()).filter((s) => s && s !== String(win.id)).pop() ?? null;
  }, 30_000, 200);
  // Keys typed before the dialog has drawn itself are lost: wait until it is painted and still.
  let last = null;
  await until('the file dialog drawn', async () => {
    const img = await screenshot(id).catch(() => null);
    const still = img && last && looksPainted(img) && differingShare(last, img) === 0;
    last = img;
    return still;
  }, 30_000, 200);
  await xdotool('windowfocus', '--sync', id);
  return id;
}

/** Picks one file in the open dialog by typing its path, as a person would. */
async function chooseInDialog(win, file) {
  const id = await dialogBeside(win);
  await xdotool('key', '--window', id, 'ctrl+l');
  await xdotool('type', '--delay', 5, file);
  const closed = async () => !(await xdotool('search', '--onlyvisible', '--pid', client.child.pid).catch(() => '')).includes(id);
  try {
    // The location field's completion may take the first Return: press it again while the dialog stays.
    for (let i = 0; ; i++) {
      await xdotool('key', '--window', id, 'Return');
      const ok = await until('the dialog closed', closed, 4_000, 200).then(() => true, (e) => (i >= 4 ? Promise.reject(e) : false));
      if (ok) break;
    }
  } catch (e) {
    await screenshot(id, path.join(client.home, 'dialog-at-failure.png')).catch(() => undefined);
    throw e;
  }
}

try {
  const docs = path.join(client.home, 'belgeler');
  fs.mkdirSync(docs);
  const pdfPath = path.join(docs, 'dava-ozeti.pdf');
  const docxPath = path.join(docs, 'vekaletname.docx');
  fs.writeFileSync(pdfPath, PDF);
  fs.writeFileSync(docxPath, DOCX);

  const { win } = await settledSignIn(client);
  await signInByKeyboard(win, 'ada@wendral.test', 'wendral-stand-in-password');
  await until('the chat screen', () => hasText((t) => t === 'What should we tackle first?' || t.startsWith('Good ')), 60_000, 500);

  // Two files attached through the system's file dialog.
  for (const file of [pdfPath, docxPath]) {
    await pressWhenThere('the attach button', 'push button', 'Attach files');
    await chooseInDialog(win, file);
    await until(`${path.basename(file)} in the tray`, () => hasText((t) => t.includes(path.basename(file))), 20_000, 300);
  }
  await xdotool('windowfocus', '--sync', win.id);
  await pressWhenThere('the message field', 'entry', 'Message');
  // "/echo " makes the stand-in answer with the text it received.
  await xdotool('type', '--delay', 15, `/echo ${MESSAGE}`);
  await xdotool('key', 'Return');

  // The review panel lists what was replaced, in the message and in both documents.
  await until('the review panel', () => hasText((t) => t === 'Review before sending'), 60_000, 300);
  const panel = await texts();
  const all = panel.map((n) => `${n.name}\n${n.text}`).join('\n');
  for (const want of ['dava-ozeti.pdf → dava-ozeti-masked.txt', 'vekaletname.docx → vekaletname-masked.txt', '[TCKN_']) {
    if (!all.includes(want)) throw new Error(`the review panel does not show ${want}:\n${all.slice(0, 3000)}`);
  }
  await snap(win, 'review-panel');
  await pressWhenThere('the send button of the review', 'push button', 'Send( masked text)?( and \\d+ unmasked files?)?');

  // What reached the cloud: the turn, the two masked documents, every body.
  const conversation = await until('the turn at the stand-in', () => [...state.conversations.values()].find((c) => c.entries.some((e) => e.authorKind === 'human')), 60_000, 200);
  const sent = conversation.entries.find((e) => e.authorKind === 'human').payload.text;
  if (!/^\/echo Dosyalar ekte, kimlik no \[TCKN_\d+\] olan davaci icin\.$/.test(sent)) throw new Error(`the stand-in received ${JSON.stringify(sent)}`);
  const uploads = await until('two masked documents at the stand-in', () => {
    const list = [...state.attachments.values()];
    return list.length >= 2 ? list : null;
  }, 30_000, 200);
  const names = uploads.map((u) => u.filename).sort();
  if (JSON.stringify(names) !== JSON.stringify(['dava-ozeti-masked.txt', 'vekaletname-masked.txt'])) throw new Error(`the stand-in kept ${names.join(', ')}`);
  for (const u of uploads) if (!/\[TCKN_\d+\]/.test(u.data.toString('utf8'))) throw new Error(`${u.filename} carries no identity-number placeholder: ${u.data}`);
  for (const entry of state.log) {
    const seen = `${entry.path}\n${entry.body ? entry.body.toString('utf8') : ''}\n${decodeURIComponent(entry.headers['x-wendral-upload'] ?? '')}`;
    const leaked = ORIGINALS.filter((o) => seen.includes(o));
    if (leaked.length) throw new Error(`${entry.method} ${entry.path} carried ${leaked.join(', ')}`);
  }

  // The reply is the masked text as the cloud saw it; the client shows the real name again.
  await until('the reply with the real name', () => hasText((t) => t === MESSAGE), 30_000, 300);
  // (The chat's title in the sidebar is the cloud's, made from the masked text.)
  if (await hasText((t) => /^Dosyalar ekte, kimlik no \[TCKN_\d+\] olan/.test(t))) throw new Error('the reply still shows its placeholder');
  await snap(win, 'reply-unmasked');

  // An HTML artifact in its frame: its script runs and finds no page-side API.
  await launchWithLink(exe, client, 'wendral://artifact/art_probe');
  const painted = await until('the frame probe painted', async () => {
    const img = await screenshot(win.id);
    return countColour(img, GREEN, 8) > 20_000 || countColour(img, RED, 8) > 2_000 ? img : null;
  }, 60_000, 300);
  if (countColour(painted, RED, 8) > 2_000 || !(await hasText((t) => t === 'Frame probe: no page API inside'))) {
    const said = (await texts()).find((n) => n.text.startsWith('Page API reached'));
    throw new Error(`the artifact frame reached the page: ${said?.text ?? 'red box'}`);
  }
  await snap(win, 'artifact-frame');

  // Save as PDF through the save dialog; the file is the print of the artifact.
  const pdfOut = path.join(client.home, 'frame-probe-saved.pdf');
  // The menu opens from the keyboard (a pointer-down or a key, not a plain click).
  await until('the save menu focused', () => run('/usr/bin/python3', [path.join(here, 'a11y.py'), 'focus', String(client.child.pid), '*', 'Save'], a11yEnv).then(() => true, () => false), 30_000, 250);
  await xdotool('key', 'Return');
  await until('the menu open', () => hasText((t) => t === 'Save as PDF'), 10_000, 200);
  // Keys, not an accessible action: the action would wait for the modal dialog it opens.
  await xdotool('key', 'Down');
  await xdotool('key', 'Return');
  const dialog = await dialogBeside(win);
  await xdotool('key', '--window', dialog, 'ctrl+a');
  await xdotool('type', '--delay', 5, pdfOut);
  await xdotool('key', 'Return');
  await until('the saved PDF', () => fs.existsSync(pdfOut) && fs.statSync(pdfOut).size > 0, 60_000, 300);
  await until('the PDF written whole', async () => (await run('pdfinfo', [pdfOut]).catch(() => '')).includes('Pages:'), 30_000, 300);
  const printed = await run('pdftotext', [pdfOut, '-']);
  if (!printed.includes('Frame probe: no page API inside')) throw new Error(`the saved PDF reads ${JSON.stringify(printed.slice(0, 400))}`);

  // A profile picture chosen in the system's file dialog, cropped, and sent
  // as the cropped picture's own bytes.
  const picture = path.join(docs, 'portre.png');
  fs.writeFileSync(picture, solidPng(96, 64, [0x1e, 0x88, 0xe5]));
  await xdotool('windowfocus', '--sync', win.id);
  await pressWhenThere('the rail\'s settings', 'link', 'Settings');
  await pressWhenThere('the profile screen\'s link', 'link', 'Profile');
  await until('the profile screen', () => hasText((t) => t === 'Your name, avatar, and how teammates see you.'), 30_000, 300);
  const imagesBefore = state.images.size;
  await pressWhenThere('the picture button', 'push button', 'Change profile picture');
  await chooseInDialog(win, picture);
  await until('the crop dialog', () => hasText((t) => t === 'Crop your photo'), 20_000, 300);
  await snap(win, 'avatar-crop');
  await pressWhenThere('the save button of the crop', 'push button', 'Save photo');
  const avatar = await until('the picture at the stand-in', () => (state.images.size > imagesBefore ? [...state.images.values()].at(-1) : null), 30_000, 200);
  const upload = state.log.find((e) => e.method === 'POST' && e.path === '/v2/members/me/avatar');
  if (!upload || upload.status !== 200) throw new Error(`the avatar upload answered ${upload?.status}`);
  const png = avatar.data;
  if (avatar.contentType !== 'image/png' || png.readUInt32BE(0) !== 0x89504e47) throw new Error(`the stand-in kept ${avatar.contentType} starting ${png.subarray(0, 8).toString('hex')}`);
  // The crop's square, drawn at 512 px, not the 96 x 64 file.
  const [w, h] = [png.readUInt32BE(16), png.readUInt32BE(20)];
  if (w !== 512 || h !== 512) throw new Error(`the uploaded picture is ${w} x ${h}`);
  if (!state.accounts.some((a) => typeof a.member.avatarUrl === 'string' && a.member.avatarUrl.includes('/images/'))) throw new Error('the member has no picture');
  await until('Profile picture updated.', () => hasText((t) => t === 'Profile picture updated.'), 20_000, 300);
  await snap(win, 'avatar-updated');
  console.log(`masked turn: ${JSON.stringify(sent)} with ${names.join(', ')}; reply shown unmasked; artifact frame without the page API; PDF saved and read back (${fs.statSync(pdfOut).size} bytes); profile picture from the file dialog uploaded as a ${w} x ${h} PNG of ${png.length} bytes`);
} catch (e) {
  failed = true;
  console.error(`FAIL: ${e.message}`);
  console.error('stand-in requests:', state.log.map((l) => `${l.method} ${l.path} ${l.status}`).join(', '));
  try {
    const w = await client.mainWindow();
    if (w) await snap(w, 'at-failure');
  } catch {}
  console.error(`screenshots: ${shots.join(', ')}`);
  try {
    console.error('on screen:', (await texts()).filter((n) => n.name || n.text).map((n) => `${n.role}: ${n.name || n.text}`).slice(0, 120).join(' | '));
  } catch {}
  console.error(`client output:\n${client.output().slice(-6000)}`);
} finally {
  await client.close();
  if (!failed && !process.env.WENDRAL_KEEP_SHOTS) fs.rmSync(client.home, { recursive: true, force: true });
  else console.error(`screenshots kept in ${client.home}`);
}
process.exit(failed ? 1 : 0);
