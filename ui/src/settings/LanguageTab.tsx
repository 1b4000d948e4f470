// The Language tab: the interface language, and after a change the offer to move the meeting and
// summary languages along with it.
import { useEffect, useRef } from 'react';
import { useConfig } from '../config/ConfigContext';
import { defaultLanguagesFor, languagesDifferingFromDefaults } from '../config/languages';
import { readDefaultSummaryLanguage, setDefaultSummaryLanguage } from '../config/summaryLanguage';
import { UI_LANGUAGE_OWN_NAMES, useLanguage, type UiLanguageSetting } from '../i18n';
import { toast } from '../components/toast';

// The languages whose names are dictionary texts come first; the others carry their own names.
const NAMED: readonly (readonly [UiLanguageSetting, string])[] = [
  ['system', 'language.system'],
  ['zh-TW', 'language.zhTW'],
  ['zh-CN', 'language.zhCN'],
  ['en', 'language.en'],
  ['fr', 'language.fr'],
];
const OWN_NAMES: readonly (readonly [UiLanguageSetting, string])[] = (['es', 'pt-BR', 'ja', 'de', 'ko', 'hi'] as const).map(
  (code) => [code, UI_LANGUAGE_OWN_NAMES[code]] as const,
);

const LINK_TOAST = 'settings-language-link';

export function LanguageTab() {
  const { lang, setting, setSetting, t } = useLanguage();
  const { selectedLanguage, setSelectedLanguage } = useConfig();
  const changed = useRef(false);

  // Runs once the new interface language is in force, so the offer speaks it.
  useEffect(() => {
    if (!changed.current) return;
    changed.current = false;
    const differ = languagesDifferingFromDefaults(lang, selectedLanguage, readDefaultSummaryLanguage());
    if (!differ.length) {
      toast.dismiss(LINK_TOAST);
      return;
    }
    const defaults = defaultLanguagesFor(lang);
    toast.info(t('langLink.offer'), {
      id: LINK_TOAST,
      description: t('langLink.offerHint'),
      duration: 12_000,
      action: {
        label: t('langLink.apply'),
        onClick: () => {
          if (differ.includes('meeting')) setSelectedLanguage(defaults.meeting);
          if (differ.includes('summary')) void setDefaultSummaryLanguage(defaults.summary, lang);
          toast.success(t('langLink.applied'));
        },
      },
    });
  }, [lang, selectedLanguage, setSelectedLanguage, t]);

  return (
    <section className="flex max-w-xl flex-col gap-2 rounded-lg border px-4 py-4">
      <label htmlFor="settings-ui-language" className="font-medium">
        {t('language.label')}
      </label>
      <p className="text-sm text-muted-foreground">{t('language.hint')}</p>
      <select
        id="settings-ui-language"
        data-testid="settings-ui-language"
        value={setting}
        onChange={(event) => {
          changed.current = true;
          setSetting(event.target.value as UiLanguageSetting);
        }}
        className="w-64 max-w-full rounded-md border bg-white px-2 py-1.5 text-sm"
      >
        {NAMED.map(([value, key]) => (
          <option key={value} value={value}>
            {t(key)}
          </option>
        ))}
        {OWN_NAMES.map(([value, name]) => (
          <option key={value} value={value}>
            {name}
          </option>
        ))}
      </select>
    </section>
  );
}
