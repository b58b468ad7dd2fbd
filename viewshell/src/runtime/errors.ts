// Error classes of a view's world and the texts the frame shows for them.

export class ViewCompileError extends Error {
  constructor(
    readonly code: 'compile_failed' | 'no_component',
    message: string,
  ) {
    super(message);
    this.name = 'ViewCompileError';
  }
}

/** Misuse of `tools` by the view's own code. */
export class ViewToolUsageError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ViewToolUsageError';
  }
}

const TOOL_ERROR_TEXT: Record<string, string> = {
  tool_not_readable: 'This tool is not read-only, so a view cannot call it. Views may only read.',
  tool_not_found: 'No such tool on that integration.',
  integration_not_connected: 'That integration is not connected for you.',
  too_many_refs: 'This view reads more tools than a view is allowed to.',
  invalid_arguments:
    'This tool rejected the arguments this view was written with. Ask for the view again so it can be rewritten.',
};

export function toolErrorMessage(code: string, candidates: readonly string[] | undefined, integration: string): string {
  if (code === 'ambiguous_connection') {
    const base = 'More than one account is connected for that integration';
    if (!candidates || candidates.length === 0) return base + '.';
    return (
      `${base} (${candidates.join(', ')}). ` +
      `Name one account in the call of tools, e.g. tools.${integration}(${JSON.stringify(candidates[0])}).`
    );
  }
  return TOOL_ERROR_TEXT[code] ?? 'This read could not be completed.';
}

/** A read whose result came back with `ok` false. */
export class ViewToolError extends Error {
  constructor(
    readonly code: string,
    readonly queryKey: readonly unknown[],
    readonly resultKey: string,
    readonly candidates: readonly string[] | undefined,
    integration: string,
  ) {
    super(toolErrorMessage(code, candidates, integration));
    this.name = 'ViewToolError';
  }
}

/** What the error boundary reports for a throw while rendering. */
export function renderFailure(error: unknown): { code: 'query_failed' | 'render_failed'; message: string } {
  if (error instanceof ViewToolError) return { code: 'query_failed', message: error.message };
  if (error instanceof ViewToolUsageError) return { code: 'render_failed', message: error.message };
  const message = error instanceof Error ? error.message : '';
  if (typeof message === 'string' && message.length > 0) return { code: 'render_failed', message };
  return { code: 'render_failed', message: 'The view threw while rendering.' };
}
