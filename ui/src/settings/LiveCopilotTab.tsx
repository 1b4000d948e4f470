// The Live assistant tab: the assistant on or off, its rolling notes, the kinds of live
// suggestions and their intervals, and, in expert mode, where its model runs and how many requests
// it sends at once. The tab edits the assistant's one settings record and writes it whole on every
// change; an online provider is used only after the user confirmed it.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { changeCopilotSettings } from '../bridge/stored';
import { useLanguage } from '../i18n';
import { errorText, toast } from '../components/toast';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { ONLINE_PROVIDERS, isOnlineProvider, onlineProvider } from '../copilot/providers';
import { COPILOT_DEFAULTS, type CopilotSettings } from '../copilot/settings';
import { buttonClass, Section, SwitchRow } from './controls';
import { SharedModelNote } from './SharedModelNote';
import { AppEvent, Command } from '../bridge/names';

const numberOr = (text: string, fallback: number) => {
  const value = Number(text);
  return text.trim() === '' || !Number.isFinite(value) ? fallback : value;
};

/** A link-style button to a provider's page, opened in the system's browser. */
function ProviderLink({ testId, url, label }: { testId: string; url: string | undefined; label: string }) {
  if (!url) return null;
  return (
    <button
      type="button"
      data-testid={testId}
      className="text-navy underline"
      onClick={() => invoke(Command.open_external_url, { url }).catch((error) => toast.error(errorText(error)))}
    >
      {label}
    </button>
  );
}

function NumberRow(props: {
  testId: string;
  label: string;
  range: [min: number, max: number, step: number];
  disabled: boolean;
  value: number;
  onChange: (value: string) => void;
}) {
  const [min, max, step] = props.range;
  return (
    <label className="flex items-center justify-between gap-4 text-sm">
      {props.label}
      <input
        type="number"
        min={min}
        max={max}
        step={step}
        disabled={props.disabled}
        data-testid={props.testId}
        value={props.value}
        onChange={(e) => props.onChange(e.target.value)}
        className="w-24 rounded-md border px-2 py-1"
      />
    </label>
  );
}

export function LiveCopilotTab({ expert }: { expert: boolean }) {
  const { t } = useLanguage();
  const [settings, setSettings] = useState<CopilotSettings | null>(null);
  const [asking, setAsking] = useState<string | null>(null);
  const [understood, setUnderstood] = useState(false);
  const current = useRef(settings);
  current.current = settings;

  useEffect(() => {
    let live = true;
    invoke(Command.copilot_get_settings)
      .then((answer) => live && setSettings({ ...COPILOT_DEFAULTS, ...(answer ?? {}) }))
      .catch((error) => {
        console.warn('Could not read the live assistant settings', error);
        if (live) setSettings(COPILOT_DEFAULTS);
      });
    return () => {
      live = false;
    };
  }, []);
  useBridgeEvent(AppEvent.copilot_settings_changed, (answer) => setSettings({ ...COPILOT_DEFAULTS, ...(answer ?? {}) }));

  if (!settings) return <p data-testid="settings-live-copilot-loading">{t('lcUi.s2')}</p>;

  // The change goes into the record as stored now, read again: what this tab shows may be the
  // defaults of a read that failed, or older than the live panel's last change.
  const write = (patch: Partial<CopilotSettings>) => {
    const before = current.current ?? COPILOT_DEFAULTS;
    setSettings((shown) => ({ ...(shown ?? COPILOT_DEFAULTS), ...patch }));
    changeCopilotSettings((stored) => ({ ...COPILOT_DEFAULTS, ...stored, ...patch }))
      .then((answer) => setSettings({ ...COPILOT_DEFAULTS, ...answer }))
      .catch((error) => {
        const undo = Object.fromEntries(Object.keys(patch).map((key) => [key, before[key as keyof CopilotSettings]]));
        setSettings((shown) => ({ ...(shown ?? COPILOT_DEFAULTS), ...undo }));
        toast.error(t('lcUi.s1'), { description: errorText(error) });
      });
  };
  const online = isOnlineProvider(settings.provider);
  const off = !settings.enabled;
  const chooseSource = (provider: string) => {
    if (!isOnlineProvider(provider)) return write({ provider });
    if (settings.onlineAck) return write({ provider, onlineAck: true, lookup: false });
    setUnderstood(false);
    setAsking(provider);
  };
  const dim = off ? 'opacity-50' : '';

  return (
    <div data-testid="settings-live-copilot">
      <Section id="settings-copilot-on" title={t('lcUi.s3')} description={t('lcUi.s4')}>
        <p className="text-sm text-muted-foreground">{t('lcUi.s5')}</p>
        <p className="text-sm text-muted-foreground">{t('copilotOn.body')}</p>
        <SwitchRow testId="copilot-enabled" label={t('lcUi.s3')} checked={settings.enabled} onChange={(enabled) => write({ enabled })} />
      </Section>
      {off && (
        <p data-testid="copilot-off-hint" className="mb-3 text-sm text-muted-foreground">
          {t('lcUi.offHint')}
        </p>
      )}
      <div className={dim} title={off ? t('lcUi.offHint') : undefined}>
        <Section id="settings-copilot-notes" title={t('lcUi.s6')} description={t('lcUi.s7')}>
          <SwitchRow testId="copilot-notes" label={t('lcUi.s6')} checked={settings.notesEnabled} disabled={off} onChange={(notesEnabled) => write({ notesEnabled })} />
          <NumberRow testId="copilot-notes-interval" label={t('lcUi.s8')} range={[30, 900, 30]} disabled={off} value={settings.notesIntervalSec} onChange={(value) => write({ notesIntervalSec: numberOr(value, 300) })} />
        </Section>
        <Section id="settings-copilot-suggestions" title={t('lcUi.s9')}>
          <SwitchRow testId="copilot-followUp" label={t('lcUi.x4')} hint={t('lcUi.x5')} checked={settings.followUp} disabled={off} onChange={(followUp) => write({ followUp })} />
          <SwitchRow testId="copilot-risk" label={t('lcUi.x6')} hint={t('lcUi.x7')} checked={settings.risk} disabled={off} onChange={(risk) => write({ risk })} />
          <SwitchRow
            testId="copilot-lookup"
            label={t('lcUi.x8')}
            hint={t('lcUi.x9')}
            checked={settings.lookup}
            disabled={off}
            onChange={(lookup) => {
              if (lookup && online && !window.confirm(t('lcOnline.lookupConfirm'))) return;
              write({ lookup });
            }}
          />
          <SwitchRow testId="copilot-actions" label={t('lcUi.x10')} hint={t('lcUi.x11')} checked={settings.actions} disabled={off} onChange={(actions) => write({ actions })} />
          <NumberRow testId="copilot-suggest-interval" label={t('lcUi.s10')} range={[20, 600, 10]} disabled={off} value={settings.suggestIntervalSec} onChange={(value) => write({ suggestIntervalSec: numberOr(value, 180) })} />
          <SwitchRow testId="copilot-caption" label={t('lcUi.s11')} hint={t('lcUi.s12')} checked={settings.showInCaption} disabled={off} onChange={(showInCaption) => write({ showInCaption })} />
          <SwitchRow testId="copilot-past" label={t('lcUi.s13')} checked={settings.qaIncludePast} disabled={off} onChange={(qaIncludePast) => write({ qaIncludePast })} />
        </Section>
        {expert && (
          <Section id="settings-copilot-expert" title={t('lcUi.s14')}>
            <label className="flex items-center justify-between gap-4 text-sm">
              {t('lcOnline.source')}
              <select
                data-testid="copilot-source"
                disabled={off}
                value={settings.provider}
                onChange={(e) => chooseSource(e.target.value)}
                className="rounded-md border px-2 py-1"
              >
                <optgroup label={t('lcOnline.local')}>
                  <option value="summary">{t('lcUi.x1')}</option>
                  <option value="ollama">Ollama</option>
                  <option value="lmstudio">LM Studio</option>
                  <option value="custom-openai">{t('lcUi.x2')}</option>
                </optgroup>
                <optgroup label={t('lcOnline.online')}>
                  {ONLINE_PROVIDERS.map((entry) => (
                    <option key={entry.id} value={entry.id}>
                      {entry.recommended ? `${entry.name} · ${t('lcOnline.recommended')}` : entry.name}
                    </option>
                  ))}
                </optgroup>
              </select>
            </label>
            {asking && (
              <div data-testid="copilot-online-confirm" className="space-y-2 rounded-md border border-amber-400 bg-amber-50 p-3 text-sm">
                <p>{t('lcOnline.confirm1', { name: ONLINE_PROVIDERS.find((entry) => entry.id === asking)?.name ?? asking })}</p>
                {asking === 'groq' && <p>{t('lcOnline.groqTerms')}</p>}
                <ProviderLink testId="copilot-terms" url={onlineProvider(asking)?.termsUrl} label={t('lcOnline.terms')} />
                <p>{t('lcOnline.confidential')}</p>
                <label className="flex items-center gap-2">
                  <input type="checkbox" checked={understood} onChange={(e) => setUnderstood(e.target.checked)} />
                  {t('lcOnline.understand')}
                </label>
                <div className="flex gap-2">
                  <button
                    type="button"
                    data-testid="copilot-use-online"
                    className={buttonClass}
                    disabled={!understood}
                    onClick={() => {
                      write({ provider: asking, onlineAck: true, lookup: false });
                      setAsking(null);
                    }}
                  >
                    {t('lcOnline.useOnline')}
                  </button>
                  <button type="button" className={buttonClass} onClick={() => setAsking(null)}>
                    {t('lcOnline.stayLocal')}
                  </button>
                </div>
              </div>
            )}
            <SharedModelNote watch={[settings.provider, settings.model, settings.enabled]} />
            {online && (
              <p className="text-xs text-muted-foreground">
                ☁️ {t('lcOnline.active')} {t('lcOnline.keyShared')}{' '}
                <ProviderLink testId="copilot-get-key" url={onlineProvider(settings.provider)?.keyUrl} label={t('lcOnline.getKey')} />{' '}
                {t('lcOnline.modelHint')}
              </p>
            )}
            {settings.provider !== 'summary' && (
              <label className="flex items-center justify-between gap-4 text-sm">
                {t('lcUi.x12')}
                <input
                  data-testid="copilot-model"
                  disabled={off}
                  value={settings.model}
                  placeholder={t('lcUi.s16')}
                  onChange={(e) => write({ model: e.target.value })}
                  className="w-56 rounded-md border px-2 py-1"
                />
              </label>
            )}
            <label className="flex items-center justify-between gap-4 text-sm">
              {t('lcUi.s17')}
              <select
                data-testid="copilot-parallel"
                disabled={off}
                value={settings.maxConcurrent}
                onChange={(e) => write({ maxConcurrent: Number(e.target.value) })}
                className="rounded-md border px-2 py-1"
              >
                {[1, 2, 3, 4].map((n) => (
                  <option key={n} value={n}>
                    {n}
                  </option>
                ))}
              </select>
            </label>
            <div className="space-y-1 text-xs text-muted-foreground">
              <p>
                {t('lcUi.x13')} <strong className="font-semibold text-foreground">{t('lcUi.s18')}</strong> {t('lcUi.x14')} {t('lcUi.s19')}
              </p>
              <p>{t('lcUi.s20')}</p>
              <p>{t('lcUi.s22')}</p>
            </div>
          </Section>
        )}
      </div>
    </div>
  );
}
