// The Notifications tab: one switch for the notifications of a recording's start and stop. It reads
// the settings the shared configuration loads; without them it stands on and writes nothing. A
// change is written into the settings as stored at that moment.
import { useEffect } from 'react';
import { useConfig } from '../config/ConfigContext';
import { useT } from '../i18n';
import { SwitchRow } from './controls';
import { logFailure } from '../lib/failure';

export function NotificationsTab() {
  const t = useT();
  const { notificationSettings, isLoadingPreferences, loadPreferences, updateNotificationSettings } = useConfig();
  useEffect(() => {
    void loadPreferences();
  }, [loadPreferences]);

  if (isLoadingPreferences && !notificationSettings) return <p className="text-sm text-muted-foreground">{t('up.PreferenceSettings.x1')}</p>;
  const settings = notificationSettings;
  const preferences = settings?.notification_preferences;
  const on = preferences ? preferences.show_recording_started && preferences.show_recording_stopped : true;
  const change = (value: boolean) => {
    // Settings never read are never written back.
    if (!settings || !preferences) return;
    // Into the record as stored now: the consent and the do-not-disturb switch live in it too.
    updateNotificationSettings((stored) => ({
      ...stored,
      notification_preferences: { ...stored.notification_preferences, show_recording_started: value, show_recording_stopped: value },
    })).catch(logFailure('updateNotificationSettings'));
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
