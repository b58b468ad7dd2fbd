// Chat attachments: the client streams each file's bytes, the cloud keeps
// them for the conversation, answers the attachment record, and deletes
// attachments the member discarded.
import crypto from 'node:crypto';
import { readBody, sendError, sendJson } from '../lib.mjs';

export const ATTACHMENT_LIMIT = 64 * 1024 * 1024;

export function register(router, state) {
  state.attachments = new Map(); // id -> { conversationId, filename, contentType, data, memberId }

  router.on('PUT', '/v2/chat/attachments/stream', async (req, res, { query }) => {
    const member = state.requireMember(req, res);
    if (!member) return;
    const conversationId = query.get('conversationId');
    const filename = query.get('filename');
    if (!conversationId || !filename) return sendError(res, 400, 'BAD_REQUEST', 'conversationId and filename are required');
    let data;
    try {
      data = await readBody(req, ATTACHMENT_LIMIT);
    } catch {
      return sendError(res, 413, 'TOO_LARGE', 'the attachment is larger than 64 MB');
    }
    const id = `att_${crypto.randomBytes(9).toString('base64url')}`;
    const contentType = req.headers['content-type'] || 'application/octet-stream';
    state.attachments.set(id, { conversationId, filename, contentType, data, memberId: member.id });
    sendJson(res, 201, { id, filename, contentType, sizeBytes: data.length, r2Key: `attachments/${conversationId}/${id}` });
  });

  router.on('DELETE', '/v2/chat/attachments/:id', (req, res, { params, query }) => {
    const member = state.requireMember(req, res);
    if (!member) return;
    const a = state.attachments.get(params.id);
    if (!a || a.memberId !== member.id || (query.get('conversationId') && query.get('conversationId') !== a.conversationId)) return sendError(res, 404, 'NOT_FOUND', 'no such attachment');
    state.attachments.delete(params.id);
    sendJson(res, 204);
  });

  router.on('GET', '/v2/chat/attachments/:conversationId/:id/download', (req, res, { params }) => {
    const member = state.requireMember(req, res);
    if (!member) return;
    const a = state.attachments.get(params.id);
    if (!a || a.conversationId !== params.conversationId || a.memberId !== member.id) return sendError(res, 404, 'NOT_FOUND', 'no such attachment');
    res.writeHead(200, { 'content-type': a.contentType, 'content-length': a.data.length });
    res.end(a.data);
  });
}
