// The small label that tells a meeting's sharing level and whether that setting is in force yet.
import { Link2, Monitor, User, UserCheck, Users, type LucideIcon } from 'lucide-react';
import { useT } from '../i18n';
import { cn } from '../lib/utils';
import { useNetMode } from './netMode';
import { LOCAL_LEVEL, normaliseShareLevel, shareSettingStatus, shareStatusExplanation, useShareSyncOpen, type ShareSettingStatus } from './share';

export const LEVEL_ICONS: Record<number, LucideIcon> = { 1: Monitor, 2: User, 3: Users, 4: UserCheck, 5: Link2 };

const STATUS_TEXTS: Record<Exclude<ShareSettingStatus, 'set'>, { long: string; short?: string }> = {
  waiting: { long: 'v1811.share.waiting' },
  removing: { long: 'v1811.share.removing', short: 'v1811.share.removingShort' },
  maybeCopy: { long: 'v1811.share.maybeCopy', short: 'v1811.share.maybeCopyShort' },
};

export interface ShareLevelBadgeProps {
  level: number;
  pending?: boolean;
  issue?: string | null;
  /** The short form for lists. */
  compact?: boolean;
  /** Shows the level alone, as a setting that is in force (for a choice not stored yet). */
  still?: boolean;
  className?: string;
}

export function ShareLevelBadge({ level: rawLevel, pending = false, issue = null, compact = false, still = false, className }: ShareLevelBadgeProps) {
  const t = useT();
  const available = useShareSyncOpen();
  const online = useNetMode();
  const level = normaliseShareLevel(rawLevel);
  const status: ShareSettingStatus = still ? 'set' : shareSettingStatus(level, pending, issue);
  const explanation = still ? null : shareStatusExplanation({ level, pending, issue }, available, online);
  const detail = explanation ? t(explanation) : null;
  const name = t(`v1811.share.l${level}`);
  const texts = status === 'set' ? null : STATUS_TEXTS[status];
  const long = texts ? t(texts.long, { level: name }) : name;
  const shown = status === 'set' ? name : compact ? (texts?.short ? t(texts.short) : name) : long;
  const Icon = LEVEL_ICONS[level];
  const set = status === 'set';
  return (
    <span
      data-testid="share-badge"
      data-level={level}
      data-status={status}
      title={detail ? `${long} - ${detail}` : long}
      className={cn(
        'inline-flex max-w-full items-center gap-1 whitespace-nowrap rounded-full px-2 py-0.5 text-[11px] font-medium leading-4',
        level === LOCAL_LEVEL
          ? cn('text-offline-ink', set ? 'bg-offline-soft' : 'bg-white')
          : cn('bg-white text-online-ink', set && 'bg-online-soft'),
        level === 5 ? 'border-2 border-warm' : level === LOCAL_LEVEL ? 'border-[1.5px] border-offline-line' : cn('border-[1.5px]', set ? 'border-online-line' : 'border-online'),
        !set && 'border-dashed',
        className,
      )}
    >
      <Icon aria-hidden className="h-3 w-3 shrink-0" />
      <span className="truncate">{shown}</span>
      {compact && detail && <span className="sr-only">{` - ${detail}`}</span>}
    </span>
  );
}
