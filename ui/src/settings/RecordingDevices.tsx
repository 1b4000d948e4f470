// Pieces of the recording preferences that read settings of their own: the reminder after a start,
// the thread count of speaker analysis, and the devices a recording captures from.
import { useEffect, useState } from 'react';
import { invoke, storeGet, storeSet } from '../bridge';
import { useLanguage } from '../i18n';
import { errorText, toast } from '../components/toast';
import { useRecordingState } from '../recording/RecordingState';
import { SwitchRow } from './controls';
import { Command } from '../bridge/names';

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
  const [on, setOn] = useState(true);
  useEffect(() => {
    let live = true;
    storeGet<boolean>(PREFERENCES_FILE, NOTIFICATION_KEY).then(
      (value) => live && setOn(value !== false),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  const change = async (value: boolean) => {
    setOn(value);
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

interface DiarizationSettings {
  useCpu?: boolean;
  threads?: number;
  [other: string]: unknown;
}

/** How many threads speaker analysis uses; hidden when its settings cannot be read. */
export function SpeakerThreads() {
  const { t } = useLanguage();
  const [settings, setSettings] = useState<DiarizationSettings | null>(null);
  useEffect(() => {
    let live = true;
    invoke<DiarizationSettings>(Command.diarization_get_settings).then(
      (answer) => live && setSettings(answer ?? {}),
      (error) => console.warn('Could not read the speaker analysis settings', error),
    );
    return () => {
      live = false;
    };
  }, []);
  if (!settings) return null;
  const threads = settings.threads ?? 0;
  const choose = async (value: number) => {
    const previous = settings;
    const next = { ...settings, threads: value };
    setSettings(next);
    try {
      await invoke(Command.diarization_set_settings, { settings: next });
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

interface AudioDevice {
  name: string;
  label?: string;
  device_type?: string;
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
    invoke<AudioDevice[]>(Command.get_audio_devices).then(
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
      {select('settings-device-system', t('up.DeviceSelection.x3'), 'Output', system, (name) => onChoose(withDevices(preferences, mic, name)))}
    </div>
  );
}
