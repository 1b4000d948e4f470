// The calendar page ("/calendar"): one week of events from the enabled calendars, by day, each
// with the one action its state allows: open its recording, record it, or import its recording.
import { CalendarDays, ChevronLeft, ChevronRight, Mic, Repeat, Upload } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { useImportDialog } from '../importing/ImportDialogContext';
import { joinList, useDateFormat, useLanguage, useT } from '../i18n';
import { navigate } from '../lib/router';
import { errorText, toast } from '../components/toast';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { requestRecordingStart } from '../recording/startRequest';
import {
  CALENDAR_UPDATED,
  addDays,
  eventInDays,
  eventTimeLabel,
  groupEventsByDay,
  localDayKey,
  readSpan,
  weekStartOf,
  type CalendarEventItem,
} from './calendar';
import { logFailure } from '../lib/failure';
import { Command, type CalendarInfo } from '../bridge/names';

const RELOAD_MS = 60_000;

export function CalendarPage() {
  const t = useT();
  const { lang } = useLanguage();
  const format = useDateFormat();
  const { openImportDialog } = useImportDialog();
  const [weekOffset, setWeekOffset] = useState(0);
  // The events with the week they were asked for: a week's answer that comes after the user moved
  // to another week is not shown under that week's dates, and a week not read yet shows none.
  const [read, setRead] = useState<{ week: string; events: CalendarEventItem[] } | null>(null);
  const [calendars, setCalendars] = useState<CalendarInfo[] | null>(null);
  // The day the weeks are counted from: the day the page opened, until "This week" is pressed. A
  // page left open across Sunday midnight keeps its week; "This week" then goes to the new one,
  // and the arrows still move from the week shown.
  const [countedFrom, setCountedFrom] = useState(() => new Date());
  const weekStart = useMemo(() => weekStartOf(countedFrom, weekOffset), [countedFrom, weekOffset]);
  const weekEnd = useMemo(() => addDays(weekStart, 7), [weekStart]);

  const shownWeek = useRef('');
  shownWeek.current = weekStart.toISOString();
  const reload = useCallback(() => {
    const week = weekStart.toISOString();
    invoke(Command.calendar_events, { from: week, to: weekEnd.toISOString() }).then(
      (list) => shownWeek.current === week && setRead({ week, events: Array.isArray(list) ? list : [] }),
      (error) => shownWeek.current === week && toast.error(errorText(error)),
    );
    invoke(Command.calendar_list).then(
      (list) => setCalendars(Array.isArray(list) ? list : []),
      () => setCalendars([]),
    );
  }, [weekStart, weekEnd]);

  useEffect(() => {
    reload();
    const timer = window.setInterval(reload, RELOAD_MS);
    return () => window.clearInterval(timer);
  }, [reload]);
  useBridgeEvent(CALENDAR_UPDATED, reload);

  const today = localDayKey(new Date());
  const events = read?.week === weekStart.toISOString() ? read.events.filter((event) => eventInDays(event, weekStart, weekEnd)) : null;
  const groups = groupEventsByDay(events ?? []);
  // A week reaching past the days the calendars were read for says so, rather than that it has no events.
  const span = calendars ? readSpan(calendars) : null;
  const outsideRead = span !== null && (weekStart < span.from || weekEnd > span.to);

  const importFor = (event: CalendarEventItem) => {
    invoke(Command.calendar_set_pending_import, { uid: event.uid, start: event.start })
      .catch(logFailure(Command.calendar_set_pending_import))
      .finally(() => openImportDialog());
  };

  return (
    <div data-testid="calendar-page" className="mx-auto h-full max-w-3xl overflow-y-auto px-6 py-6">
      <div className="flex items-center gap-2">
        <CalendarDays className="h-5 w-5 text-navy" />
        <h1 className="text-xl font-semibold text-navy">{t('calendar.pageTitle')}</h1>
        <div className="ml-auto flex items-center gap-1">
          <button type="button" aria-label={t('calendar.prevWeek')} title={t('calendar.prevWeek')}
            className="rounded p-1 hover:bg-muted" onClick={() => setWeekOffset((w) => w - 1)}>
            <ChevronLeft className="h-4 w-4" />
          </button>
          <button type="button" className="rounded px-2 py-1 text-sm hover:bg-muted" onClick={() => {
            setCountedFrom(new Date());
            setWeekOffset(0);
          }}>
            {t('calendar.thisWeek')}
          </button>
          <button type="button" aria-label={t('calendar.nextWeek')} title={t('calendar.nextWeek')}
            className="rounded p-1 hover:bg-muted" onClick={() => setWeekOffset((w) => w + 1)}>
            <ChevronRight className="h-4 w-4" />
          </button>
        </div>
      </div>
      <p data-testid="calendar-week" className="mt-1 text-xs text-muted-foreground">
        {format.date(weekStart)} – {format.date(addDays(weekEnd, -1))}
      </p>

      {calendars !== null && calendars.length === 0 && (
        <div className="mt-6 rounded-lg border border-dashed p-6 text-center text-sm text-muted-foreground">
          <p>{t('calendar.emptyNoCalendars')}</p>
          <button type="button" className="mt-2 text-navy underline" onClick={() => navigate('/settings?tab=calendar')}>
            {t('calendar.goSettings')}
          </button>
        </div>
      )}
      {calendars !== null && calendars.length > 0 && outsideRead && (
        <p data-testid="calendar-outside-read" className="mt-6 text-sm text-muted-foreground">
          {t('calendar.outsideRead', { from: format.date(span.from), to: format.date(span.to) })}
        </p>
      )}
      {calendars !== null && calendars.length > 0 && !outsideRead && events?.length === 0 && (
        <p className="mt-6 text-sm text-muted-foreground">{t('calendar.emptyWeek')}</p>
      )}

      {groups.map(({ day, events: dayEvents }) => {
        const [y, m, d] = day.split('-').map(Number);
        return (
          <section key={day} data-testid="calendar-day" className="mt-5">
            <h2 className={`mb-2 text-sm font-medium ${day === today ? 'text-blue-600' : 'text-gray-700'}`}>
              {format.parts(new Date(y, m - 1, d), { month: 'numeric', day: 'numeric', weekday: 'short' })}
            </h2>
            <ul className="divide-y rounded-lg border">
              {dayEvents.map((event) => (
                <li key={`${event.uid}|${event.start}`} data-testid="calendar-event" className="flex items-center gap-3 px-3 py-2">
                  <span className="h-10 w-1 shrink-0 rounded" style={{ background: event.color }} title={event.calendarName} />
                  <span data-testid="calendar-event-time" className="w-24 shrink-0 text-sm tabular-nums text-gray-600">
                    {eventTimeLabel(event, t('calendar.allDay'))}
                  </span>
                  <div className="min-w-0 flex-1">
                    <div className="flex items-center gap-1 truncate text-sm font-medium">
                      <span data-testid="calendar-event-title">{event.title || t('calendar.untitled')}</span>
                      {event.recurring && <Repeat className="h-3 w-3 text-muted-foreground" />}
                    </div>
                    <div className="truncate text-xs text-muted-foreground">
                      📁 {event.projectName ?? t('calendar.noProject')}
                      {event.attendees.length > 0 &&
                        ` · ${joinList(event.attendees.slice(0, 4), lang)}${event.attendees.length > 4 ? '…' : ''}`}
                    </div>
                  </div>
                  <EventAction event={event} onImport={importFor} />
                </li>
              ))}
            </ul>
          </section>
        );
      })}
    </div>
  );
}

function EventAction({ event, onImport }: { event: CalendarEventItem; onImport: (event: CalendarEventItem) => void }) {
  const t = useT();
  if (event.status === 'recorded' && event.meetingId) {
    return (
      <button type="button" className="shrink-0 rounded bg-green-600 px-2 py-1 text-xs text-white"
        onClick={() => navigate(`/meeting-details?id=${encodeURIComponent(event.meetingId!)}`)}>
        {t('calendar.status.recorded')}
      </button>
    );
  }
  if (event.allDay) return null;
  if (event.status === 'missed') {
    return (
      <button type="button" title={t('calendar.importForHint')}
        className="flex shrink-0 items-center gap-1 rounded border px-2 py-1 text-xs" onClick={() => onImport(event)}>
        <Upload className="h-3 w-3" />
        {t('calendar.importFor')}
      </button>
    );
  }
  if (event.status === 'live' || event.status === 'upcoming') {
    return (
      <button type="button" className="flex shrink-0 items-center gap-1 rounded bg-blue-600 px-2 py-1 text-xs text-white"
        onClick={() => requestRecordingStart('online', false)}>
        <Mic className="h-3 w-3" />
        {event.status === 'live' ? t('calendar.status.live') : t('calendar.startRecording')}
      </button>
    );
  }
  return null;
}
