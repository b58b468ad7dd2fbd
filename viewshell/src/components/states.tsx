// Loading, error, empty and per-read states of a view.
import { Component, type ReactNode } from 'react';
import { useQuery, type UseQueryOptions } from '@tanstack/react-query';
import { clampInt, cx } from './util';

export function ArtifactLoading({ label = 'Loading', rows, className }: { label?: string; rows?: number; className?: string }) {
  const count = clampInt(rows, 3, 1, 12);
  return (
    <div data-slot="artifact-loading" role="status" aria-label={label} className={cx('wv-artifact-loading', className)}>
      <div className="wv-artifact-loading-label">{label}</div>
      {Array.from({ length: count }, (_, i) => (
        <div key={i} className="wv-skeleton" style={{ width: `${Math.max(36, 100 - i * 14)}%` }} />
      ))}
    </div>
  );
}

interface ErrorProps {
  title?: string;
  detail?: ReactNode;
  message?: ReactNode;
  code?: string;
  className?: string;
}

export function ArtifactError({ title = 'This view could not be shown', detail, message, code, className }: ErrorProps) {
  const text = detail ?? message;
  return (
    <div data-slot="artifact-error" role="alert" className={cx('wv-artifact-error', className)}>
      <div className="wv-artifact-state-title">{title}</div>
      {text !== undefined && text !== null && text !== '' && <div className="wv-artifact-state-detail">{text}</div>}
      {code && <code className="wv-artifact-error-code">{code}</code>}
    </div>
  );
}

export function ArtifactEmpty({ title = 'Nothing to show', detail, message, className }: Omit<ErrorProps, 'code'>) {
  const text = detail ?? message;
  return (
    <div data-slot="artifact-empty" className={cx('wv-artifact-empty', className)}>
      <div className="wv-artifact-state-title">{title}</div>
      {text !== undefined && text !== null && text !== '' && <div className="wv-artifact-state-detail">{text}</div>}
    </div>
  );
}

interface PanelBoundaryProps {
  label?: string;
  children: ReactNode;
}

/** Keeps one failed panel from taking down the rest of the view. */
class PanelBoundary extends Component<PanelBoundaryProps, { error: unknown }> {
  state = { error: null as unknown };
  static getDerivedStateFromError(error: unknown) {
    return { error: error ?? new Error('') };
  }
  render() {
    if (this.state.error === null) return this.props.children;
    const e = this.state.error;
    const message = e instanceof Error && e.message ? e.message : 'The rest of this view is unaffected.';
    return <ArtifactError title={this.props.label ?? 'This panel could not load'} detail={message} />;
  }
}

interface QueryResultLike {
  status: string;
  data: unknown;
  error: unknown;
}

function isResultLike(q: unknown): q is QueryResultLike {
  if (typeof q !== 'object' || q === null) return false;
  return 'status' in q && 'data' in q && 'error' in q && !('queryKey' in q) && !('queryFn' in q);
}

type Render = (data: unknown) => ReactNode;

function Shown({ result, loadingLabel, children }: { result: QueryResultLike; loadingLabel?: string; children: Render }) {
  if (result.status === 'error') throw result.error instanceof Error ? result.error : new Error(String(result.error ?? ''));
  if (result.status !== 'success') return <ArtifactLoading label={loadingLabel ?? 'Loading'} />;
  return <>{children(result.data)}</>;
}

function Read({ options, loadingLabel, children }: { options: UseQueryOptions; loadingLabel?: string; children: Render }) {
  const result = useQuery(options);
  return <Shown result={result} loadingLabel={loadingLabel} children={children} />;
}

export function ArtifactQuery({
  query,
  label,
  loadingLabel,
  children,
}: {
  query: unknown;
  label?: string;
  loadingLabel?: string;
  children: Render;
}) {
  const render: Render = typeof children === 'function' ? children : () => null;
  return (
    <div data-slot="artifact-query" className="wv-artifact-query">
      <PanelBoundary label={label}>
        {isResultLike(query) ? (
          <Shown result={query} loadingLabel={loadingLabel} children={render} />
        ) : (
          <Read options={query as UseQueryOptions} loadingLabel={loadingLabel} children={render} />
        )}
      </PanelBoundary>
    </div>
  );
}
