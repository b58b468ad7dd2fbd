// How an upload failure is told apart: the core's rejection tagged by kind,
// and for HTTP failures the status and the code of the cloud's error body.
import { ApiServerError, GatewayError, isKindObject } from '../gateway/errors';

export interface FailureFacts {
  kind: string;
  status: number | null;
  code: string | null;
  message: string;
}

export function failureFacts(error: unknown): FailureFacts {
  const detail = error instanceof GatewayError ? error.detail : isKindObject(error) ? error : null;
  if (detail) {
    const d = detail as { kind: string; status?: number; body?: string; message?: string };
    if (d.kind === 'http') {
      const status = typeof d.status === 'number' ? d.status : 0;
      const api = ApiServerError.fromHttp(status, d.body ?? '');
      return { kind: 'http', status, code: api.code, message: api.message };
    }
    return { kind: d.kind, status: null, code: null, message: d.message ?? d.kind };
  }
  if (error instanceof ApiServerError) return { kind: 'http', status: error.status, code: error.code, message: error.message };
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : 'unknown error';
  return { kind: 'unknown', status: null, code: null, message };
}
