// Where a speech model file the user already has goes: the models folder, named and shown the
// same way on the first run, in the settings and when a recording finds no speech model.
import { useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { useT } from '../i18n';
import { Command } from '../bridge/names';

/** The models folder as the program uses it now; empty until the back end answers. */
export function useModelsFolder(): string {
  const [folder, setFolder] = useState('');
  useEffect(() => {
    let live = true;
    invoke(Command.get_models_root).then(
      (root) => live && typeof root?.path === 'string' && setFolder(root.path),
      (error) => console.warn('Could not read the models folder', error),
    );
    return () => {
      live = false;
    };
  }, []);
  return folder;
}

export function ModelsFolderHint({ testId, className = 'break-words text-xs text-muted-foreground' }: { testId: string; className?: string }) {
  const t = useT();
  const folder = useModelsFolder();
  if (!folder) return null;
  return (
    <p className={className} data-testid={testId}>
      {t('models.byHand', { folder })}
    </p>
  );
}
