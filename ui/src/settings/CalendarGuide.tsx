// The guide for adding a calendar: pick Google, Outlook or a file; for the two providers, the steps
// to find the private feed address with a sketch of where it sits, a check of the pasted link while
// typing, a test read of the feed, and then the name and colour it is added with.
import { useState } from 'react';
import { invoke } from '../bridge';
import { CALENDAR_COLORS, checkCalendarLink, PROVIDER_SETTINGS_PAGES } from '../calendar/calendar';
import { useDateFormat, useT } from '../i18n';
import { errorText, toast } from '../components/toast';
import { Command, type CalendarUrlPreview } from '../bridge/names';

type Provider = 'google' | 'outlook';

const NOTES = ['calWiz.note.secret', 'calWiz.note.workspace', 'calWiz.note.delay', 'calWiz.note.readOnly'];
const MARKS = { ok: '✅ ', warn: '⚠️ ', bad: '❌ ' } as const;

export function CalendarNotes() {
  const t = useT();
  return (
    <ul data-testid="calendar-notes" className="list-disc pl-5 text-xs text-muted-foreground">
      {NOTES.map((key) => (
        <li key={key}>{t(key)}</li>
      ))}
    </ul>
  );
}

export function CalendarGuide({ onAdded }: { onAdded: () => void }) {
  const t = useT();
  const [provider, setProvider] = useState<Provider | null>(null);

  const importFile = () =>
    invoke(Command.calendar_import_file).then(
      (added) => {
        if (!added) return;
        onAdded();
        toast.success(t('calendar.added', { count: added.eventCount }));
      },
      (error) => toast.error(errorText(error)),
    );

  if (!provider) {
    const choices: [string, string, () => void][] = [
      ['google', 'calWiz.google', () => setProvider('google')],
      ['outlook', 'calWiz.outlook', () => setProvider('outlook')],
      ['file', 'calWiz.file', () => void importFile()],
    ];
    return (
      <div data-testid="calendar-guide" className="mt-4 grid grid-cols-1 gap-2 sm:grid-cols-3">
        {choices.map(([id, key, choose]) => (
          <button key={id} type="button" data-testid={`calendar-guide-${id}`} onClick={choose}
            className="flex flex-col items-start rounded-lg border px-3 py-2 text-left text-sm hover:bg-accent">
            <span className="font-medium">{t(key)}</span>
            <span className="text-xs text-muted-foreground">{t(`${key}Hint`)}</span>
          </button>
        ))}
      </div>
    );
  }
  return (
    <ProviderSteps
      provider={provider}
      onBack={() => setProvider(null)}
      onAdded={() => {
        setProvider(null);
        onAdded();
      }}
    />
  );
}

function ProviderSteps({ provider, onBack, onAdded }: { provider: Provider; onBack: () => void; onAdded: () => void }) {
  const t = useT();
  const format = useDateFormat();
  const [link, setLink] = useState('');
  const [testing, setTesting] = useState(false);
  const [preview, setPreview] = useState<CalendarUrlPreview | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [name, setName] = useState('');
  const [color, setColor] = useState<string>(CALENDAR_COLORS[0]);
  const [adding, setAdding] = useState(false);
  const p = provider === 'google' ? 'g' : 'o';
  const verdict = checkCalendarLink(link);

  const test = () => {
    setTesting(true);
    setFailure(null);
    invoke(Command.calendar_test_url, { url: link })
      .then((answer) => setPreview(answer), (error) => setFailure(errorText(error)))
      .finally(() => setTesting(false));
  };
  const add = () => {
    setAdding(true);
    invoke(Command.calendar_add_url, { name, url: link, color })
      .then(
        (added) => {
          if (added.lastError) toast.error(t('calendar.addedWithError', { error: added.lastError }));
          else toast.success(t('calendar.added', { count: added.eventCount }));
          onAdded();
        },
        (error) => toast.error(errorText(error)),
      )
      .finally(() => setAdding(false));
  };
  const next = preview?.nextStart
    ? format.parts(new Date(preview.nextStart), preview.nextAllDay
      ? { month: 'numeric', day: 'numeric', weekday: 'short' }
      : { month: 'numeric', day: 'numeric', weekday: 'short', hour: '2-digit', minute: '2-digit' })
    : null;

  return (
    <div data-testid="calendar-add" className="mt-4 flex flex-col gap-3 rounded-lg border px-3 py-3 text-sm">
      <div className="flex items-center justify-between">
        <span className="font-medium">{t(provider === 'google' ? 'calWiz.google' : 'calWiz.outlook')}</span>
        <button type="button" data-testid="calendar-guide-back" className="text-xs underline" onClick={onBack}>
          {t('calWiz.back')}
        </button>
      </div>
      <ol className="list-decimal pl-5">
        {[1, 2, 3, 4].map((n) => (
          <li key={n} className="mb-1">
            {t(`calWiz.${p}.step${n}`)}
            {n === 1 && (
              <div className="mt-1 flex flex-wrap items-center gap-2">
                <button type="button" data-testid="calendar-guide-open" className="rounded border px-2 py-0.5 text-xs"
                  onClick={() => invoke(Command.open_external_url, { url: PROVIDER_SETTINGS_PAGES[provider] }).catch((error) => toast.error(errorText(error)))}>
                  {t(`calWiz.${p}.open`)}
                </button>
                <span className="text-xs text-muted-foreground">{t('calWiz.desktopOnly')}</span>
              </div>
            )}
          </li>
        ))}
      </ol>
      <ProviderSketch provider={provider} />
      <p className="text-xs text-muted-foreground">{t('calWiz.several')}</p>
      <div className="flex gap-2">
        <input type="password" autoComplete="off" data-testid="calendar-add-url" className="flex-1 rounded border px-2 py-1"
          placeholder={t('calendar.urlPlaceholder')} value={link}
          onChange={(e) => {
            setLink(e.target.value);
            setPreview(null);
            setFailure(null);
          }} />
        <button type="button" data-testid="calendar-test" disabled={testing || !link.trim() || verdict?.level === 'bad'}
          className="rounded border px-3 py-1 disabled:opacity-50" onClick={test}>
          {t('calWiz.test')}
        </button>
      </div>
      {verdict && verdict.level !== 'unknown' && (
        <p data-testid="calendar-link-check" className={verdict.level === 'bad' ? 'text-red-600' : verdict.level === 'warn' ? 'text-amber-700' : ''}>
          {MARKS[verdict.level]}{t(`calWiz.check.${verdict.code}`)}
        </p>
      )}
      {failure && <p data-testid="calendar-test-failed" className="text-red-600">❌ {t('calWiz.testFailed', { error: failure })}</p>}
      {preview && (
        <>
          <p data-testid="calendar-test-result">
            ✅ {next && preview.nextTitle !== null
              ? t('calWiz.testOkNext', { count: preview.events, when: next, title: preview.nextTitle })
              : t('calWiz.testOk', { count: preview.events })}
            {' · '}
            {preview.hasAttendees ? t('calWiz.attendeesYes') : t('calWiz.attendeesNo')}
          </p>
          <div className="flex items-center gap-2">
            <input data-testid="calendar-add-name" className="flex-1 rounded border px-2 py-1" placeholder={t('calendar.namePlaceholder')} value={name}
              onChange={(e) => setName(e.target.value)} />
            {CALENDAR_COLORS.map((c) => (
              <button key={c} type="button" title={t('calendar.color')} aria-label={`${t('calendar.color')} ${c}`}
                aria-pressed={c === color} onClick={() => setColor(c)}
                className={`h-5 w-5 rounded-full ${c === color ? 'ring-2 ring-offset-1' : ''}`} style={{ background: c }} />
            ))}
            <button type="button" data-testid="calendar-add-button" disabled={adding}
              className="rounded bg-navy px-3 py-1 text-white disabled:opacity-50" onClick={add}>
              {t('calendar.addButton')}
            </button>
          </div>
        </>
      )}
      <CalendarNotes />
    </div>
  );
}

// A rough drawing of the provider's settings screen, the address to copy framed in red.
function ProviderSketch({ provider }: { provider: Provider }) {
  const t = useT();
  const p = provider === 'google' ? 'g' : 'o';
  const rows = provider === 'google' ? ['sketchPublic', 'sketchPrivate'] : ['sketchHtml', 'sketchIcs'];
  const middle = provider === 'google' ? 'sketchMine' : 'sketchPublish';
  return (
    <svg data-testid="calendar-sketch" role="img" aria-label={t('calWiz.sketchAlt')} viewBox="0 0 320 130" width="320" height="130"
      className="max-w-full rounded border bg-white text-[9px]">
      <rect x="0" y="0" width="320" height="18" fill="#f3f4f6" />
      <text x="8" y="12" fontSize="9">{t(`calWiz.${p}.sketchTop`)}</text>
      <rect x="0" y="18" width="90" height="112" fill="#f9fafb" />
      <text x="6" y="34" fontSize="8">{t(`calWiz.${p}.sketchSide`)}</text>
      <text x="12" y="48" fontSize="8" fontWeight="bold">{t(`calWiz.${p}.${middle}`)}</text>
      <text x="98" y="34" fontSize="9" fontWeight="bold">{t(`calWiz.${p}.sketchSection`)}</text>
      <text x="98" y="54" fontSize="8" fill="#6b7280">{t(`calWiz.${p}.${rows[0]}`)}</text>
      <rect x="98" y="58" width="214" height="10" fill="#f3f4f6" />
      <text x="98" y="82" fontSize="8">{t(`calWiz.${p}.${rows[1]}`)}</text>
      <rect x="96" y="84" width="218" height="16" fill="none" stroke="#ef4444" strokeWidth="2" />
      <rect x="98" y="86" width="214" height="12" fill="#f3f4f6" />
      <text x="98" y="114" fontSize="8" fill="#ef4444">{t('calWiz.sketchCopy')}</text>
    </svg>
  );
}
