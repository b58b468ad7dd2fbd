// Avatar and logo uploads (one multipart part "file") and the image host
// that serves them back.
import crypto from 'node:crypto';
import { readBody, sendError, sendJson } from '../lib.mjs';

// Reads a quoted header parameter as the client writes it: backslash escapes
// and the %22, %0D, %0A forms of quote, CR and LF.
function unquote(v) {
  return v.replace(/\\(.)/g, '$1').replace(/%22/g, '"').replace(/%0D/g, '\r').replace(/%0A/g, '\n');
}

export function parseSingleFilePart(contentType, body) {
  const m = /^multipart\/form-data;\s*boundary=("?)([^";]+)\1$/i.exec(contentType || '');
  if (!m) return { error: 'not multipart/form-data' };
  const delim = Buffer.from(`--${m[2]}`);
  const start = body.indexOf(delim);
  if (start !== 0) return { error: 'body does not start with the boundary' };
  const headEnd = body.indexOf('\r\n\r\n', start);
  if (headEnd < 0) return { error: 'part without headers' };
  const head = body.subarray(start + delim.length + 2, headEnd).toString('latin1');
  const end = body.indexOf(Buffer.concat([Buffer.from('\r\n'), delim]), headEnd + 4);
  if (end < 0) return { error: 'part without closing boundary' };
  if (body.subarray(end + 2 + delim.length).toString('latin1') !== '--\r\n') return { error: 'more than one part' };
  const headers = {};
  for (const line of head.split('\r\n')) {
    const i = line.indexOf(':');
    if (i > 0) headers[line.slice(0, i).trim().toLowerCase()] = line.slice(i + 1).trim();
  }
  const cd = headers['content-disposition'] || '';
  const name = /;\s*name="((?:\\.|[^"\\])*)"/.exec(cd);
  const filename = /;\s*filename="((?:\\.|[^"\\])*)"/.exec(cd);
  return {
    name: name ? unquote(name[1]) : null,
    filename: filename ? unquote(filename[1]) : null,
    contentType: headers['content-type'] || null,
    headerLines: head.split('\r\n').length,
    data: body.subarray(headEnd + 4, end),
  };
}

export function register(router, state) {
  state.images = new Map(); // id -> { data, contentType, filename }
  state.uploadLimit = 5 * 1024 * 1024;

  const store = async (req, res, { url }, apply) => {
    const member = state.requireMember(req, res);
    if (!member) return;
    let body;
    try {
      body = await readBody(req, state.uploadLimit + 64 * 1024);
    } catch {
      return sendError(res, 413, 'TOO_LARGE', 'the picture is too large');
    }
    const part = parseSingleFilePart(req.headers['content-type'], body);
    if (part.error || part.name !== 'file') return sendError(res, 400, 'BAD_FORM', part.error || 'expected the part "file"');
    if (part.data.length > state.uploadLimit) return sendError(res, 413, 'TOO_LARGE', 'the picture is too large');
    if (!/^image\//.test(part.contentType || '')) return sendError(res, 415, 'NOT_AN_IMAGE', 'the part is not an image');
    const id = crypto.randomBytes(9).toString('base64url');
    state.images.set(id, { data: Buffer.from(part.data), contentType: part.contentType, filename: part.filename });
    const imageUrl = `http://127.0.0.1:${url.port || req.socket.localPort}/images/${id}`;
    sendJson(res, 200, apply(member, imageUrl, part));
  };

  router.on('POST', '/v2/members/me/avatar', (req, res, ctx) =>
    store(req, res, ctx, (member, imageUrl) => {
      member.avatarUrl = imageUrl;
      return member;
    }));
  router.on('POST', '/v2/agents/:agentId/avatar', (req, res, ctx) =>
    store(req, res, ctx, (_m, imageUrl, part) => ({ agentId: ctx.params.agentId, avatarUrl: imageUrl, filename: part.filename })));
  router.on('POST', '/v2/orgs/:orgId/logo', (req, res, ctx) =>
    store(req, res, ctx, (_m, imageUrl, part) => ({ orgId: ctx.params.orgId, logoUrl: imageUrl, filename: part.filename })));

  router.on('GET', '/images/:id', (req, res, { params }) => {
    const img = state.images.get(params.id);
    if (!img) return sendError(res, 404, 'NOT_FOUND', 'no such image');
    res.writeHead(200, { 'content-type': img.contentType, 'content-length': img.data.length, 'cache-control': 'private' });
    res.end(img.data);
  });
}
