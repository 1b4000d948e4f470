// The auto-filing part of the Advanced settings: the three switches of automatic classification,
// the summary template bound to each meeting type, and the tag manager (rename merges into an
// existing tag, delete removes the tag from every meeting).
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { changeStored } from '../bridge/stored';
import { useT } from '../i18n';
import { errorText, toast } from '../components/toast';
import { Section, SwitchRow, buttonClass } from './controls';
import { Command, type ClassifySettings as Settings, type MeetingType, type TagCount, type TemplateChoice } from '../bridge/names';

export function ClassifySettings() {
  const t = useT();
  const [settings, setSettings] = useState<Settings | null>(null);
  useEffect(() => {
    invoke(Command.classify_get_settings).then(setSettings, () => setSettings(null));
  }, []);
  if (!settings) return null;
  // Into the record as stored now: another window may have changed another switch since.
  const write = (change: Partial<Settings>) => {
    const before = settings;
    setSettings({ ...settings, ...change });
    changeStored(
      'classify-settings',
      () => invoke(Command.classify_get_settings),
      async (next) => {
        await invoke(Command.classify_set_settings, { settings: next });
        return next;
      },
      (stored) => ({ ...stored, ...change }),
    ).then(setSettings, (error) => {
      setSettings(before);
      toast.error(errorText(error));
    });
  };
  return (
    <Section id="settings-classify" title={t('classify.settings.title')} description={t('classify.settings.hint')}>
      <SwitchRow testId="classify-auto" label={t('classify.settings.auto')} hint={t('classify.settings.autoHint')}
        checked={settings.autoClassify} onChange={(on) => write({ autoClassify: on })} />
      <SwitchRow testId="classify-tags" label={t('classify.settings.tags')} hint={t('classify.settings.tagsHint')}
        checked={settings.autoTags} onChange={(on) => write({ autoTags: on })} />
      <div className={settings.autoTags ? '' : 'opacity-50'}>
        <SwitchRow testId="classify-only-existing" label={t('classify.settings.onlyExisting')}
          hint={t('classify.settings.onlyExistingHint')} checked={settings.onlyExistingTags} disabled={!settings.autoTags}
          onChange={(on) => write({ onlyExistingTags: on })} />
      </div>
      <TypeTemplates />
      <TagManager />
    </Section>
  );
}

export function TypeTemplates() {
  const t = useT();
  const [types, setTypes] = useState<MeetingType[]>([]);
  const [templates, setTemplates] = useState<TemplateChoice[]>([]);
  useEffect(() => {
    invoke(Command.classify_list_types).then(setTypes, () => setTypes([]));
    invoke(Command.api_list_templates).then(setTemplates, () => setTemplates([]));
  }, []);
  if (types.length === 0) return null;
  const choose = (typeId: string, templateId: string) => {
    setTypes((list) => list.map((type) => (type.id === typeId ? { ...type, templateId: templateId || null } : type)));
    invoke(Command.classify_set_type_template, { typeId, templateId }).catch((error) => toast.error(errorText(error)));
  };
  return (
    <div data-testid="classify-types" className="flex flex-col gap-2">
      <h4 className="text-sm font-semibold">{t('classify.types.title')}</h4>
      <p className="text-xs text-muted-foreground">{t('classify.types.hint')}</p>
      {types.map((type) => (
        <label key={type.id} className="flex items-center justify-between gap-4 text-sm">
          <span>{type.name}</span>
          <select data-testid={`classify-type-${type.id}`} className="rounded-md border px-2 py-1"
            value={type.templateId ?? ''} onChange={(event) => choose(type.id, event.target.value)}>
            <option value="">{t('classify.types.keep')}</option>
            {templates.map((template) => (
              <option key={template.id} value={template.id}>{template.name}</option>
            ))}
          </select>
        </label>
      ))}
    </div>
  );
}

export function TagManager() {
  const t = useT();
  const [tags, setTags] = useState<TagCount[]>([]);
  const [editing, setEditing] = useState<{ name: string; text: string } | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const reload = useCallback(() => {
    invoke(Command.tag_list_all).then(setTags, () => undefined);
  }, []);
  useEffect(reload, [reload]);

  const finishRename = async () => {
    if (!editing) return;
    const text = editing.text.trim();
    setEditing(null);
    if (text && text !== editing.name) {
      await invoke(Command.tag_rename, { old: editing.name, new: text }).catch((error) => toast.error(errorText(error)));
    }
    reload();
  };
  const remove = async (name: string) => {
    setDeleting(null);
    await invoke(Command.tag_delete, { name }).catch((error) => toast.error(errorText(error)));
    reload();
  };

  return (
    <div data-testid="classify-tags-manager" className="flex flex-col gap-2">
      <h4 className="text-sm font-semibold">{t('classify.tags.title')}</h4>
      <p className="text-xs text-muted-foreground">{t('classify.tags.hint')}</p>
      {tags.length === 0 && <p className="text-sm text-muted-foreground">{t('classify.tags.none')}</p>}
      {tags.map((tag) => (
        <div key={tag.name} data-testid="classify-tag" className="flex items-center gap-2 text-sm">
          {editing?.name === tag.name ? (
            <input autoFocus aria-label={t('classify.tags.rename')} className="flex-1 rounded-md border px-2 py-1"
              value={editing.text}
              onChange={(event) => setEditing({ name: tag.name, text: event.target.value })}
              onBlur={() => void finishRename()}
              onKeyDown={(event) => {
                if (event.key === 'Enter') void finishRename();
                if (event.key === 'Escape') setEditing(null);
              }} />
          ) : (
            <span className="flex-1">#{tag.name}</span>
          )}
          <span className="text-xs text-muted-foreground">{tag.count}</span>
          {deleting === tag.name ? (
            <>
              <span className="text-xs">{t('classify.tags.confirmDelete', { name: tag.name })}</span>
              <button type="button" className={buttonClass} onClick={() => void remove(tag.name)}>{t('dialog.yes')}</button>
              <button type="button" className={buttonClass} onClick={() => setDeleting(null)}>{t('dialog.no')}</button>
            </>
          ) : (
            <>
              <button type="button" className={buttonClass} onClick={() => setEditing({ name: tag.name, text: tag.name })}>
                {t('classify.tags.rename')}
              </button>
              <button type="button" className={buttonClass} onClick={() => setDeleting(tag.name)}>
                {t('classify.tags.delete')}
              </button>
            </>
          )}
        </div>
      ))}
    </div>
  );
}
