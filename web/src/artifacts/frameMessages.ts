// Messages that artifact frames post to the page: heights and health
// reports, checked before anything is taken from them.

export const HEIGHT_CAP = 20_000;
export const DEFAULT_MIN_HEIGHT = 140;
export const DEFAULT_MAX_HEIGHT = 600;

/** The frame height a height message asks for, or null when the message is not taken. */
export function frameHeight(data: unknown, min = DEFAULT_MIN_HEIGHT, max = DEFAULT_MAX_HEIGHT): number | null {
  if (typeof data !== 'object' || data === null) return null;
  const m = data as { type?: unknown; height?: unknown };
  if (m.type !== 'wendral-artifact:height') return null;
  if (typeof m.height !== 'number' || !Number.isFinite(m.height) || m.height <= 0) return null;
  const asked = Math.min(Math.round(m.height), HEIGHT_CAP);
  return Math.min(Math.max(asked, min), max);
}

export interface FrameHealth {
  cspViolations: number;
  cspDirectives: Record<string, number>;
  errors: number;
  rejections: number;
  emptyContainers: number;
  overflowX: number;
}

const COUNT_CAP = 10_000;
const DIRECTIVE = /^[a-z][a-z-]{1,39}$/;

function count(v: unknown): number | null {
  if (typeof v !== 'number' || !Number.isFinite(v) || v < 0) return null;
  return Math.min(Math.floor(v), COUNT_CAP);
}

/** A health report as the page keeps it, or null when any count is malformed. */
export function frameHealth(data: unknown): FrameHealth | null {
  if (typeof data !== 'object' || data === null) return null;
  const m = data as Record<string, unknown>;
  if (m.type !== 'wendral-artifact:health') return null;
  const fields = ['cspViolations', 'errors', 'rejections', 'emptyContainers', 'overflowX'] as const;
  const counts: Partial<Record<(typeof fields)[number], number>> = {};
  for (const f of fields) {
    const c = count(m[f]);
    if (c === null) return null;
    counts[f] = c;
  }
  const directives: Record<string, number> = {};
  if (typeof m.cspDirectives === 'object' && m.cspDirectives !== null && !Array.isArray(m.cspDirectives)) {
    let kept = 0;
    for (const [name, value] of Object.entries(m.cspDirectives as Record<string, unknown>)) {
      if (kept >= 8) break;
      const c = count(value);
      if (!DIRECTIVE.test(name) || c === null) continue;
      directives[name] = c;
      kept++;
    }
  }
  return { ...(counts as Omit<FrameHealth, 'cspDirectives'>), cspDirectives: directives };
}

export function healthHasProblem(h: FrameHealth): boolean {
  return h.cspViolations > 0 || h.errors > 0 || h.rejections > 0 || h.emptyContainers > 0 || h.overflowX > 0;
}

/** Tags and extras of the crash-report warning a frame's first unhealthy report raises. */
export function healthReport(h: FrameHealth, surface: 'fill' | 'inline') {
  return {
    message: 'artifact_frame_health',
    tags: {
      artifact_surface: surface,
      artifact_csp_violation: String(h.cspViolations > 0),
      artifact_script_error: String(h.errors > 0 || h.rejections > 0),
      artifact_empty_containers: String(h.emptyContainers > 0),
      artifact_overflow_x: String(h.overflowX > 0),
    },
    extra: { ...h },
  };
}
