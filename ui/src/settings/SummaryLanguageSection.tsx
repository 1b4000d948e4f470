// The default summary language: one chip per language chosen lately, the pinned one highlighted.
// A pinned language is what every new meeting is summarised in; with none pinned, summaries
// follow the interface language and each meeting's own transcript.
import { Plus, X } from 'lucide-react';
import { useState } from 'react';
import { Menu } from '../components/ui/menu';
import { SUMMARY_LANGUAGES, summaryLanguageLabel } from '../config/languages';
import {
  MAX_RECENT_SUMMARY_LANGUAGES,
  readDefaultSummaryLanguage,
  readRecentSummaryLanguages,
  setDefaultSummaryLanguage,
  withRecentSummaryLanguage,
  writeRecentSummaryLanguages,
} from '../config/summaryLanguage';
import { useLanguage } from '../i18n';
import { cn } from '../lib/utils';
import { Section } from './controls';

export function SummaryLanguageSection() {
  const { lang, t } = useLanguage();
  const [pinned, setPinned] = useState<string | null>(readDefaultSummaryLanguage);
  // A language pinned elsewhere (the Language tab's offer) is shown among the recents too.
  const [recents, setRecents] = useState<string[]>(() => {
    const stored = readRecentSummaryLanguages();
    const pin = readDefaultSummaryLanguage();
    return pin && !stored.includes(pin) ? writeRecentSummaryLanguages([pin, ...stored]) : stored;
  });

  const pin = (code: string | null) => {
    setPinned(code);
    void setDefaultSummaryLanguage(code, lang);
  };
  const remove = (code: string) => {
    setRecents(writeRecentSummaryLanguages(recents.filter((other) => other !== code)));
    if (pinned === code) pin(null);
  };
  const add = (code: string) => setRecents(writeRecentSummaryLanguages(withRecentSummaryLanguage(recents, code)));

  const name = (code: string) => summaryLanguageLabel(code, lang);
  return (
    <Section id="settings-summary-language" title={t('up.SummaryLanguageSettings.x1')} description={t('v186.sumLang.desc')}>
      <div className="flex flex-wrap items-center gap-2">
        {recents.map((code) => (
          <span
            key={code}
            data-testid="summary-language-chip"
            data-code={code}
            data-pinned={pinned === code ? 'true' : 'false'}
            className={cn(
              'flex items-center rounded-full border text-sm',
              pinned === code ? 'border-navy bg-navy-soft font-medium text-navy' : 'border-input bg-white',
            )}
          >
            <button type="button" aria-pressed={pinned === code} className="py-1 pl-3 pr-1" onClick={() => pin(pinned === code ? null : code)}>
              {name(code)}
            </button>
            <button
              type="button"
              aria-label={`${name(code)} ×`}
              className="rounded-full p-1 pr-2 text-muted-foreground hover:text-foreground"
              onClick={() => remove(code)}
            >
              <X className="h-3.5 w-3.5" />
            </button>
          </span>
        ))}
        <span data-testid="summary-language-add">
          <Menu
            label={t('v187.lang.add')}
            align="start"
            disabled={recents.length >= MAX_RECENT_SUMMARY_LANGUAGES}
            trigger={
              <span className="flex items-center gap-1 rounded-full border border-dashed px-3 py-0.5 text-sm">
                <Plus className="h-3.5 w-3.5" />
                {t('v187.lang.add')}
              </span>
            }
            entries={SUMMARY_LANGUAGES.filter(([code]) => !recents.includes(code)).map(([code]) => ({ label: name(code), onSelect: () => add(code) }))}
          />
        </span>
      </div>
      <p data-testid="summary-language-hint" className="text-xs text-muted-foreground">
        {pinned ? t('v186.sumLang.hintDefault', { lang: name(pinned) }) : t('v186.sumLang.hintNone')}
      </p>
    </Section>
  );
}
