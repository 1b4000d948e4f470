// The export part of the Privacy & data tab: the Obsidian vault that notes go to, its subfolder and
// wiki links, and whether each new summary writes its note there. A change is made to the record as
// stored then, which is sent back whole.
import { useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { changeStored } from '../bridge/stored';
import { useT } from '../i18n';
import { errorText, toast } from '../components/toast';
import { Section, SwitchRow, buttonClass } from './controls';
import type { ExportSettings } from '../export/exportOptions';
import { Command } from '../bridge/names';

export function ExportSettingsSection() {
  const t = useT();
  const [settings, setSettings] = useState<ExportSettings | null>(null);
  const [subfolder, setSubfolder] = useState('');

  useEffect(() => {
    invoke(Command.export_get_settings)
      .then((stored) => {
        setSettings(stored);
        setSubfolder(stored.obsidian.subfolder);
      })
      .catch(() => setSettings(null));
  }, []);

  if (!settings) return null;
  // Into the record as stored now: every export stores its format, content switches and folder in
  // the same record, and this section may have been open since before the last one.
  const save = async (obsidian: Partial<ExportSettings['obsidian']>) => {
    const before = settings;
    setSettings({ ...settings, obsidian: { ...settings.obsidian, ...obsidian } });
    try {
      setSettings(
        await changeStored(
          'export-settings',
          () => invoke(Command.export_get_settings),
          async (next) => {
            await invoke(Command.export_save_settings, { settings: next });
            return next;
          },
          (stored) => ({ ...stored, obsidian: { ...stored.obsidian, ...obsidian } }),
        ),
      );
    } catch (error) {
      setSettings(before);
      toast.error(errorText(error));
    }
  };
  const choose = async () => {
    try {
      const folder = await invoke(Command.export_pick_folder, { current: settings.obsidian.vault });
      if (folder) await save({ vault: folder });
    } catch (error) {
      // A dialog that failed changes nothing.
      console.warn('export_pick_folder failed', error);
    }
  };

  return (
    <Section id="settings-export" title={t('export.settings.title')} description={t('export.settings.hint')}>
      <div className="flex flex-wrap items-center gap-2 text-sm">
        <span className="font-medium">{t('export.settings.vault')}</span>
        <span data-testid="settings-export-vault" className="min-w-0 flex-1 truncate text-muted-foreground">
          {settings.obsidian.vault ?? t('export.settings.vaultNone')}
        </span>
        <button type="button" data-testid="settings-export-choose" className={buttonClass} onClick={() => void choose()}>
          {t('export.settings.choose')}
        </button>
        {settings.obsidian.vault && (
          <button type="button" className={buttonClass} onClick={() => void save({ vault: null })}>
            {t('export.settings.clear')}
          </button>
        )}
      </div>
      <label className="flex items-center gap-2 text-sm">
        <span className="font-medium">{t('export.settings.subfolder')}</span>
        <input
          data-testid="settings-export-subfolder"
          className="rounded border px-2 py-1"
          value={subfolder}
          onChange={(event) => setSubfolder(event.target.value)}
          onBlur={() => subfolder.trim() !== settings.obsidian.subfolder && void save({ subfolder: subfolder.trim() })}
        />
      </label>
      <SwitchRow
        testId="settings-export-wikilinks"
        label={t('export.settings.wikilinks')}
        checked={settings.obsidian.wikilinks}
        onChange={(on) => void save({ wikilinks: on })}
      />
      {settings.obsidian.vault && (
        <SwitchRow
          testId="settings-export-auto"
          label={t('export.settings.auto')}
          hint={t('export.settings.autoHint')}
          checked={settings.obsidian.autoExport}
          onChange={(on) => void save({ autoExport: on })}
        />
      )}
    </Section>
  );
}
