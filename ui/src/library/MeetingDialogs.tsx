// The row menu's dialogs: renaming a meeting and moving it to the trash.
import { useEffect, useState, type FormEvent } from 'react';
import { invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { QuestionDialog } from '../components/ui/question';
import { openTrash } from '../cleanup/cleanup';
import { shareDeleteNote } from '../cloud/share';
import { useT } from '../i18n';
import { errorText, toast } from '../components/toast';
import type { MeetingRow } from '../meetings/rows';
import { Command } from '../bridge/names';

export function RenameDialog({ meeting, onClose, onSaved }: { meeting: MeetingRow | null; onClose: () => void; onSaved: (id: string, title: string) => void }) {
  const t = useT();
  const [title, setTitle] = useState('');
  useEffect(() => setTitle(meeting?.title ?? ''), [meeting]);
  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (!meeting) return;
    const trimmed = title.trim();
    if (!trimmed) {
      toast.error(t('up.Sidebar.x2'));
      return;
    }
    try {
      await invoke(Command.api_save_meeting_title, { meetingId: meeting.id, title: trimmed });
      onSaved(meeting.id, trimmed);
      toast.success(t('up.Sidebar.x3'));
    } catch (error) {
      toast.error(t('up.Sidebar.x4'), { description: errorText(error) });
    }
  };
  return (
    <Dialog open={meeting !== null} onOpenChange={(open) => !open && onClose()}>
      {/* The heading and the labelled field say it all: no description. */}
      <DialogContent aria-describedby={undefined}>
        <form onSubmit={save} className="space-y-4">
          <DialogHeader>
            <DialogTitle>{t('sidebar.editTitle')}</DialogTitle>
          </DialogHeader>
          <label className="block space-y-1 text-sm">
            <span>{t('up.Sidebar.x7')}</span>
            <input
              autoFocus
              dir="auto"
              value={title}
              placeholder={t('sidebar.titlePlaceholder')}
              onChange={(e) => setTitle(e.target.value)}
              className="h-9 w-full rounded-md border border-input px-3"
            />
          </label>
          <DialogFooter>
            <Button type="button" variant="outline" onClick={onClose}>
              {t('x151.cancel')}
            </Button>
            <Button type="submit">{t('x151.save')}</Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}

export function DeleteDialog({ meeting, onClose, onDeleted }: { meeting: MeetingRow | null; onClose: () => void; onDeleted: (id: string) => void }) {
  const t = useT();
  // A meeting that is, or may be, online keeps that copy when it is deleted here.
  const shareNote = meeting ? shareDeleteNote(meeting.share, meeting.shareIssue) : null;
  const remove = async () => {
    if (!meeting) return;
    try {
      await invoke(Command.api_delete_meeting, { meetingId: meeting.id });
      onDeleted(meeting.id);
      toast.success(t('trash.moved'), {
        description: t('trash.movedHint'),
        action: { label: t('trash.openTrash'), onClick: openTrash },
      });
    } catch (error) {
      toast.error(t('up.Sidebar.x1'), { description: errorText(error) });
    }
  };
  return (
    <QuestionDialog
      testId="meeting-delete"
      question={
        meeting && {
          title: t('up.confirmationmodal.x1'),
          text: t('trash.confirmDelete'),
          note: shareNote ? t(shareNote) : undefined,
          yes: t('x151.delete'),
          no: t('x151.cancel'),
          danger: true,
        }
      }
      onAnswer={(yes) => (yes ? void remove() : onClose())}
    />
  );
}
