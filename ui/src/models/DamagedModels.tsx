// The damaged speech model files of the models folder, each with what is wrong with it and a
// button that deletes it, and those still being copied in. Shown on the home page and in the speech
// settings; looks again when a model file changed.
import { AlertTriangle } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { useLanguage } from '../i18n';
import { errorText, toast } from '../components/toast';
import { failureReason } from '../i18n/failure';
import { joinSentences } from '../i18n/punctuation';
import { useWindowEvent } from '../bridge/useBridgeEvent';
import { damagedSpeechModels, damageText, deleteDamagedModel, type DamagedModel } from './damagedModels';
import { WindowEvent } from '../lib/windowEvents';

export function DamagedModels({ recheckMs }: { recheckMs?: number }) {
  const { lang, t } = useLanguage();
  const [damaged, setDamaged] = useState<DamagedModel[]>([]);
  const [deleting, setDeleting] = useState<string | null>(null);
  // Said beside the file rather than in a notice, which would hide a text naming a model file; with
  // why when the back end named it (a read-only disk, no permission).
  const [failed, setFailed] = useState<{ name: string; reason: string | null } | null>(null);
  const read = useCallback(() => {
    void damagedSpeechModels().then(setDamaged);
  }, []);
  useEffect(() => {
    read();
    if (!recheckMs) return;
    const timer = setInterval(read, recheckMs);
    return () => clearInterval(timer);
  }, [read, recheckMs]);
  useWindowEvent(WindowEvent.modelsChanged, read);

  const remove = async (model: DamagedModel) => {
    setDeleting(model.name);
    setFailed(null);
    try {
      await deleteDamagedModel(model);
      toast.success(t('speechFiles.deleted', { file: model.file }));
      window.dispatchEvent(new CustomEvent(WindowEvent.modelsChanged));
    } catch (error) {
      console.warn(`Could not delete ${model.file}: ${errorText(error)}`);
      setFailed({ name: model.name, reason: failureReason(error, t) });
    } finally {
      setDeleting(null);
      read();
    }
  };

  if (damaged.length === 0) return null;
  return (
    <ul data-testid="damaged-models" className="flex flex-col gap-2">
      {damaged.map((model) => (
        <li
          key={model.name}
          data-testid="damaged-model"
          data-copying={model.copying ? 'true' : undefined}
          className="flex flex-wrap items-center gap-3 rounded-md border border-amber-200 bg-amber-50 px-3 py-2 text-sm"
        >
          <AlertTriangle className="h-4 w-4 shrink-0 text-amber-700" />
          <span className="min-w-0 flex-1">
            <span data-testid="damaged-model-text">{damageText(t, lang, model)}</span>
            {failed?.name === model.name && (
              <span data-testid="damaged-model-failed" className="block text-xs text-brand-text">
                {joinSentences([t('speechFiles.deleteFailed', { file: model.file }), failed.reason ?? ''], lang)}
              </span>
            )}
          </span>
          {!model.copying && (
            <button
              type="button"
              data-testid="damaged-model-delete"
              disabled={deleting !== null}
              className="rounded-md border border-amber-300 bg-white px-2 py-1 text-xs font-medium disabled:opacity-50"
              onClick={() => void remove(model)}
            >
              {t('speechFiles.delete')}
            </button>
          )}
        </li>
      ))}
    </ul>
  );
}
