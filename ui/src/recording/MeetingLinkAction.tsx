// The button of a notice that opens a meeting's page. It shows only while another page is open:
// on the meeting's own page it would lead where the user already is, and it comes back when the
// user moves on while the notice is still up.
import { toast } from '../components/toast';
import { navigate, useLocation } from '../lib/router';

export function MeetingLinkAction({ meetingId, label, toastId }: { meetingId: string; label: string; toastId: string }) {
  const { pathname, search } = useLocation();
  if (pathname.startsWith('/meeting-details') && search.get('id') === meetingId) return null;
  const open = () => {
    toast.dismiss(toastId);
    navigate(`/meeting-details?id=${encodeURIComponent(meetingId)}`);
  };
  return (
    <button type="button" data-button data-action onClick={open}>
      {label}
    </button>
  );
}
