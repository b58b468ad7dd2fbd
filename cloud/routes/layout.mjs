// What the application layout reads besides the member: the inbox counts of
// the rail badge.
import { sendError, sendJson } from '../lib.mjs';

export function register(router, state) {
  state.inboxCounts ??= { actionRequired: 0, quickRead: 0 };
  router.on('GET', '/v2/members/me/inbox/counts', (req, res) => {
    const h = req.headers.authorization || '';
    if (!h.startsWith('Bearer ') || !state.memberForSession?.(h.slice(7))) return sendError(res, 401, 'UNAUTHORIZED', 'missing or unknown bearer token');
    sendJson(res, 200, { data: state.inboxCounts });
  });
}
