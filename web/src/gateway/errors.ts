// Error classes of the gateway boundary.

export type GatewayErrorDetail =
  | { kind: 'not_initialized' }
  | { kind: 'network'; message: string }
  | { kind: 'http'; status: number; body: string }
  | { kind: 'serialization'; message: string }
  | { kind: 'invalid_argument'; message: string }
  | { kind: string; message?: string; status?: number; body?: string };

function gatewayMessage(detail: GatewayErrorDetail): string {
  const d = detail as { kind: string; message?: string; status?: number; body?: string };
  switch (d.kind) {
    case 'not_initialized':
      return 'Gateway not initialized — call api.init() first';
    case 'network':
      return `Network error: ${d.message ?? ''}`;
    case 'http':
      return `HTTP ${d.status}: ${d.body ?? ''}`;
    case 'serialization':
      return `Serialization: ${d.message ?? ''}`;
    case 'invalid_argument':
      return `Invalid argument: ${d.message ?? ''}`;
    default:
      return d.message ?? d.kind;
  }
}

export class GatewayError extends Error {
  readonly detail: GatewayErrorDetail;
  constructor(detail: GatewayErrorDetail) {
    super(gatewayMessage(detail));
    this.name = 'GatewayError';
    this.detail = detail;
  }
  get kind(): string {
    return this.detail.kind;
  }
  get isNetwork(): boolean {
    return this.detail.kind === 'network';
  }
  get httpStatus(): number | null {
    return this.detail.kind === 'http' && typeof this.detail.status === 'number' ? this.detail.status : null;
  }
  get httpBody(): string | null {
    return this.detail.kind === 'http' ? (this.detail.body ?? '') : null;
  }
}

export function isKindObject(value: unknown): value is GatewayErrorDetail {
  return typeof value === 'object' && value !== null && typeof (value as { kind?: unknown }).kind === 'string';
}

export class ApiServerError extends Error {
  readonly status: number;
  readonly code: string;
  readonly details: unknown;
  readonly requestId: string;
  constructor(status: number, code: string, message: string, details?: unknown, requestId = '') {
    super(message);
    this.name = 'ApiServerError';
    this.status = status;
    this.code = code;
    this.details = details;
    this.requestId = requestId;
  }
  get isUnauthorized() { return this.status === 401; }
  get isForbidden() { return this.status === 403; }
  get isNotFound() { return this.status === 404; }
  get isConflict() { return this.status === 409; }
  get isValidation() { return this.status === 400; }
  get isUnprocessable() { return this.status === 422; }
  get isRateLimit() { return this.status === 429; }
  get isUpgradeRequired() { return this.status === 426 && this.code === 'CLIENT_UPGRADE_REQUIRED'; }
  get isServer() { return this.status >= 500; }

  /** Built from an HTTP failure's status and body text. */
  static fromHttp(status: number, body: string): ApiServerError {
    try {
      const parsed: unknown = JSON.parse(body);
      const error = typeof parsed === 'object' && parsed !== null ? (parsed as { error?: unknown }).error : undefined;
      if (typeof error === 'object' && error !== null) {
        const e = error as Record<string, unknown>;
        return new ApiServerError(
          status,
          typeof e.code === 'string' ? e.code : 'INTERNAL_ERROR',
          typeof e.message === 'string' ? e.message : '',
          e.details,
          typeof e.requestId === 'string' ? e.requestId : '',
        );
      }
    } catch {
      // not JSON: the body text is the message
    }
    return new ApiServerError(status, 'INTERNAL_ERROR', body === '' ? 'unknown error' : body);
  }
}

export class ListTruncatedError extends Error {
  readonly label: string;
  readonly loaded: number;
  readonly maxPages: number;
  constructor(label: string, loaded: number, maxPages: number) {
    super(`${label}: hit the ${maxPages}-page cap at ${loaded} items, so this is NOT the whole list`);
    this.name = 'ListTruncatedError';
    this.label = label;
    this.loaded = loaded;
    this.maxPages = maxPages;
  }
}

/** A command rejection as the page's error object. */
export function normalizeCommandError(value: unknown): Error {
  if (value instanceof Error) return value;
  if (isKindObject(value)) return new GatewayError(value);
  return new Error(typeof value === 'string' ? value : stringify(value));
}

function stringify(value: unknown): string {
  if (value === undefined) return 'undefined';
  try {
    return typeof value === 'object' ? JSON.stringify(value) : String(value);
  } catch {
    return String(value);
  }
}
