// The sharing badge of one meeting's page: read once, then kept up to date by "meeting-share-changed".
import { useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { useBridgeEvent } from '../lib/useBridgeEvent';
import type { ShareView } from './share';
import { ShareLevelBadge } from './ShareLevelBadge';

function readView(value: unknown): ShareView | null {
  if (!value || typeof value !== 'object') return null;
  const { level, pending, issue, onServer } = value as Record<string, unknown>;
  if (typeof level !== 'number') return null;
  return { level, pending: pending === true, issue: typeof issue === 'string' ? issue : null, onServer: onServer === true };
}

export function MeetingShareBadge({ meetingId }: { meetingId: string }) {
  const [view, setView] = useState<ShareView | null>(null);
  useEffect(() => {
    let live = true;
    setView(null);
    invoke('meeting_share_get', { meetingId })
      .then((state) => live && setView(readView(state)))
      .catch((error) => console.warn('Could not read the sharing of the meeting', error));
    return () => {
      live = false;
    };
  }, [meetingId]);
  useBridgeEvent<{ meetingId?: unknown }>('meeting-share-changed', (payload) => {
    if (payload?.meetingId !== meetingId) return;
    const next = readView(payload);
    // The event does not say whether the meeting is online; that stays as last read.
    if (next) setView((old) => ({ ...next, onServer: old?.onServer ?? false }));
  });
  return view ? <ShareLevelBadge level={view.level} pending={view.pending} issue={view.issue} /> : null;
}
