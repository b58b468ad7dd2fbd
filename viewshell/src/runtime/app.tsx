// The frame's React tree: provider, error boundary, the mounted view and the coverage note.
import { Component, createElement, useLayoutEffect, useSyncExternalStore, type ReactNode } from 'react';
import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { CoverageNote } from '../components/coverage';
import { ArtifactError, ArtifactLoading } from '../components/states';
import { renderFailure } from './errors';
import type { ViewResult } from './protocol';

export type ViewModel =
  | { phase: 'loading' }
  | { phase: 'failed'; code: string; message: string }
  | {
      phase: 'view';
      component: (...args: unknown[]) => unknown;
      mountKey: number;
      boundaryKey: number;
      results: readonly ViewResult[];
    };

export interface ModelSource {
  subscribe(listener: () => void): () => void;
  snapshot(): ViewModel;
  queryClient: QueryClient;
  /** The mounted component with this key has committed. */
  mounted(mountKey: number): void;
  /** The mounted component threw while rendering. */
  failed(code: string, message: string): void;
}

class ViewBoundary extends Component<{ source: ModelSource; children: ReactNode }, { error: null | { code: string; message: string } }> {
  state = { error: null as null | { code: string; message: string } };
  static getDerivedStateFromError(error: unknown) {
    return { error: renderFailure(error) };
  }
  componentDidCatch(error: unknown) {
    const f = renderFailure(error);
    this.props.source.failed(f.code, f.message);
  }
  render() {
    const e = this.state.error;
    if (e) return <ArtifactError detail={e.message} code={e.code} />;
    return this.props.children;
  }
}

function Mounted({ source, component, mountKey }: { source: ModelSource; component: (...args: unknown[]) => unknown; mountKey: number }) {
  useLayoutEffect(() => source.mounted(mountKey), [source, mountKey]);
  return createElement(component as React.FunctionComponent);
}

export function ViewApp({ source }: { source: ModelSource }) {
  const m = useSyncExternalStore(source.subscribe, source.snapshot);
  let body: ReactNode;
  if (m.phase === 'loading') body = <ArtifactLoading label="Preparing view" />;
  else if (m.phase === 'failed') body = <ArtifactError detail={m.message} code={m.code} />;
  else {
    body = (
      <>
        <ViewBoundary key={m.boundaryKey} source={source}>
          <Mounted key={m.mountKey} source={source} component={m.component} mountKey={m.mountKey} />
        </ViewBoundary>
        <CoverageNote results={m.results} />
      </>
    );
  }
  return (
    <QueryClientProvider client={source.queryClient}>
      <div className="wv-view">{body}</div>
    </QueryClientProvider>
  );
}
