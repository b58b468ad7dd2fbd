import { sendJson } from '../lib.mjs';

export function register(router, state) {
  // The client floor: the lowest client version the cloud still serves
  // (tests raise it through state.clientFloor).
  state.clientFloor = { minVersion: '0.1.0' };
  router.on('GET', '/v2/system/client-floor', (req, res) => sendJson(res, 200, { data: state.clientFloor }));
  // What the assistant and the agents can do, as the settings screen lists it.
  state.capabilities = [
    { id: 'memory.recall', category: 'memory', name: 'Recall what it learned', description: 'Brings back facts about you and your organization when they help.', assistant: true, agents: true },
    { id: 'orchestration.delegate', category: 'orchestration', name: 'Hand work to an agent', description: 'Passes a longer task to the agent best placed to carry it.', assistant: true, agents: false },
    { id: 'orchestration.schedule', category: 'orchestration', name: 'Run on a schedule', description: 'Repeats a task at the times you set.', assistant: false, agents: true },
    { id: 'email.send', category: 'email', name: 'Send emails', description: 'Sends the emails you approved from your connected mailbox.', assistant: false, agents: true },
    { id: 'code.run', category: 'code', name: 'Run code', description: 'Works out answers by running code in a sandbox of its own.', assistant: true, agents: true },
  ];
  router.on('GET', '/v2/system/capabilities', (req, res) => sendJson(res, 200, { data: { capabilities: state.capabilities } }));
}
