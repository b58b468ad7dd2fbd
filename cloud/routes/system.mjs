import { sendJson } from '../lib.mjs';

export function register(router) {
  // The client floor: the lowest client version the cloud still serves.
  router.on('GET', '/v2/system/client-floor', (req, res) => sendJson(res, 200, { data: { minVersion: '0.1.0' } }));
}
