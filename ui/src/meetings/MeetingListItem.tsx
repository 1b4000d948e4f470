// One meeting as a compact row: title, start, length, project, work state and sharing state.
import type { DragEvent, KeyboardEvent, ReactNode } from 'react';
import { ShareLevelBadge } from '../cloud/ShareLevelBadge';
import { useDateFormat, useT } from '../i18n';
import { cn } from '../lib/utils';
import { durationLabel, type MeetingRow } from './rows';

const STATUS_TONE: Record<string, string> = {
  processing: 'text-navy',
  failed: 'text-brand-text',
  attention: 'text-amber-600',
  done: 'text-gray-500',
};

export function MeetingListItem(props: {
  meeting: MeetingRow;
  active?: boolean;
  withDate?: boolean;
  onOpen: () => void;
  leading?: ReactNode;
  menu?: ReactNode;
  extra?: ReactNode;
  onDragStart?: (event: DragEvent<HTMLDivElement>) => void;
}) {
  const t = useT();
  const { date, dateTime, time } = useDateFormat();
  const { meeting } = props;
  const when = meeting.startedAt ? (props.withDate ? dateTime(meeting.startedAt) : time(meeting.startedAt)) : '';
  const facts = [when, durationLabel(meeting.durationSec, t), meeting.project].filter(Boolean).join(' · ');
  const onKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      props.onOpen();
    }
  };
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="meeting-row"
      data-meeting-id={meeting.id}
      aria-current={props.active ? 'page' : undefined}
      draggable={Boolean(props.onDragStart)}
      onDragStart={props.onDragStart}
      onClick={props.onOpen}
      onKeyDown={onKey}
      title={meeting.startedAt ? date(meeting.startedAt) : undefined}
      className={cn(
        'group relative flex cursor-pointer items-start gap-2 rounded-lg px-3 py-2 text-left outline-none transition-colors focus-visible:ring-1 focus-visible:ring-ring',
        meeting.share > 1 ? 'border-l-4 border-online' : 'border-l-4 border-offline/40',
        meeting.online && 'ring-1 ring-inset ring-online',
        props.active ? 'bg-navy-soft' : meeting.online ? 'bg-online-soft' : 'hover:bg-gray-50',
      )}
    >
      {props.leading}
      <div className="min-w-0 flex-1">
        <div className="flex min-w-0 items-center gap-2">
          <p className="min-w-0 flex-1 truncate text-sm font-medium text-foreground" title={meeting.title}>
            <bdi>{meeting.title}</bdi>
          </p>
          <ShareLevelBadge compact level={meeting.share} pending={meeting.sharePending} issue={meeting.shareIssue} className="shrink-0" />
        </div>
        <p data-testid="meeting-row-facts" className="truncate text-xs text-muted-foreground">
          {facts}
          {meeting.online && ` · ${t('v1810.meeting.onlineSummary')}`}
          {meeting.status && meeting.status !== 'done' && (
            <span className={STATUS_TONE[meeting.status]}>
              {' · '}
              {meeting.statusLabel}
            </span>
          )}
        </p>
        {props.extra}
      </div>
      {props.menu && (
        <div
          className="opacity-0 transition-opacity focus-within:opacity-100 group-hover:opacity-100 group-focus:opacity-100 has-[[data-state=open]]:opacity-100"
          onClick={(e) => e.stopPropagation()}
          onKeyDown={(e) => e.stopPropagation()}
        >
          {props.menu}
        </div>
      )}
    </div>
  );
}
