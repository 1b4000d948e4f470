// The summary in the other language: the bar above the summary that starts, follows and offers
// the translation, and the view that shows it instead of the summary, alone or beside the
// original, with its own editing.
import { Loader2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { useLanguage, useT } from '../i18n';
import { languageName } from '../config/meetingLanguages';
import { errorText, toast } from '../components/toast';
import { failureText } from '../i18n/failure';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { MarkdownView } from '../components/MarkdownView';
import { AppEvent, Command, type BilingualView } from '../bridge/names';

export interface Bilingual {
  view: BilingualView | null;
  /** Starts a translation of the current summary. */
  translate: () => void;
  /** Reads the stored translation and its progress again. */
  reload: () => void;
}


/**
 * The meeting's summary translation, read again whenever `source` changes (the summary shown) and
 * whenever a run of the meeting ends; a running run's progress comes from its events.
 */
export function useBilingual(meetingId: string, source: unknown): Bilingual {
  const t = useT();
  const [view, setView] = useState<BilingualView | null>(null);
  const asked = useRef(0);
  const reload = useCallback(() => {
    const ask = ++asked.current;
    invoke(Command.bilingual_get, { meetingId })
      .then((answer) => ask === asked.current && setView(answer ?? null))
      .catch((error) => console.warn('Could not read the summary translation', error));
  }, [meetingId]);
  useEffect(() => {
    setView(null);
  }, [meetingId]);
  useEffect(reload, [reload, source]);
  useBridgeEvent(AppEvent.summary_translation_updated, (progress) => {
    if (progress?.meetingId !== meetingId) return;
    if (progress.status === 'running') setView((shown) => shown && { ...shown, running: true, done: progress.done, total: progress.total });
    else reload();
  });
  const translate = useCallback(() => {
    setView((shown) => shown && { ...shown, running: true, done: 0, total: 0 });
    invoke(Command.bilingual_translate, { meetingId }).then(reload, (error) => {
      toast.error(t('bilingual.failed'), { description: errorText(error) });
      reload();
    });
  }, [meetingId, reload, t]);
  return { view, translate, reload };
}

/** A language named in the interface language, never by its code. */
function useLanguageName() {
  const { lang } = useLanguage();
  return (code: string | null | undefined) => (code ? languageName(code, lang) : '');
}

/** Whether a translation is there to be shown. */
export const hasTranslation = (view: BilingualView | null): boolean => !!view?.translation?.content;

export function BilingualSummaryBar({
  bilingual,
  selected,
  onSelect,
  sideBySide,
  onSideBySide,
}: {
  bilingual: Bilingual;
  selected: boolean;
  onSelect: (selected: boolean) => void;
  sideBySide: boolean;
  onSideBySide: (on: boolean) => void;
}) {
  const t = useT();
  const languageName = useLanguageName();
  const { view, translate } = bilingual;
  if (!view || (!view.translation && !view.original && !view.running)) return null;
  const stored = view.translation;
  const shown = hasTranslation(view);

  let state: JSX.Element | null = null;
  if (view.running) {
    state = (
      <span data-testid="bilingual-running" className="flex items-center gap-2">
        <Loader2 className="h-4 w-4 animate-spin" />
        {view.total > 0 ? t('bilingual.runningProgress', { done: view.done, total: view.total }) : t('bilingual.running')}
      </span>
    );
  } else if (stored?.status === 'failed') {
    state = (
      <span data-testid="bilingual-failed" className="flex flex-wrap items-center gap-2 text-brand-text">
        <span>{t('bilingual.failed')}</span>
        {stored.error && <span className="text-xs">{failureText(stored.error, t)}</span>}
        {view.original && (
          <Button size="sm" variant="outline" data-testid="bilingual-retry" onClick={translate}>
            {t('bilingual.retry')}
          </Button>
        )}
      </span>
    );
  } else if (!stored && view.target) {
    state = (
      <Button size="sm" variant="outline" data-testid="bilingual-make" title={t('bilingual.makeHint')} onClick={translate}>
        {t('bilingual.make', { language: languageName(view.target) })}
      </Button>
    );
  } else if (view.stale) {
    state = (
      <span data-testid="bilingual-stale" className="flex flex-wrap items-center gap-2">
        <span className="text-muted-foreground">{t('bilingual.stale')}</span>
        <Button size="sm" variant="outline" data-testid="bilingual-retranslate" onClick={translate}>
          {t('bilingual.retranslate')}
        </Button>
      </span>
    );
  }
  if (!shown && !state) return null;

  return (
    <div data-testid="bilingual-bar" className="mb-3 flex flex-wrap items-center gap-3 rounded-lg border bg-white px-3 py-2 text-sm">
      {shown && stored && (
        <Button
          size="sm"
          variant={selected ? 'default' : 'outline'}
          data-testid="bilingual-select"
          aria-pressed={selected}
          onClick={() => onSelect(!selected)}
        >
          {languageName(stored.language)}
        </Button>
      )}
      {shown && selected && (
        <label className="flex items-center gap-1.5">
          <input type="checkbox" data-testid="bilingual-side-by-side" checked={sideBySide} onChange={(e) => onSideBySide(e.target.checked)} />
          {t('bilingual.sideBySide')}
        </label>
      )}
      {shown && stored?.edited && <span className="rounded-full border px-2 text-xs text-muted-foreground">{t('bilingual.edited')}</span>}
      {state}
    </div>
  );
}

const joined = (summary: string | null | undefined, notes: string | null | undefined) =>
  [summary ?? '', notes ?? ''].filter((part) => part.trim()).join('\n\n');

export function TranslatedSummaryView({ meetingId, bilingual, sideBySide }: { meetingId: string; bilingual: Bilingual; sideBySide: boolean }) {
  const t = useT();
  const stored = bilingual.view?.translation;
  const [draft, setDraft] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  useEffect(() => setDraft(null), [meetingId]);
  if (!stored) return null;

  const save = async () => {
    if (draft === null) return;
    setSaving(true);
    try {
      await invoke(Command.bilingual_save, { meetingId, content: draft });
      toast.success(t('bilingual.saved'));
      setDraft(null);
      bilingual.reload();
    } catch (error) {
      toast.error(t('bilingual.failed'), { description: errorText(error) });
    } finally {
      setSaving(false);
    }
  };

  const translated =
    draft === null ? (
      <div data-testid="bilingual-translation">
        <MarkdownView markdown={joined(stored.content, stored.notesContent)} />
      </div>
    ) : (
      <div className="flex flex-col gap-2">
        <p className="text-xs text-muted-foreground">{t('bilingual.editHint')}</p>
        <textarea
          data-testid="bilingual-editor"
          className="min-h-[16rem] w-full rounded-md border p-2 font-mono text-sm"
          value={draft}
          onChange={(e) => setDraft(e.target.value)}
        />
        <div className="flex gap-2">
          <Button size="sm" data-testid="bilingual-save" disabled={saving} onClick={() => void save()}>
            {t('bilingual.save')}
          </Button>
          <Button size="sm" variant="outline" data-testid="bilingual-cancel" disabled={saving} onClick={() => setDraft(null)}>
            {t('bilingual.cancel')}
          </Button>
        </div>
      </div>
    );

  return (
    <div data-testid="bilingual-view" className="rounded-xl border bg-white p-4">
      {draft === null && !bilingual.view?.running && (
        <div className="mb-2 flex justify-end">
          <Button size="sm" variant="outline" data-testid="bilingual-edit" onClick={() => setDraft(stored.content)}>
            {t('bilingual.edit')}
          </Button>
        </div>
      )}
      {sideBySide ? (
        <div className="grid grid-cols-2 gap-4">
          <div data-testid="bilingual-original" className="border-r pr-4">
            <MarkdownView markdown={joined(bilingual.view?.original, bilingual.view?.originalNotes)} />
          </div>
          {translated}
        </div>
      ) : (
        translated
      )}
    </div>
  );
}
