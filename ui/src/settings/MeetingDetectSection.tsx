// Meeting detection on the recording tab: starting with the session (so detection runs at all),
// which meeting programs are watched, programs never to suggest, and how suggestions are shown.
// Every change is made to the settings record as stored then and sent whole; a refused save puts
// the previous one back.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { changeStored } from '../bridge/stored';
import { useT } from '../i18n';
import { readLocal, writeLocal } from '../lib/storage';
import { errorText, toast } from '../components/toast';
import { buttonClass, Section, SwitchRow } from './controls';
import { logFailure } from '../lib/failure';
import { Command, type DetectSettings } from '../bridge/names';

const DEFAULTS: DetectSettings = {
  enabled: true,
  disabled_apps: [],
  ignore_list: [],
  stop_suggestion: false,
  popup: true,
  any_app: true,
};
const ASKED_KEY = 'tovrinax.autostartAsked';

/** The ignore list as typed: one entry a line, blank lines dropped. */
export function ignoreLines(text: string): string[] {
  return text.split('\n').map((line) => line.trim()).filter(Boolean);
}

function Autostart() {
  const t = useT();
  const [on, setOn] = useState<boolean | null>(null);
  const [asking, setAsking] = useState(false);

  useEffect(() => {
    invoke(Command.autostart_get).then(
      (enabled) => {
        setOn(enabled === true);
        setAsking(enabled !== true && readLocal(ASKED_KEY) !== '1');
      },
      () => setOn(null),
    );
  }, []);

  const set = (enabled: boolean) => {
    const before = on;
    setOn(enabled);
    invoke(Command.autostart_set, { enabled }).catch((error) => {
      setOn(before);
      toast.error(errorText(error));
    });
  };
  const answer = (yes: boolean) => {
    writeLocal(ASKED_KEY, '1');
    setAsking(false);
    if (yes) set(true);
  };

  return (
    <>
      {asking && (
        <div data-testid="autostart-ask" className="flex flex-wrap items-center gap-2 rounded-md bg-muted px-3 py-2 text-sm">
          <span className="flex-1">{t('autostart.ask')}</span>
          <button type="button" className={buttonClass} onClick={() => answer(true)}>{t('autostart.yes')}</button>
          <button type="button" className={buttonClass} onClick={() => answer(false)}>{t('autostart.no')}</button>
        </div>
      )}
      {on !== null && (
        <SwitchRow testId="settings-autostart" label={t('autostart.title')} hint={t('autostart.hint')} checked={on} onChange={set} />
      )}
    </>
  );
}

export function MeetingDetectSection() {
  const t = useT();
  const [settings, setSettings] = useState<DetectSettings>(DEFAULTS);
  const [apps, setApps] = useState<{ key: string; name: string }[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [ignoreText, setIgnoreText] = useState('');

  useEffect(() => {
    Promise.all([
      invoke(Command.get_meeting_detect_settings).catch(logFailure(Command.get_meeting_detect_settings, {})),
      invoke(Command.list_meeting_detect_apps).catch(logFailure(Command.list_meeting_detect_apps, [])),
    ]).then(([stored, list]) => {
      const merged = { ...DEFAULTS, ...stored };
      setSettings(merged);
      setIgnoreText(merged.ignore_list.join('\n'));
      setApps(Array.isArray(list) ? list : []);
      setLoaded(true);
    });
  }, []);

  // A change goes into the record as stored now: the suggestion window's "don't suggest this
  // program" writes the same record, and a read that failed must not send the defaults back.
  const current = useRef(settings);
  current.current = settings;
  // Edits of the ignore box so far: a save's answer shows the stored list in the box only when
  // nothing was typed there since the save began (else leaving the box would write the older list
  // back over an entry the suggestion window added).
  const ignoreEdits = useRef(0);
  const save = (change: (stored: DetectSettings) => DetectSettings) => {
    const before = current.current;
    const edits = ignoreEdits.current;
    setSettings((shown) => change(shown));
    changeStored(
      'meeting-detect-settings',
      async () => ({ ...DEFAULTS, ...((await invoke(Command.get_meeting_detect_settings)) ?? {}) }),
      async (next) => {
        await invoke(Command.set_meeting_detect_settings, { settings: next });
        return next;
      },
      change,
    ).then((stored) => {
      setSettings(stored);
      if (ignoreEdits.current === edits) setIgnoreText(stored.ignore_list.join('\n'));
    }, () => {
      setSettings(before);
      setIgnoreText(before.ignore_list.join('\n'));
      toast.error(t('detectUi.s1'));
    });
  };
  const muted = settings.disabled_apps.filter((key) => !apps.some((app) => app.key === key));
  const toggleApp = (key: string, on: boolean) =>
    save((stored) => ({
      ...stored,
      disabled_apps: on ? stored.disabled_apps.filter((k) => k !== key) : [...stored.disabled_apps.filter((k) => k !== key), key],
    }));

  return (
    <Section id="settings-meeting-detect" title={t('detectUi.s2')}>
      <Autostart />
      <SwitchRow testId="detect-enabled" label={t('detectUi.s3')} hint={t('detectUi.s4')} checked={settings.enabled} disabled={!loaded}
        onChange={(enabled) => save((stored) => ({ ...stored, enabled }))} />
      {settings.enabled && (
        <>
          <div className="flex flex-col gap-1 pl-3">
            <p className="text-sm">{t('detectUi.s5')}</p>
            {apps.map((app) => (
              <SwitchRow key={app.key} testId={`detect-app-${app.key}`} label={app.name} disabled={!loaded}
                checked={!settings.disabled_apps.includes(app.key)} onChange={(on) => toggleApp(app.key, on)} />
            ))}
            {muted.length > 0 && (
              <div data-testid="detect-muted" className="flex flex-wrap items-center gap-2 text-sm">
                <span>{t('v186.detect.mutedTitle')}</span>
                {muted.map((key) => (
                  <button key={key} type="button" className="rounded border px-2 py-0.5 text-xs" disabled={!loaded}
                    onClick={() => save((stored) => ({ ...stored, disabled_apps: stored.disabled_apps.filter((k) => k !== key) }))}>
                    {key} ✕ {t('v186.detect.restore')}
                  </button>
                ))}
              </div>
            )}
          </div>
          <label className="flex flex-col gap-1 text-sm">
            <span className="font-medium">{t('detectUi.s6')}</span>
            <span className="text-xs text-muted-foreground">{t('detectUi.s7')}</span>
            <textarea data-testid="detect-ignore-list" rows={3} className="rounded-md border px-2 py-1 font-mono text-xs" value={ignoreText}
              disabled={!loaded} onChange={(e) => {
                ignoreEdits.current += 1;
                setIgnoreText(e.target.value);
              }}
              onBlur={() => {
                const lines = ignoreLines(ignoreText);
                if (lines.join('\n') !== settings.ignore_list.join('\n')) save((stored) => ({ ...stored, ignore_list: lines }));
              }} />
          </label>
        </>
      )}
      <SwitchRow testId="detect-any-app" label={t('v186.detect.anyApp')} checked={settings.any_app} disabled={!loaded}
        onChange={(any_app) => save((stored) => ({ ...stored, any_app }))} />
      <SwitchRow testId="detect-popup" label={t('detect.popupTitle')} hint={t('detect.popupHint')} checked={settings.popup} disabled={!loaded}
        onChange={(popup) => save((stored) => ({ ...stored, popup }))} />
      <SwitchRow testId="detect-stop-suggestion" label={t('detectUi.s8')} hint={t('detectUi.s9')} checked={settings.stop_suggestion}
        disabled={!loaded} onChange={(stop_suggestion) => save((stored) => ({ ...stored, stop_suggestion }))} />
    </Section>
  );
}
