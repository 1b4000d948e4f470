// Which model serves the live features during a recording, and how long models loaded for the work
// after it stay loaded: the model swap settings, read once and written whole on every change.
import { useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { changeStored } from '../bridge/stored';
import { useConfig } from '../config/ConfigContext';
import { useLanguage } from '../i18n';
import { errorText, toast } from '../components/toast';
import { Section } from './controls';
import { Command, type LlmSwapSettings } from '../bridge/names';

/** Minutes from the keep-alive field: a whole number from 1 to 120, anything else 10. */
export function keepAliveMinutes(text: string): number {
  const value = Number(text);
  if (text.trim() === '' || !Number.isFinite(value) || value < 1) return 10;
  return Math.min(120, Math.round(value));
}

export function SwapSection() {
  const { t } = useLanguage();
  const { modelConfig } = useConfig();
  const [settings, setSettings] = useState<LlmSwapSettings | null>(null);
  const [model, setModel] = useState('');
  const [minutes, setMinutes] = useState('');

  useEffect(() => {
    let live = true;
    invoke(Command.llm_swap_get_settings).then(
      (answer) => {
        if (!live || !answer) return;
        setSettings(answer);
        setModel(answer.recordingModel ?? '');
        setMinutes(String(answer.keepAliveMin ?? 10));
      },
      (error) => console.warn('Could not read the model swap settings', error),
    );
    return () => {
      live = false;
    };
  }, []);
  if (!settings) return null;

  // Into the record as stored now: another window may have changed another field since.
  const write = (patch: Partial<LlmSwapSettings>) => {
    setSettings({ ...settings, ...patch });
    changeStored(
      'llm-swap-settings',
      () => invoke(Command.llm_swap_get_settings),
      async (next) => {
        await invoke(Command.llm_swap_set_settings, { settings: next });
        return next;
      },
      (stored) => ({ ...stored, ...patch }),
    ).then(
      (stored) => {
        setSettings(stored);
        toast.success(t('swap.saved'), { duration: 1500 });
      },
      (error) => toast.error(errorText(error)),
    );
  };

  return (
    <Section id="settings-model-swap" title={t('swap.title')} description={t('swap.desc')}>
      <label className="flex flex-col gap-1 text-sm">
        <span className="font-medium">{t('swap.recordingModel')}</span>
        <input
          data-testid="swap-recording-model"
          value={model}
          onChange={(event) => setModel(event.target.value)}
          onBlur={() => model !== settings.recordingModel && write({ recordingModel: model })}
          className="rounded-md border px-2 py-1"
        />
        <span className="text-xs text-muted-foreground">{t('swap.recordingModelHint')}</span>
        {modelConfig.provider === 'lmstudio' && <span className="text-xs text-muted-foreground">{t('lms.swapNote')}</span>}
      </label>
      <p className="text-sm text-muted-foreground">{t('swap.summaryModel')}</p>
      <label className="flex items-center gap-2 text-sm">
        <input type="checkbox" data-testid="swap-auto" checked={settings.autoSwap} onChange={(event) => write({ autoSwap: event.target.checked })} />
        {t('swap.autoSwap')}
      </label>
      <label className="flex items-center justify-between gap-4 text-sm">
        {t('swap.keepAlive')}
        <input
          type="number"
          min={1}
          max={120}
          data-testid="swap-keep-alive"
          value={minutes}
          onChange={(event) => setMinutes(event.target.value)}
          onBlur={() => {
            const value = keepAliveMinutes(minutes);
            setMinutes(String(value));
            if (value !== settings.keepAliveMin) write({ keepAliveMin: value });
          }}
          className="w-24 rounded-md border px-2 py-1"
        />
      </label>
      <label className="flex items-center gap-2 text-sm">
        <input type="checkbox" data-testid="swap-live-big" checked={settings.liveUsesBigModel} onChange={(event) => write({ liveUsesBigModel: event.target.checked })} />
        {t('swap.liveBig')}
      </label>
      <p className="text-xs text-muted-foreground">{t('swap.lmNote')}</p>
    </Section>
  );
}
