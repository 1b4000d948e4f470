// Pieces of the recording preferences that read settings of their own: the reminder after a start,
// the thread count of speaker analysis, the devices a recording captures from with a test of the
// microphone, and the way the computer's sound is captured when there is more than one.
import { useEffect, useState } from 'react';
import { invoke, storeGet, storeSet } from '../bridge';
import { changeStored } from '../bridge/stored';
import { useLanguage } from '../i18n';
import { errorText, toast } from '../components/toast';
import { useRecordingState } from '../recording/RecordingState';
import { useChosen } from '../lib/useChosen';
import { buttonClass, SwitchRow } from './controls';
import { Command, type AudioBackendInfo, type AudioDevice, type DiarizationSettings } from '../bridge/names';

/** The device fields of the recording preferences; the rest of the record travels along. */
export interface DevicePreferences {
  preferred_mic_device?: string | null;
  preferred_system_device?: string | null;
  device_selection_version?: unknown;
}

const PREFERENCES_FILE = 'preferences.json';
const NOTIFICATION_KEY = 'show_recording_notification';

/** The reminder to tell the participants, shown after each start; absent means on. */
export function RecordingNotificationSwitch() {
  const { t } = useLanguage();
  // Turned before the stored value is read: the user's choice stands.
  const { value: on, choose, fill, set: setOn } = useChosen(true);
  useEffect(() => {
    let live = true;
    storeGet(PREFERENCES_FILE, NOTIFICATION_KEY).then(
      (value) => live && fill(value !== false),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [fill]);
  const change = async (value: boolean) => {
    choose(value);
    try {
      await storeSet(PREFERENCES_FILE, NOTIFICATION_KEY, value);
      toast.success(t('up.RecordingSettings.x11'));
    } catch (error) {
      setOn(!value);
      toast.error(t('up.RecordingSettings.x2'), { description: errorText(error) });
    }
  };
  return (
    <SwitchRow
      testId="settings-recording-notification"
      label={t('up.RecordingSettings.x14')}
      hint={t('up.RecordingSettings.x15')}
      checked={on}
      onChange={(value) => void change(value)}
    />
  );
}

export const SPEAKER_THREAD_CHOICES = [0, 2, 4, 8, 12, 16, 24, 32];

/** How many threads speaker analysis uses; hidden when its settings cannot be read. */
export function SpeakerThreads() {
  const { t } = useLanguage();
  const [settings, setSettings] = useState<DiarizationSettings | null>(null);
  useEffect(() => {
    let live = true;
    invoke(Command.diarization_get_settings).then(
      (answer) => live && setSettings(answer ?? {}),
      (error) => console.warn('Could not read the speaker analysis settings', error),
    );
    return () => {
      live = false;
    };
  }, []);
  if (!settings) return null;
  const threads = settings.threads ?? 0;
  // Into the record as stored now: whether the analysis runs on the processor stays as stored.
  const choose = async (value: number) => {
    const previous = settings;
    setSettings({ ...settings, threads: value });
    try {
      setSettings(
        await changeStored(
          'diarization-settings',
          async () => (await invoke(Command.diarization_get_settings)) ?? {},
          async (next) => {
            await invoke(Command.diarization_set_settings, { settings: next });
            return next;
          },
          (stored) => ({ ...stored, threads: value }),
        ),
      );
    } catch (error) {
      setSettings(previous);
      toast.error(errorText(error));
    }
  };
  return (
    <label className="flex items-center justify-between gap-4 text-sm">
      <span className="font-medium">{t('diarDevice.title')}</span>
      <select
        data-testid="settings-speaker-threads"
        aria-label={t('diarDevice.threads')}
        title={t('diarDevice.threads')}
        value={threads}
        onChange={(event) => void choose(Number(event.target.value))}
        className="rounded-md border bg-white px-2 py-1"
      >
        {/* A count stored by another way (the recommended settings) stays shown. */}
        {!SPEAKER_THREAD_CHOICES.includes(threads) && <option value={threads}>{threads}</option>}
        {SPEAKER_THREAD_CHOICES.map((count) => (
          <option key={count} value={count}>
            {count === 0 ? t('diarDevice.auto') : count}
          </option>
        ))}
      </select>
    </label>
  );
}

/**
 * The record with a new device choice: each device that changed is stored with the current
 * naming (its entry in `device_selection_version` becomes 1); the other keeps its entry.
 */
export function withDevices<P extends DevicePreferences>(preferences: P, mic: string | null, system: string | null): P {
  const stored: unknown[] = Array.isArray(preferences.device_selection_version) ? preferences.device_selection_version : [];
  const version = stored.slice(0, 2).map((entry) => (typeof entry === 'number' ? entry : 1));
  while (version.length < 2) version.push(1);
  if (mic !== (preferences.preferred_mic_device ?? null)) version[0] = 1;
  if (system !== (preferences.preferred_system_device ?? null)) version[1] = 1;
  return { ...preferences, preferred_mic_device: mic, preferred_system_device: system, device_selection_version: version };
}

/** The microphone and system audio a recording captures from; fixed while one runs. */
export function DeviceChooser<P extends DevicePreferences>(props: { preferences: P; saving: boolean; onChoose: (next: P) => void }) {
  const { t } = useLanguage();
  const { isRecording } = useRecordingState();
  const [devices, setDevices] = useState<AudioDevice[]>([]);
  useEffect(() => {
    let live = true;
    invoke(Command.get_audio_devices).then(
      (list) => live && setDevices(Array.isArray(list) ? list : []),
      (error) => console.warn('Could not list the audio devices', error),
    );
    return () => {
      live = false;
    };
  }, []);
  const { preferences, saving, onChoose } = props;
  const mic = preferences.preferred_mic_device ?? null;
  const system = preferences.preferred_system_device ?? null;
  const select = (testId: string, label: string, kind: 'Input' | 'Output', value: string | null, choose: (name: string | null) => void) => {
    const listed = devices.filter((device) => device.device_type === kind);
    return (
      <label className="flex items-center justify-between gap-4 text-sm">
        {label}
        <select
          data-testid={testId}
          value={value ?? ''}
          disabled={saving || isRecording}
          onChange={(event) => choose(event.target.value || null)}
          className="max-w-[18rem] rounded-md border bg-white px-2 py-1"
        >
          <option value="">{t('up.DeviceSelection.x1')}</option>
          {/* A stored device that is not plugged in now stays shown. */}
          {value && !listed.some((device) => device.name === value) && <option value={value}>{value}</option>}
          {listed.map((device) => (
            <option key={device.name} value={device.name}>
              {device.label?.trim() || device.name}
            </option>
          ))}
        </select>
      </label>
    );
  };
  return (
    <div data-testid="settings-devices" className="flex flex-col gap-2 border-t pt-3">
      <div>
        <p className="font-medium">{t('up.RecordingSettings.x9')}</p>
        <p className="text-xs text-muted-foreground">{t('up.RecordingSettings.x16')}</p>
      </div>
      {isRecording && <p className="text-xs text-brand-text">{t('up.RecordingSettings.x10')}</p>}
      {select('settings-device-mic', t('up.DeviceSelection.x2'), 'Input', mic, (name) => onChoose(withDevices(preferences, name, system)))}
      <MicrophoneCheck device={mic} disabled={isRecording} />
      {select('settings-device-system', t('up.DeviceSelection.x3'), 'Output', system, (name) => onChoose(withDevices(preferences, mic, name)))}
      <SystemAudioBackend />
    </div>
  );
}

/** What a microphone check heard, as the dictionary key of its sentence. */
export function micCheckKey(answer: { verdict?: unknown } | null): string {
  if (answer?.verdict === 'ok') return 'micCheck.ok';
  if (answer?.verdict === 'quiet') return 'micCheck.quiet';
  if (answer?.verdict === 'silent') return 'micCheck.silent';
  return 'micCheck.failed';
}

/** Listens to the chosen microphone (the default one when none is chosen) for a few seconds and says what it heard. */
function MicrophoneCheck({ device, disabled }: { device: string | null; disabled: boolean }) {
  const { t } = useLanguage();
  const [state, setState] = useState<'idle' | 'listening' | string>('idle');
  const check = async () => {
    setState('listening');
    try {
      setState(micCheckKey(await invoke(Command.check_microphone, { deviceName: device })));
    } catch (error) {
      console.warn(`The microphone check failed: ${errorText(error)}`);
      setState('micCheck.failed');
    }
  };
  return (
    <div className="flex items-center gap-3 text-sm">
      <button type="button" data-testid="settings-mic-check" className={buttonClass} disabled={disabled || state === 'listening'} onClick={() => void check()}>
        {t('micCheck.button')}
      </button>
      {state !== 'idle' && (
        <span data-testid="settings-mic-check-result" data-key={state} className={state === 'micCheck.ok' ? 'text-xs text-online' : 'text-xs text-muted-foreground'}>
          {t(state === 'listening' ? 'micCheck.listening' : state)}
        </span>
      )}
    </div>
  );
}

/** The way the computer's sound is captured: offered only when there is a choice. */
function SystemAudioBackend() {
  const { t } = useLanguage();
  const [backends, setBackends] = useState<AudioBackendInfo[]>([]);
  const [current, setCurrent] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    Promise.all([invoke(Command.get_audio_backend_info), invoke(Command.get_current_audio_backend)]).then(
      ([list, chosen]) => {
        if (!live) return;
        setBackends(Array.isArray(list) ? list : []);
        setCurrent(typeof chosen === 'string' ? chosen : null);
      },
      (error) => console.warn('Could not read the system sound capture', error),
    );
    return () => {
      live = false;
    };
  }, []);
  if (backends.length <= 1) return null;
  const choose = async (id: string) => {
    try {
      await invoke(Command.set_audio_backend, { backend: id });
      setCurrent(await invoke(Command.get_current_audio_backend));
    } catch (error) {
      toast.error(errorText(error));
    }
  };
  return (
    <label className="flex items-center justify-between gap-4 text-sm">
      {t('up.AudioBackendSelector.x1')}
      <select data-testid="settings-audio-backend" value={current ?? ''} onChange={(event) => void choose(event.target.value)} className="max-w-[18rem] rounded-md border bg-white px-2 py-1">
        {backends.map((backend) => (
          <option key={backend.id} value={backend.id} title={backend.description}>
            {backend.name}
          </option>
        ))}
      </select>
    </label>
  );
}
