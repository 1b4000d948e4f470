// The meeting page's body: the summary, the transcript column with its tabs and the statistics,
// side by side on a wide page or as tabs on a narrow one. A panel for the statistics column goes
// into `MeetingStats`; a whole tab of the transcript column is a `rightTab` slot entry.
import { Columns3, PanelRightClose, PanelRightOpen, Rows3 } from 'lucide-react';
import type { ReactNode } from 'react';
import { useT } from '../i18n';
import { MeetingUsagePanel } from '../usage/UsagePanels';
import { AskPane } from './AskPane';
import { CalendarLinkBar } from './CalendarLinkBar';
import { ClassificationBar } from './ClassificationBar';
import type { PendingQuestion } from './QuestionBar';
import { useSlot } from '../lib/slots';
import { SpeakerBar } from './SpeakerBar';
import { StatsColumn } from './StatsColumn';
import type { MeetingLayout, PageTab } from './useMeetingLayout';
import type { MeetingLoader, MeetingMetadata } from './useMeetingLoader';
import type { MeetingSpeakers } from './useMeetingSpeakers';
import type { Player } from './usePlayer';

interface StatsProps {
  meta: MeetingMetadata;
  loader: MeetingLoader;
  player: Player;
  speakers: MeetingSpeakers;
  filter: string | null;
  onFilter: (key: string | null) => void;
}

/** The speaking statistics and the meeting's side panels. */
export function MeetingStats({ meta, loader, player, speakers, filter, onFilter }: StatsProps) {
  const id = meta.id;
  return (
    <>
      <StatsColumn
        meetingId={id}
        rows={loader.rows}
        recordingSeconds={player.state === 'ready' ? player.duration : null}
        totalCount={loader.totalCount}
        nameOf={speakers.nameOf}
        colourOf={speakers.colourOf}
        namesVersion={[...speakers.names.values()].join('|')}
        filter={filter}
        onFilter={onFilter}
        onRename={speakers.setRenaming}
      />
      {meta.folder_path && (
        <SpeakerBar
          meetingId={id}
          hasRecording={player.state === 'ready'}
          analysed={speakers.speakers.some((speaker) => typeof speaker.speech_seconds === 'number')}
          settings={speakers.settings}
          onChanged={speakers.changed}
        />
      )}
      <CalendarLinkBar meetingId={id} />
      <ClassificationBar meetingId={id} />
      <MeetingUsagePanel meetingId={id} />
    </>
  );
}

interface RightColumnProps {
  meetingId: string;
  layout: MeetingLayout;
  /** The transcript tab's content. */
  transcript: ReactNode;
  pending: PendingQuestion | null;
  canPlay: boolean;
}

/** The transcript column: the transcript, the question pane and the tabs the slots add. */
function RightColumn({ meetingId, layout, transcript, pending, canPlay }: RightColumnProps) {
  const t = useT();
  const rightTabs = useSlot('rightTab');
  const headerActions = useSlot('headerActions');
  const { rightTab, setRightTab } = layout;
  return (
    <div className="flex h-full min-h-0 flex-col gap-2">
      <div role="tablist" className="flex items-center gap-1 border-b">
        {[
          ['transcript', t('layout.tabTranscript')],
          ['ask', t('layout.tabAsk')],
          ...rightTabs.map((entry) => [`slot:${entry.id}`, entry.label?.() ?? entry.id]),
        ].map(([name, label]) => (
          <button
            key={name}
            role="tab"
            type="button"
            aria-selected={rightTab === name}
            data-testid={`right-tab-${name}`}
            className={`-mb-px border-b-2 px-2 py-1 text-sm ${rightTab === name ? 'border-navy text-navy' : 'border-transparent text-muted-foreground'}`}
            onClick={() => setRightTab(name)}
          >
            {label}
          </button>
        ))}
        <span className="flex-1" />
        {layout.three && headerActions.map((entry) => <span key={entry.id}>{entry.render({ meetingId })}</span>)}
      </div>
      <div className={rightTab === 'transcript' ? 'flex min-h-0 flex-1 flex-col gap-2' : 'hidden'}>{transcript}</div>
      {layout.askOpened && (
        <div className={rightTab === 'ask' ? 'flex min-h-0 flex-1 flex-col' : 'hidden'}>
          <AskPane meetingId={meetingId} pending={pending} canPlay={canPlay} />
        </div>
      )}
      {rightTabs
        .filter((entry) => rightTab === `slot:${entry.id}`)
        .map((entry) => (
          <div key={entry.id} className="min-h-0 flex-1 overflow-y-auto">
            {entry.render({ meetingId })}
          </div>
        ))}
    </div>
  );
}

interface ColumnsProps extends RightColumnProps {
  summary: ReactNode;
  stats: ReactNode;
}

const TAB_LABELS: Record<PageTab, string> = { summary: 'layout.tabSummary', transcript: 'layout.tabTranscript', stats: 'layout.tabStats' };

export function MeetingColumns({ summary, stats, ...right }: ColumnsProps) {
  const t = useT();
  const leftBottom = useSlot('leftColumnBottom');
  const { layout, meetingId } = right;
  const rightColumn = <RightColumn {...right} />;
  if (!layout.three) {
    return (
      <div className="flex min-h-0 flex-1 flex-col p-4">
        <div role="tablist" className="mb-3 flex items-center gap-1 border-b">
          {(['summary', 'transcript', 'stats'] as const).map((name) => (
            <button
              key={name}
              role="tab"
              type="button"
              aria-selected={layout.tab === name}
              data-testid={`tab-${name}`}
              className={`-mb-px border-b-2 px-3 py-1.5 text-sm ${layout.tab === name ? 'border-navy text-navy' : 'border-transparent text-muted-foreground'}`}
              onClick={() => layout.setTab(name)}
            >
              {t(TAB_LABELS[name])}
            </button>
          ))}
          <span className="flex-1" />
          <button type="button" data-testid="layout-to-columns" className="flex items-center gap-1 text-xs text-muted-foreground hover:text-navy" onClick={layout.switchLayout}>
            <Columns3 className="h-3.5 w-3.5" />
            {t('layout.layoutToColumns')}
          </button>
        </div>
        <div className={layout.tab === 'summary' ? 'flex min-h-0 flex-1 flex-col' : 'hidden'}>{summary}</div>
        <div className={layout.tab === 'transcript' ? 'flex min-h-0 flex-1 flex-col' : 'hidden'}>{rightColumn}</div>
        {layout.tab === 'stats' && <div className="min-h-0 flex-1 overflow-y-auto">{stats}</div>}
      </div>
    );
  }
  return (
    <div className="flex min-h-0 flex-1">
      <section className="flex min-w-0 flex-1 flex-col p-4" aria-label={t('layout.tabSummary')}>
        {summary}
        <div className="mt-2 flex justify-end">
          <button type="button" data-testid="layout-to-tabs" className="flex items-center gap-1 text-xs text-muted-foreground hover:text-navy" title={t('layout.layoutToTabs')} onClick={layout.switchLayout}>
            <Rows3 className="h-3.5 w-3.5" />
            {t('v20.meeting.toTabs')}
          </button>
        </div>
      </section>
      <div
        role="separator"
        aria-orientation="vertical"
        aria-label={t('layout.resizeHint')}
        title={t('layout.resizeHint')}
        tabIndex={0}
        className="w-1.5 cursor-col-resize bg-border/60 hover:bg-navy/30"
        {...layout.separator}
      />
      <section className="flex min-h-0 flex-col p-4" style={{ width: layout.rightWidth }} aria-label={t('layout.tabTranscript')}>
        {rightColumn}
      </section>
      {layout.showStats ? (
        <aside className="flex flex-col gap-2 overflow-y-auto border-l p-4" style={{ width: layout.statsWidth }}>
          <button type="button" className="self-end text-muted-foreground" title={t('v19.stats.hide')} aria-label={t('v19.stats.hide')} onClick={() => layout.setStatsOpen(false)}>
            <PanelRightClose className="h-4 w-4" />
          </button>
          {stats}
          {leftBottom.map((entry) => (
            <div key={entry.id}>{entry.render({ meetingId })}</div>
          ))}
        </aside>
      ) : (
        <button type="button" data-testid="stats-show" className="border-l px-1 text-muted-foreground" title={t('v19.stats.show')} aria-label={t('v19.stats.show')} onClick={() => layout.setStatsOpen(true)}>
          <PanelRightOpen className="h-4 w-4" />
        </button>
      )}
    </div>
  );
}
