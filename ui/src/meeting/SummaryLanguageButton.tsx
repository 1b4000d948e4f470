// The meeting's summary language: shown at once when chosen, saved one at a time until the
// latest choice is stored; when the latest choice cannot be saved, the one shown before it returns.
import { Languages } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { Menu, type MenuEntry } from '../components/ui/menu';
import { SUMMARY_LANGUAGES, summaryLanguageLabel } from '../config/languages';
import { readMeetingSummaryLanguage, saveMeetingSummaryLanguage, type StoredLanguage } from '../config/summaryLanguage';
import { useLanguage, useT } from '../i18n';
import { toast } from '../components/toast';
import { useChosen } from '../lib/useChosen';

interface Job {
  code: string | null;
  version: number;
  previous: StoredLanguage;
}

/** One save at a time; a choice made meanwhile replaces the waiting one. Only the latest choice reports. */
export function languageSaveQueue(
  save: (code: string | null) => Promise<StoredLanguage>,
  saved: (stored: StoredLanguage) => void,
  failed: (previous: StoredLanguage) => void,
) {
  let version = 0;
  let running = false;
  let waiting: Job | null = null;
  return async (code: string | null, previous: StoredLanguage) => {
    version += 1;
    waiting = { code, version, previous };
    if (running) return;
    running = true;
    while (waiting) {
      const job: Job = waiting;
      waiting = null;
      try {
        const stored = await save(job.code);
        if (job.version === version) saved(stored);
      } catch {
        if (job.version === version) failed(job.previous);
      }
    }
    running = false;
  };
}

export function SummaryLanguageButton({ meetingId }: { meetingId: string }) {
  const t = useT();
  const { lang } = useLanguage();
  // A language chosen before the stored one is read is the one kept: its save answers what is stored.
  const { value: stored, choose: show, fill, set: setStored, chosen } = useChosen<StoredLanguage>({ language: null, storage: 'metadata' });
  const shown = useRef(stored);
  shown.current = stored;

  useEffect(() => {
    let live = true;
    readMeetingSummaryLanguage(meetingId)
      .then((value) => live && fill(value))
      .catch(() => {
        if (!live || chosen()) return;
        toast.warning(t('up.SummaryPanel.x1'), { description: t('up.SummaryPanel.x4') });
        fill({ language: null, storage: 'metadata' });
      });
    return () => {
      live = false;
    };
    // Once per meeting.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [meetingId]);

  const queue = useRef<ReturnType<typeof languageSaveQueue> | null>(null);
  queue.current ??= languageSaveQueue(
    (code) => saveMeetingSummaryLanguage(meetingId, code),
    (value) => {
      setStored(value);
      if (value.storage === 'local_fallback') toast.info(t('up.SummaryPanel.x5'), { description: t('up.SummaryPanel.x6') });
    },
    (previous) => {
      setStored(previous);
      toast.error(t('up.SummaryPanel.x2'));
    },
  );

  const choose = (code: string | null) => {
    const previous = shown.current;
    show({ language: code, storage: previous.storage });
    void queue.current?.(code, previous);
  };

  const name = stored.language ? summaryLanguageLabel(stored.language, lang) : t('summaryUi.langAuto');
  const device = stored.storage === 'local_fallback';
  const entries: MenuEntry[] = [
    { label: `${t(device ? 'summaryUi.langHintDevice' : 'summaryUi.langHintAuto')}`, disabled: true },
    { label: `${stored.language === null ? '✓ ' : ''}${t('summaryUi.langAuto')}`, onSelect: () => choose(null), separatorBefore: true },
    ...SUMMARY_LANGUAGES.map(([code]) => ({
      label: `${stored.language === code ? '✓ ' : ''}${summaryLanguageLabel(code, lang)}`,
      onSelect: () => choose(code),
    })),
  ];
  return (
    <span data-testid="summary-language" title={`${t('summaryUi.langTitle', { lang: name })}${device ? ` ${t('summaryUi.langSavedDevice')}` : ''}`}>
      <Menu
        label={t('up.SummaryPanel.x7')}
        align="start"
        trigger={
          <span className="flex h-8 items-center gap-1 rounded-md border px-2 text-xs">
            <Languages className="h-3.5 w-3.5" />
            {name}
          </span>
        }
        entries={entries}
      />
    </span>
  );
}
