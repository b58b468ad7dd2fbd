import { sendJson } from '../lib.mjs';

export function register(router, state) {
  // The client floor: the lowest client version the cloud still serves
  // (tests raise it through state.clientFloor).
  state.clientFloor = { minVersion: '0.1.0' };
  router.on('GET', '/v2/system/client-floor', (req, res) => sendJson(res, 200, { data: state.clientFloor }));
}
