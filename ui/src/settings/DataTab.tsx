// The Privacy & data tab: the export settings (Obsidian vault), the clean-up of invalid recordings
// with the trash retention, and in expert mode a button that opens the data folder.
import { useT } from '../i18n';
import { invoke } from '../bridge';
import { errorText, toast } from '../components/toast';
import { CleanupSettingsSection } from '../cleanup/cleanup';
import { ExportSettingsSection } from './ExportSettingsSection';
import { Section, buttonClass } from './controls';
import { Command } from '../bridge/names';

export function DataTab({ expert }: { expert: boolean }) {
  const t = useT();
  return (
    <div data-testid="settings-data">
      <ExportSettingsSection />
      <CleanupSettingsSection />
      {expert && (
        <Section id="settings-data-folder" title={t('v186.pref.openDataFolder')}>
          <button
            type="button"
            data-testid="settings-open-data-folder"
            className={`${buttonClass} self-start`}
            onClick={() => void invoke(Command.open_database_folder).catch((error) => toast.error(errorText(error)))}
          >
            {t('v186.pref.openDataFolder')}
          </button>
        </Section>
      )}
    </div>
  );
}
