// The Privacy & data tab: the export settings (Obsidian vault); the clean-up of invalid recordings and the trash come with a later
// version, so their controls stand disabled and say so; in expert mode a button opens the data
// folder.
import { useT } from '../i18n';
import { invoke } from '../bridge';
import { ExportSettingsSection } from '../export/ExportSettingsSection';
import { Section, buttonClass } from './controls';

export function DataTab({ expert }: { expert: boolean }) {
  const t = useT();
  const notYet = t('shell.notYet');
  return (
    <div data-testid="settings-data">
      <ExportSettingsSection />
      <Section id="settings-cleanup" title={t('cleanup.settings.title')} description={notYet}>
        <label title={notYet} className="flex items-center gap-2 text-sm text-muted-foreground">
          <input type="checkbox" disabled data-not-yet="" aria-label={`${t('cleanup.settings.enabled')} · ${notYet}`} />
          {t('cleanup.settings.enabled')}
        </label>
        <span title={notYet} className="self-start">
          <button type="button" disabled data-not-yet="" aria-label={`${t('cleanup.scan')} · ${notYet}`} className={buttonClass}>
            {t('cleanup.scan')}
          </button>
        </span>
      </Section>
      {expert && (
        <Section id="settings-data-folder" title={t('v186.pref.openDataFolder')}>
          <button
            type="button"
            data-testid="settings-open-data-folder"
            className={`${buttonClass} self-start`}
            onClick={() => invoke('open_database_folder').catch((error) => console.warn('Could not open the data folder', error))}
          >
            {t('v186.pref.openDataFolder')}
          </button>
        </Section>
      )}
    </div>
  );
}
