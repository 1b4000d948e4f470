// The meeting's summary language: shown at once when chosen, saved one at a time until the
// latest choice is stored; when the latest choice cannot be saved, the one shown before it returns.
// Until the stored language is read (or one is chosen) the button names none.
import { Languages, Loader2 } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { Menu, type MenuEntry } from '../components/ui/menu';
import { SUMMARY_LANGUAGES, summaryLanguageLabel } from '../config/languages';
import { readMeetingSummaryLanguage, saveMeetingSummaryLanguage, type StoredLanguage } from '../config/summaryLanguage';
import { useLanguage, useT } from '../i18n';
import { toast } from '../components/toast';
import { useChosen } from '../lib/useChosen';

interface Job<Previous> {
  code: string | null;
  version: number;
  previous: Previous;
}

/** One save at a time; a choice made meanwhile replaces the waiting one. Only the latest choice reports. */
export function languageSaveQueue<Previous = StoredLanguage>(
  save: (code: string | null) => Promise<StoredLanguage>,
  saved: (stored: StoredLanguage) => void,
  failed: (previous: Previous) => void,
) {
  let version = 0;
  let running = false;
  let waiting: Job<Previous> | null = null;
  return async (code: string | null, previous: Previous) => {
    version += 1;
    waiting = { code, version, previous };
    if (running) return;
    running = true;
    while (waiting) {
      const job: Job<Previous> = waiting;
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

const AUTOMATIC: StoredLanguage = { language: null, storage: 'metadata' };

export function SummaryLanguageButton({ meetingId }: { meetingId: string }) {
  const t = useT();
  const { lang } = useLanguage();
  // Null until known. A language chosen before the stored one is read is the one kept: its save
  // answers what is stored.
  const { value: stored, choose: show, fill, set: setStored, chosen } = useChosen<StoredLanguage | null>(null);
  const shown = useRef(stored);
  shown.current = stored;

  // The stored language, given to `take`; a failed read says so and uses automatic.
  const readStored = (take: (value: StoredLanguage) => void, wanted: () => boolean) =>
    readMeetingSummaryLanguage(meetingId)
      .then((value) => wanted() && take(value))
      .catch(() => {
        if (!wanted()) return;
        toast.warning(t('up.SummaryPanel.x1'), { description: t('up.SummaryPanel.x4') });
        take(AUTOMATIC);
      });

  useEffect(() => {
    let live = true;
    void readStored(fill, () => live && !chosen());
    return () => {
      live = false;
    };
    // Once per meeting.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [meetingId]);

  const queue = useRef<ReturnType<typeof languageSaveQueue<StoredLanguage | null>> | null>(null);
  queue.current ??= languageSaveQueue<StoredLanguage | null>(
    (code) => saveMeetingSummaryLanguage(meetingId, code),
    (value) => {
      setStored(value);
      if (value.storage === 'local_fallback') toast.info(t('up.SummaryPanel.x5'), { description: t('up.SummaryPanel.x6') });
    },
    (previous) => {
      toast.error(t('up.SummaryPanel.x2'));
      setStored(previous);
      // Chosen before the stored language was known: it is read again.
      if (!previous) void readStored(setStored, () => shown.current === null);
    },
  );

  const choose = (code: string | null) => {
    const previous = shown.current;
    show({ language: code, storage: previous?.storage ?? 'metadata' });
    void queue.current?.(code, previous);
  };

  const known = stored !== null;
  const name = !known ? t('v187.shell.loading') : stored.language ? summaryLanguageLabel(stored.language, lang) : t('summaryUi.langAuto');
  const device = stored?.storage === 'local_fallback';
  const tick = (code: string | null) => (known && stored.language === code ? '✓ ' : '');
  const entries: MenuEntry[] = [
    { label: `${t(device ? 'summaryUi.langHintDevice' : 'summaryUi.langHintAuto')}`, disabled: true },
    { label: `${tick(null)}${t('summaryUi.langAuto')}`, onSelect: () => choose(null), separatorBefore: true },
    ...SUMMARY_LANGUAGES.map(([code]) => ({
      label: `${tick(code)}${summaryLanguageLabel(code, lang)}`,
      onSelect: () => choose(code),
    })),
  ];
  return (
    <span
      data-testid="summary-language"
      aria-busy={!known}
      title={known ? `${t('summaryUi.langTitle', { lang: name })}${device ? ` ${t('summaryUi.langSavedDevice')}` : ''}` : undefined}
    >
      <Menu
        label={t('up.SummaryPanel.x7')}
        align="start"
        trigger={
          <span className="flex h-8 items-center gap-1 rounded-md border px-2 text-xs">
            {known ? <Languages className="h-3.5 w-3.5" /> : <Loader2 aria-hidden className="h-3.5 w-3.5 animate-spin" />}
            {name}
          </span>
        }
        entries={entries}
      />
    </span>
  );
}
