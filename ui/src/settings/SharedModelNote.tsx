// The warning that live translation and the live assistant run on the same local model, which
// answers one request at a time: asked again whenever a setting that decides it changes.
import { useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { useLanguage } from '../i18n';
import { Command } from '../bridge/names';

export function SharedModelNote({ watch }: { watch: readonly unknown[] }) {
  const { t } = useLanguage();
  const [model, setModel] = useState<string | null>(null);
  const key = JSON.stringify(watch);
  useEffect(() => {
    let live = true;
    invoke(Command.live_llm_shared_model).then(
      (answer) => live && setModel(typeof answer === 'string' && answer ? answer : null),
      () => live && setModel(null),
    );
    return () => {
      live = false;
    };
  }, [key]);
  if (!model) return null;
  return (
    <p data-testid="live-shared-model" className="rounded-md bg-amber-50 px-3 py-2 text-xs text-amber-900">
      {t('lms.sameModel', { model })}
    </p>
  );
}
