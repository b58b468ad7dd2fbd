// The cloud calls and the core command behind the suggested-edits review.
import { api, apiPath } from '../gateway/api';
import { invokeBinary, uploadHeaders } from '../ipc/binary';
import type { ReviewCalls } from './edits';

const filePath = (conversationId: string, fileId: string, ...rest: string[]) => apiPath('conversations', conversationId, 'files', fileId, 'docx', ...rest);

export const reviewCalls: ReviewCalls = {
  getChanges: (conversationId, fileId) => api.api.get(filePath(conversationId, fileId, 'changes')),
  resolve: (conversationId, fileId, body) => api.api.post(filePath(conversationId, fileId, 'resolve'), body),
  putReviewed: (bytes, meta) => invokeBinary('chat_put_docx_reviewed', bytes, uploadHeaders(meta)),
};
