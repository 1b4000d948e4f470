// The speech models on this computer, downloaded or placed by hand, and which one transcribes.
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { currentTranscriptPick, installedSpeechModels, samePick, type SpeechPick } from '../config/speechModel';
import { useLanguage } from '../i18n';
import { errorText, toast } from '../components/toast';
import { useWindowEvent } from '../bridge/useBridgeEvent';

import { buttonClass } from './controls';
import { Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

export function SpeechModels() {
  const { t } = useLanguage();
  const [models, setModels] = useState<SpeechPick[] | null>(null);
  const [current, setCurrent] = useState<SpeechPick | null>(null);
  const read = useCallback(() => {
    void Promise.all([installedSpeechModels(), currentTranscriptPick()]).then(([installed, pick]) => {
      setModels(installed.map(({ provider, model }) => ({ provider, model })));
      setCurrent(pick);
    });
  }, []);
  useEffect(read, [read]);
  useWindowEvent(WindowEvent.modelsChanged, read);
  useWindowEvent(WindowEvent.asrModel, read);

  const use = async (pick: SpeechPick) => {
    try {
      await invoke(Command.api_save_transcript_config, { provider: pick.provider, model: pick.model, apiKey: null });
      setCurrent(pick);
      window.dispatchEvent(new CustomEvent(WindowEvent.asrModel, { detail: pick }));
    } catch (error) {
      toast.error(errorText(error));
    }
  };

  if (!models || models.length === 0) return null;
  return (
    <div className="flex flex-col gap-1 text-sm">
      <p className="font-medium">{t('asrModel.currentAdvanced')}</p>
      <ul data-testid="settings-speech-models" className="flex flex-col gap-1">
        {models.map((pick) => (
          <li key={`${pick.provider}:${pick.model}`} className="flex items-center justify-between gap-3 rounded-md bg-muted/40 px-3 py-1.5">
            <code className="text-xs">{pick.model}</code>
            {samePick(pick, current) ? (
              <span className="text-xs font-medium text-online">{t('asrModel.inUse')}</span>
            ) : (
              <button type="button" className={buttonClass} onClick={() => void use(pick)}>
                {t('asrModel.use')}
              </button>
            )}
          </li>
        ))}
      </ul>
    </div>
  );
}
