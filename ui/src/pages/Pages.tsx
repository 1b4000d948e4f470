// The pages of the main area that this bundle draws itself.
import { CalendarDays, Clock, Tag, Users } from 'lucide-react';
import { useEffect } from 'react';
import { Button } from '../components/ui/button';
import { runStartGuard } from '../config/meetingLanguages';
import { useDateFormat, useT } from '../i18n';
import { navigate } from '../lib/router';
import { errorText, toast } from '../lib/toast';
import { invoke } from '../bridge';
import { MeetingListItem } from '../meetings/MeetingListItem';
import { buildMeetingRows } from '../meetings/rows';
import { useSidebar } from '../meetings/SidebarProvider';
import { useRecordingState } from '../frame/contexts';
import { LanguageButton } from '../recording/LanguageChoice';
import { RecoveryDialog } from '../recording/RecoveryDialog';
import { RECORDING_AVAILABLE, START_FROM_SIDEBAR, takeAutoStart } from '../recording/startRequest';
import { useWindowEvent } from '../lib/useBridgeEvent';
import { NOT_FOUND_TITLE } from '../frame/routes';
import { SAMPLE_NOTES } from './notes';

export function NotFoundPage() {
  useEffect(() => {
    const previous = document.title;
    document.title = NOT_FOUND_TITLE;
    return () => {
      document.title = previous;
    };
  }, []);
  return (
    <div data-testid="not-found" className="flex h-full min-h-[60vh] items-center justify-center">
      <div className="flex items-center gap-5">
        <h1 className="border-r border-foreground/30 pr-5 text-2xl font-medium">404</h1>
        <h2 className="text-sm">This page could not be found.</h2>
      </div>
    </div>
  );
}

export function NotePage({ id }: { id: string }) {
  const note = SAMPLE_NOTES[id];
  if (!note) return <NotFoundPage />;
  return (
    <article data-testid="note-page" className="mx-auto max-w-3xl px-8 py-10">
      <h1 className="text-3xl font-bold text-navy">{note.title}</h1>
      <p className="mt-3 flex flex-wrap items-center gap-4 text-sm text-muted-foreground">
        <span className="flex items-center gap-1">
          <CalendarDays className="h-4 w-4" />
          {note.date}
        </span>
        {note.time && (
          <span data-testid="note-time" className="flex items-center gap-1">
            <Clock className="h-4 w-4" />
            {note.time}
          </span>
        )}
        {note.attendees && (
          <span data-testid="note-attendees" className="flex items-center gap-1">
            <Users className="h-4 w-4" />
            {note.attendees.join(', ')}
          </span>
        )}
      </p>
      <div className="mt-3 flex flex-wrap gap-2">
        {note.tags.map((tag) => (
          <span key={tag} data-testid="note-tag" className="flex items-center gap-1 rounded-full bg-navy-soft px-3 py-1 text-xs text-navy">
            <Tag className="h-3 w-3" />
            {tag}
          </span>
        ))}
      </div>
      <div className="prose prose-sm mt-6 max-w-none" dangerouslySetInnerHTML={{ __html: note.body }} />
    </article>
  );
}

/** The start page: the record button, the meeting language and the latest meetings. */
export function HomePage() {
  const t = useT();
  const { dateTime } = useDateFormat();
  const { meetings, setCurrentMeeting } = useSidebar();
  const { isRecording } = useRecordingState();
  const recent = buildMeetingRows(meetings, { t }).slice(0, 5);
  const hour = new Date().getHours();
  const greeting = hour < 12 ? 'v20.home.hello.morning' : hour < 18 ? 'v20.home.hello.afternoon' : 'v20.home.hello.evening';

  const start = async () => {
    if (!RECORDING_AVAILABLE || isRecording) return;
    if (!(await runStartGuard())) return;
    try {
      await invoke('start_recording');
    } catch (error) {
      toast.error(t('v20.home.record'), { description: errorText(error) });
    }
  };

  // A start asked for elsewhere in the window: from the rail, a prompt or the tray.
  useWindowEvent(START_FROM_SIDEBAR, () => void start());
  useEffect(() => {
    if (takeAutoStart()) void start();
    // Only on arrival.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return (
    <div data-testid="home-page" className="mx-auto flex h-full max-w-3xl flex-col gap-8 overflow-y-auto px-8 py-10 animate-fade-in">
      <RecoveryDialog />
      <div>
        <h1 className="text-3xl font-bold text-navy">{t(greeting)}</h1>
        <p className="mt-1 text-sm text-muted-foreground">{dateTime(new Date())}</p>
      </div>
      <section className="rounded-2xl border bg-white p-6 shadow-sm">
        <div className="flex flex-wrap items-center gap-4">
          {/* A disabled button takes no pointer, so its tooltip sits on the wrapper. */}
          <span title={RECORDING_AVAILABLE ? undefined : `${t('v20.home.record')} · ${t('shell.notYet')}`}>
            <Button
              variant="important"
              className="px-8"
              data-testid="home-record"
              disabled={isRecording || !RECORDING_AVAILABLE}
              onClick={() => void start()}
            >
              {t('v20.home.record')}
            </Button>
          </span>
          <div className="min-w-0 flex-1">
            <p className="text-sm text-muted-foreground">{t('v20.home.recordSub')}</p>
          </div>
          <LanguageButton />
        </div>
      </section>
      <section className="space-y-2">
        <div className="flex items-center justify-between">
          <h2 className="font-semibold">{t('v20.rail.meetings')}</h2>
          <Button variant="link" size="sm" onClick={() => navigate('/meetings')}>
            {t('v20.rail.meetings')} →
          </Button>
        </div>
        {recent.length === 0 ? (
          <p className="rounded-xl border border-dashed bg-white/60 px-4 py-6 text-center text-sm text-muted-foreground">{t('v187.shell.noMeetings')}</p>
        ) : (
          <div className="space-y-1 rounded-xl border bg-white p-2">
            {recent.map((row) => (
              <MeetingListItem
                key={row.id}
                meeting={row}
                withDate
                onOpen={() => {
                  setCurrentMeeting({ id: row.id, title: row.title });
                  navigate(`/meeting-details?id=${encodeURIComponent(row.id)}`);
                }}
              />
            ))}
          </div>
        )}
      </section>
    </div>
  );
}

/** A page another part of the program fills; until then its section name heads an empty area. */
export function SectionPage({ titleKey }: { titleKey: string }) {
  const t = useT();
  return (
    <div className="px-8 py-10">
      <h1 className="text-2xl font-bold text-navy">{t(titleKey)}</h1>
    </div>
  );
}
