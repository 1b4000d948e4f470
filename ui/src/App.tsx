import { useEffect, useState } from 'react';
import { appVersion } from './bridge';

type VersionState = { kind: 'loading' } | { kind: 'ready'; version: string } | { kind: 'failed'; error: string };

export function App() {
  const [state, setState] = useState<VersionState>({ kind: 'loading' });

  useEffect(() => {
    let live = true;
    appVersion().then(
      (version) => live && setState({ kind: 'ready', version }),
      (error: unknown) => live && setState({ kind: 'failed', error: error instanceof Error ? error.message : String(error) }),
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <main>
      <h1>Mirola</h1>
      {state.kind === 'ready' && (
        <p>
          Version <span id="app-version">{state.version}</span>
        </p>
      )}
      {state.kind === 'failed' && (
        <p id="app-error" role="alert">
          {state.error}
        </p>
      )}
    </main>
  );
}
