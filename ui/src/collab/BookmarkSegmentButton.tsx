// The bookmark button on each transcript line: marks the line's start as a highlight with the
// line's first 80 characters, and tells the bookmarks panel to read its list again.
import { Bookmark } from 'lucide-react';
import { useState } from 'react';
import { invoke } from '../bridge';
import { useT } from '../i18n';
import type { SlotContext } from '../lib/slots';
import { Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';


/** The bookmark a line makes. */
export function segmentBookmark(meetingId: string, segment: NonNullable<SlotContext['segment']>) {
  return { meetingId, startMs: Math.round(segment.startSeconds * 1000), kind: 'highlight', label: [...segment.text].slice(0, 80).join('') };
}

export function BookmarkSegmentButton({ meetingId, segment }: SlotContext) {
  const t = useT();
  const [added, setAdded] = useState(false);
  if (!segment) return null;
  const add = async () => {
    try {
      await invoke(Command.bookmark_add, { bookmark: segmentBookmark(meetingId, segment) });
      setAdded(true);
      window.dispatchEvent(new CustomEvent(WindowEvent.bookmarkAdded, { detail: { meetingId } }));
    } catch (error) {
      console.warn('Could not add the bookmark', error);
    }
  };
  return (
    <button
      type="button"
      data-testid="segment-bookmark"
      data-added={added ? 'true' : 'false'}
      title={t('collabLocal.bookmark.segment')}
      aria-label={t('collabLocal.bookmark.segment')}
      className="rounded p-0.5 text-muted-foreground hover:bg-accent hover:text-foreground"
      onClick={(event) => {
        event.stopPropagation();
        void add();
      }}
    >
      <Bookmark className="h-3.5 w-3.5" fill={added ? 'currentColor' : 'none'} />
    </button>
  );
}
