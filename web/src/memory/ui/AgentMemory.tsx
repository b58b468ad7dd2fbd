// An agent's memory tab: what it knows, browsed with the memory screens'
// actions, every call filtered to the agent.
import { useAgentId } from '../../agents/ui/AgentLayout';
import { MemoryViewProvider } from './MemoryFrame';
import { MemoryBrowse } from './MemoryScreens';

export function AgentMemory() {
  const agentId = useAgentId();
  return <MemoryViewProvider agentId={agentId}><MemoryBrowse /></MemoryViewProvider>;
}
