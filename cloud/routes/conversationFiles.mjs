// The files of a conversation as its files panel lists them: what the
// member attached and the Word files the assistant edited, filtered by kind,
// source and name and paged by an offset cursor; a file is deleted from the
// conversation or copied into the organisation's files.
import crypto from 'node:crypto';
import { readJson, sendError, sendJson } from '../lib.mjs';

const LIMIT_DEFAULT = 50;
const LIMIT_MAX = 100;

export function register(router, state) {
  state.orgFiles = []; // {id, fromConversationId, fromFileId, name, contentType, memberId}

  /** The conversation's files that `memberId` may see, oldest first. */
  const filesOf = (conversationId, memberId) => {
    const out = [];
    for (const [id, a] of state.attachments ?? []) {
      if (a.conversationId === conversationId && a.memberId === memberId) {
        out.push({ id, name: a.filename, contentType: a.contentType, sizeBytes: a.data.length, source: 'upload' });
      }
    }
    for (const [key, f] of state.docxEdits?.files ?? []) {
      const slash = key.indexOf('/');
      if (key.slice(0, slash) === conversationId) out.push({ id: key.slice(slash + 1), name: f.name, contentType: f.contentType, sizeBytes: f.data.length, source: 'agent' });
    }
    return out;
  };

  router.on('GET', '/v2/conversations/:c/files', (req, res, { params, query }) => {
    const member = state.requireMember(req, res);
    if (!member) return;
    const limitRaw = query.get('limit');
    const limit = limitRaw === null ? LIMIT_DEFAULT : Number(limitRaw);
    if (!Number.isInteger(limit) || limit < 1 || limit > LIMIT_MAX) return sendError(res, 400, 'BAD_REQUEST', `limit must be a whole number from 1 to ${LIMIT_MAX}`);
    const cursorRaw = query.get('cursor');
    const start = cursorRaw === null ? 0 : Number(cursorRaw);
    if (!Number.isInteger(start) || start < 0) return sendError(res, 400, 'BAD_REQUEST', 'cursor is not one this list gave');
    const kind = query.get('kind');
    if (kind !== null && kind !== 'document' && kind !== 'image') return sendError(res, 400, 'BAD_REQUEST', 'kind is document or image');
    const source = query.get('source');
    const q = (query.get('q') ?? '').trim().toLowerCase();
    const rows = filesOf(params.c, member.id).filter((f) => {
      if (kind !== null && (kind === 'image') !== f.contentType.startsWith('image/')) return false;
      if (source !== null && f.source !== source) return false;
      return !q || f.name.toLowerCase().includes(q);
    });
    const items = rows.slice(start, start + limit);
    const more = start + limit < rows.length;
    sendJson(res, 200, { data: items, pagination: { hasMore: more, nextCursor: more ? String(start + limit) : null } });
  });

  router.on('DELETE', '/v2/conversations/:c/files/:f', (req, res, { params }) => {
    const member = state.requireMember(req, res);
    if (!member) return;
    const a = state.attachments?.get(params.f);
    if (a && a.conversationId === params.c && a.memberId === member.id) {
      state.attachments.delete(params.f);
      return sendJson(res, 204);
    }
    if (state.docxEdits?.files.delete(`${params.c}/${params.f}`)) return sendJson(res, 204);
    sendError(res, 404, 'NOT_FOUND', 'no such file');
  });

  router.on('POST', '/v2/conversations/:c/files/:f/promote', async (req, res, { params }) => {
    const member = state.requireMember(req, res);
    if (!member) return;
    if (!(await readJson(req, res))) return;
    const f = filesOf(params.c, member.id).find((x) => x.id === params.f);
    if (!f) return sendError(res, 404, 'NOT_FOUND', 'no such file');
    const copy = { id: `of_${crypto.randomBytes(9).toString('base64url')}`, fromConversationId: params.c, fromFileId: f.id, name: f.name, contentType: f.contentType, memberId: member.id };
    state.orgFiles.push(copy);
    sendJson(res, 200, { data: { id: copy.id, name: copy.name } });
  });
}
