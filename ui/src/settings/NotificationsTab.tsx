// The Notifications tab: one switch for the notifications of a recording's start and stop. It reads
// the settings the shared configuration loads; without them it stands on and writes nothing.
import { useEffect } from 'react';
import { useConfig } from '../config/ConfigContext';
import { useT } from '../i18n';
import { SwitchRow } from './controls';
import { logFailure } from '../lib/failure';

type NotificationSettings = {
  notification_preferences: { show_recording_started: boolean; show_recording_stopped: boolean } & Record<string, unknown>;
} & Record<string, unknown>;

export function NotificationsTab() {
  const t = useT();
  const { notificationSettings, isLoadingPreferences, loadPreferences, updateNotificationSettings } = useConfig();
  useEffect(() => {
    void loadPreferences();
  }, [loadPreferences]);

  if (isLoadingPreferences && !notificationSettings) return <p className="text-sm text-muted-foreground">{t('up.PreferenceSettings.x1')}</p>;
  const settings = notificationSettings as NotificationSettings | null;
  const preferences = settings?.notification_preferences;
  const on = preferences ? preferences.show_recording_started && preferences.show_recording_stopped : true;
  const change = (value: boolean) => {
    if (!settings || !preferences) return;
    const next = { ...settings, notification_preferences: { ...preferences, show_recording_started: value, show_recording_stopped: value } };
    updateNotificationSettings(next).catch(logFailure('updateNotificationSettings'));
  };
  return (
    <section className="mb-5 flex max-w-2xl flex-col gap-3 rounded-lg border px-4 py-4">
      <SwitchRow
        testId="settings-recording-notifications"
        label={t('up.PreferenceSettings.x6')}
        hint={t('up.PreferenceSettings.x2')}
        checked={on}
        onChange={change}
      />
    </section>
  );
}
