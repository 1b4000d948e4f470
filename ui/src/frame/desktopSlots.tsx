// The frame's own entries in the meeting page's slots, registered once when the main window's
// pages load.
import { BookmarkSegmentButton } from '../collab/BookmarkSegmentButton';
import { ShareMenu } from '../cloud/ShareMenu';
import { registerSlot } from '../lib/slots';
import { useSidebar } from '../meetings/SidebarProvider';

function MeetingShareEntry({ meetingId }: { meetingId: string }) {
  const { meetings, currentMeeting } = useSidebar();
  const title = meetings.find((meeting) => meeting.id === meetingId)?.title ?? (currentMeeting.id === meetingId ? currentMeeting.title : '');
  return <ShareMenu meetingId={meetingId} title={title} />;
}

let registered = false;

export function registerDesktopSlots(): void {
  if (registered) return;
  registered = true;
  registerSlot('headerActions', { id: 'desktop.share', order: 10, render: ({ meetingId }) => <MeetingShareEntry meetingId={meetingId} /> });
  registerSlot('segmentActions', { id: 'collabLocal.bookmark', order: 50, render: (context) => <BookmarkSegmentButton {...context} /> });
}
