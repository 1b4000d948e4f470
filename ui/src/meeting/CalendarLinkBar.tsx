// The calendar event of a meeting: the linked occurrence with its attendees, or the events near the
// meeting's time to pick from; unlinking keeps the meeting from being linked again on its own.
import { CalendarDays } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { CALENDAR_UPDATED, eventTimeLabel } from '../calendar/calendar';
import { joinList, useDateFormat, useLanguage, useT } from '../i18n';
import { errorText, toast } from '../components/toast';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { Command, type MeetingCalendarLinkView } from '../bridge/names';

const sameInstant = (a: string, b: string) => a === b || new Date(a).getTime() === new Date(b).getTime();

export function CalendarLinkBar({ meetingId }: { meetingId: string }) {
  const t = useT();
  const { lang } = useLanguage();
  const format = useDateFormat();
  const [view, setView] = useState<MeetingCalendarLinkView | null>(null);
  const [picking, setPicking] = useState(false);

  const load = useCallback(() => {
    invoke(Command.calendar_meeting_link, { meetingId }).then(setView, () => undefined);
  }, [meetingId]);
  useEffect(load, [load]);
  useBridgeEvent(CALENDAR_UPDATED, load);

  if (!view || (!view.link && view.candidates.length === 0)) return null;
  const { link } = view;
  const others = view.candidates.filter((event) => !link || event.uid !== link.uid || !sameInstant(event.start, link.start));

  const choose = (uid: string | null, start: string | null) =>
    invoke(Command.calendar_set_meeting_link, { meetingId, uid, start })
      .then(() => setPicking(false), (error) => toast.error(errorText(error)))
      .finally(load);

  const names = link ? joinList(link.attendees, lang) : '';
  return (
    <div data-testid="calendar-link-bar" className="flex flex-col gap-1 rounded-md border px-2 py-1.5 text-xs">
      <div className="flex flex-wrap items-center gap-2">
        <CalendarDays className="h-3.5 w-3.5 shrink-0 text-muted-foreground" />
        {link ? (
          <span data-testid="calendar-link-text" className="min-w-0 flex-1 truncate" title={names || undefined}>
            {t('calendar.link.linked', { title: link.title || t('calendar.untitled') })}
            {link.attendees.length > 0 && ` · ${t('calendar.link.attendees', { names })}`}
          </span>
        ) : (
          <span className="flex-1">{t(view.candidates.length > 1 ? 'calendar.link.choose' : 'calendar.link.suggest')}</span>
        )}
        {link ? (
          <>
            {others.length > 0 && (
              <button type="button" className="underline" onClick={() => setPicking(!picking)}>{t('calendar.link.change')}</button>
            )}
            <button type="button" className="underline" onClick={() => void choose(null, null)}>{t('calendar.link.unlink')}</button>
          </>
        ) : (
          <button type="button" className="underline" onClick={() => setPicking(!picking)}>{t('calendar.link.pick')}</button>
        )}
      </div>
      {picking && (
        <ul data-testid="calendar-link-candidates" className="flex flex-col gap-0.5">
          {others.length === 0 && <li className="text-muted-foreground">{t('calendar.link.noOther')}</li>}
          {others.map((event) => (
            <li key={`${event.uid}|${event.start}`}>
              <button type="button" className="flex w-full items-center gap-2 rounded px-1 py-0.5 text-left hover:bg-accent"
                onClick={() => void choose(event.uid, event.start)}>
                <span className="h-2 w-2 shrink-0 rounded-full" style={{ background: event.color }} />
                <span>{format.parts(new Date(event.start), { month: 'numeric', day: 'numeric' })}</span>
                <span>{eventTimeLabel(event, t('calendar.allDay'))}</span>
                <span className="truncate">{event.title || t('calendar.untitled')}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
