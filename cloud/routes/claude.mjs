// A stand-in for Claude's OAuth service: the authorization page hands out a
// code bound to the PKCE challenge, the token endpoint checks the verifier.
import crypto from 'node:crypto';
import { readBody, sendError, sendJson } from '../lib.mjs';

export function register(router, state) {
  state.oauthCodes = new Map(); // code -> { challenge, state, clientId, redirectUri, expiresAt }

  router.on('GET', '/cai/oauth/authorize', (req, res, { query }) => {
    const challenge = query.get('code_challenge');
    if (query.get('response_type') !== 'code' || query.get('code_challenge_method') !== 'S256' || !challenge)
      return sendError(res, 400, 'BAD_REQUEST', 'an S256 code challenge is required');
    const code = crypto.randomBytes(18).toString('base64url');
    state.oauthCodes.set(code, {
      challenge, state: query.get('state') || '', clientId: query.get('client_id') || '',
      redirectUri: query.get('redirect_uri') || '', expiresAt: Date.now() + 10 * 60 * 1000,
    });
    const paste = `${code}#${query.get('state') || ''}`;
    const html = `<!doctype html><meta charset="utf-8"><title>Sign in</title><p>Paste this code into wendral:</p><pre id="code"></pre>`;
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'content-security-policy': "default-src 'none'", 'x-paste-code': paste });
    res.end(html.replace('<pre id="code"></pre>', `<pre id="code">${paste.replace(/[<>&"]/g, '')}</pre>`));
  });

  router.on('POST', '/v1/oauth/token', async (req, res) => {
    let body;
    try {
      body = JSON.parse((await readBody(req, 64 * 1024)).toString('utf8'));
    } catch {
      return sendError(res, 400, 'invalid_request', 'the body must be JSON');
    }
    const grant = body && state.oauthCodes.get(body.code);
    if (body) state.oauthCodes.delete(body.code); // one use, whatever the outcome
    const verified = grant && typeof body.code_verifier === 'string' &&
      crypto.createHash('sha256').update(body.code_verifier).digest('base64url') === grant.challenge;
    if (!grant || grant.expiresAt < Date.now() || !verified || body.grant_type !== 'authorization_code' ||
        body.state !== grant.state || body.client_id !== grant.clientId || body.redirect_uri !== grant.redirectUri)
      return sendError(res, 400, 'invalid_grant', 'the code, verifier or state does not match');
    sendJson(res, 200, {
      access_token: `sk-ant-oat-${crypto.randomBytes(24).toString('base64url')}`,
      refresh_token: `sk-ant-ort-${crypto.randomBytes(24).toString('base64url')}`,
      expires_in: Math.min(Number(body.expires_in) || 3600, 31536000),
      scope: 'user:inference',
      token_type: 'Bearer',
    });
  });
}
