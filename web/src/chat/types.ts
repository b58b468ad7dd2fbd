// The conversation model the chat engine keeps and the chat screen draws.
export type TurnState = 'idle' | 'streaming' | 'awaiting_confirm' | 'error';
export type ToolStatus = 'running' | 'complete' | 'failed' | 'not_run';
export type NotRunReason = 'expired' | 'declined' | 'stopped' | 'superseded' | 'lost' | 'skipped';
export type Outcome = 'failed' | 'stopped' | 'cut';

export interface ToolCall {
  callId: string;
  toolUseId: string;
  toolName: string;
  args: unknown;
  status: ToolStatus;
  notRunReason?: NotRunReason;
  result?: unknown;
  error?: string | null;
  external?: boolean;
  serverSlug?: string;
  serverId?: string;
  integrations?: string[];
  progressNote?: string;
  startedAtMs?: number;
  durationMs?: number;
}

export interface TextPart { type: 'text'; id: string; text: string }
export interface ReasoningPart { type: 'reasoning'; id: string; text: string; streaming: boolean; durationMs: number | null; startedAtMs?: number }
export interface ToolPart { type: 'tool'; id: string; call: ToolCall }
export interface QuestionPart { type: 'question'; id: string; questionId: string; question: string; options: unknown; answeredWith?: string | null }
export interface MemoryProposalPart {
  type: 'memory_proposal'; id: string; proposalId: string; initiatorHumanId: string; content: string;
  status: 'pending' | 'saved' | 'dismissed'; createdAt: string; decidedAt?: string | null;
}
export type Part = TextPart | ReasoningPart | ToolPart | QuestionPart | MemoryProposalPart;

export interface Usage { inputTokens: number; outputTokens: number; cacheReadTokens?: number | null; cacheCreationTokens?: number | null; costUsdMicros?: number }

export interface Approval { gateId?: string; entryId?: string; action?: string; summary?: string; resolved?: boolean; decision?: string }

export interface AgentReply { agentId: string; threadId?: string | null; taskId?: string | null }

export interface SentTurn {
  wireText: string;
  maskingReceipt?: unknown;
  mentions: string[];
  spaceId?: string;
  attachments?: unknown[];
  collections?: unknown[];
  answeredQuestionId?: string;
  answerValue?: string;
  idempotencyKey: string;
}

export interface Message {
  id: string;
  kind: 'user' | 'assistant' | 'system';
  text: string;
  parts: Part[];
  createdAt: string;
  authorLabel?: 'error' | 'clarify' | 'refused' | 'compaction' | string;
  // user
  sent?: SentTurn;
  persistedEntryId?: string;
  collections?: unknown[];
  attachments?: unknown[];
  readReceipt?: { at: string; agentId?: string; runId: string };
  // assistant
  revealPending?: boolean;
  effort?: string;
  agentId?: string | null;
  agentReply?: AgentReply;
  serverAccepted?: boolean;
  requestId?: string | null;
  planWork?: Record<string, unknown>;
  usage?: Usage;
  model?: string;
  autoRouted?: boolean;
  stoppedReason?: string;
  citations?: unknown;
  workedMs?: number;
  cache?: unknown;
  toolSearches?: unknown[];
  reviews?: unknown[];
  runId?: string;
  runStatus?: string;
  runStartedAt?: string;
  runEntryId?: string;
  working?: { agentId: string; agentName: string; threadId: string; taskId?: string };
  workingParts?: Part[];
  approval?: Approval;
  artifacts?: unknown[];
  pendingProgress?: Array<{ toolUseId: string; text: string }>;
  relayedFrom?: { agentId: string; agentName: string };
  handoff?: { agentId: string; agentName?: string; threadId?: string; taskId?: string; runId?: string };
  docxEdits?: unknown;
  memoryProposals?: unknown;
}

export interface PendingConfirm {
  confirmId: string;
  summary: string;
  toolName: string | null;
  awaitingCallId: string | null;
  messageId: string;
  sentPast: boolean;
  detached: boolean;
}

export interface QueuedTurn {
  id: string;
  text: string;
  originalText: string;
  maskingReceipt?: unknown;
  mentions: string[];
  spaceId?: string;
  spaceLabel?: string;
  attachments?: unknown[];
  collections?: unknown[];
  held: boolean;
}

export interface Conversation {
  id: string;
  createdAt: string;
  messages: Message[];
  turnState: TurnState;
  serverConversationId?: string;
  spaceId?: string;
  spaceAsk?: { channelId?: string; title?: string };
  spaceAskThreadId?: string;
  wendralThreadId?: string;
  replyTarget?: string | null;
  pendingConfirmId?: string | null;
  pendingConfirm?: PendingConfirm | null;
  liveTurnId?: string | null;
  queuedTurns: QueuedTurn[];
  connection?: 'live' | 'reconnecting' | 'offline';
  dropped?: boolean;
}

export interface ChatFrame { kind: string; data: Record<string, unknown> | null }

export interface ThreadEntry {
  id: string;
  type: string;
  authorKind: string;
  authorId?: string | null;
  channel?: string | null;
  runId?: string | null;
  createdAt: string;
  payload: Record<string, unknown> | null;
}
