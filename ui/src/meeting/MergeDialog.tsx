// Merging meetings: from a meeting page the user picks the other meeting, from the library's
// selection bar the selected ones are merged; the dialog shows which one stays and which are
// appended (the back end's preview), and merges on confirmation.
import { Loader2, Merge } from 'lucide-react';
import { useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { labelColon, translateActiveMessage, useDateFormat, useLanguage, useT } from '../i18n';
import { navigate } from '../lib/router';
import { toast } from '../components/toast';
import { partsErrorText } from '../recording/partsErrors';
import { formatPartDuration, notifyMeetingPartsChanged } from './parts';
import { readShareState, type MeetingShareState } from '../cloud/meetingShare';
import { LOCAL_LEVEL } from '../cloud/share';
import { logFailure } from '../lib/failure';
import { Command, type MergePreviewItem } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

export type { MergePreviewItem };

interface MeetingChoice {
  id: string;
  title: string;
  createdAt: string;
}

/**
 * The meetings this one can be merged with. A merge appends the later meeting to the earlier one's
 * recording folder, so a pair whose earlier meeting has none (saved without a recording) is left
 * out. `preview` is the merge preview of this meeting followed by all the others: it is in merge
 * order, and this meeting precedes any other of the same time as in a preview of the pair. Without
 * a preview every meeting is offered and the pair's own preview decides.
 */
export function mergeChoices(
  meetingId: string,
  meetings: readonly MeetingChoice[],
  preview: readonly MergePreviewItem[] | null,
): { choices: MeetingChoice[]; leftOut: number } {
  const others = meetings.filter((meeting) => meeting.id !== meetingId);
  const position = new Map(preview?.map((item, index) => [item.id, index]));
  const own = position.get(meetingId);
  if (!preview || own === undefined) return { choices: others, leftOut: 0 };
  const choices = others.filter((meeting) => {
    const at = position.get(meeting.id);
    if (at === undefined) return true;
    return (own < at ? preview[own] : preview[at]).hasFolder !== false;
  });
  return { choices, leftOut: others.length - choices.length };
}

/** The project note: shown when every meeting has a project and they are not all the same one. */
export function mergeProjectNote(items: readonly MergePreviewItem[]): string | null {
  if (items.length < 2 || items.some((item) => !item.projectName)) return null;
  return new Set(items.map((item) => item.projectName)).size >= 2 ? items[0].projectName : null;
}

/**
 * The title of the second meeting when the merge would carry it from this computer into a meeting
 * shared online: the first meeting has an online copy beyond this computer, the second has none.
 * A sharing state that cannot be read gives no note.
 */
export function mergeShareNote(items: readonly MergePreviewItem[], first: MeetingShareState | null, second: MeetingShareState | null): string | null {
  if (items.length < 2 || !first || !second) return null;
  return first.onServer && first.level !== LOCAL_LEVEL && second.level === LOCAL_LEVEL ? items[1].title : null;
}

function useMergeShareNote(items: readonly MergePreviewItem[]): string | null {
  const [note, setNote] = useState<string | null>(null);
  const key = items.slice(0, 2).map((item) => item.id).join('|');
  useEffect(() => {
    setNote(null);
    if (items.length < 2) return;
    let live = true;
    const read = (meetingId: string) => invoke(Command.meeting_share_get, { meetingId }).then(readShareState, () => null);
    void Promise.all([read(items[0].id), read(items[1].id)]).then(([first, second]) => live && setNote(mergeShareNote(items, first, second)));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return note;
}

export function MergeDialog({
  meetingId,
  selection,
  open,
  onClose,
  onMerged,
}: {
  meetingId: string;
  /** The meetings chosen beforehand (the library's selection); no picker is shown then. */
  selection?: string[];
  open: boolean;
  onClose: () => void;
  onMerged?: () => void;
}) {
  const t = useT();
  const { lang } = useLanguage();
  const { dateTime } = useDateFormat();
  const [choices, setChoices] = useState<MeetingChoice[]>([]);
  const [leftOut, setLeftOut] = useState(0);
  const [other, setOther] = useState('');
  const [items, setItems] = useState<MergePreviewItem[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);

  const ids = selection ?? (other ? [meetingId, other] : []);
  const idsKey = ids.join('\n');

  useEffect(() => {
    if (!open || selection) return;
    setOther('');
    let live = true;
    const load = async () => {
      const list = await invoke(Command.api_get_meetings);
      const meetings = (Array.isArray(list) ? list : [])
        .filter((entry) => entry && typeof entry.id === 'string')
        .map((entry) => ({ id: String(entry.id), title: String(entry.title ?? entry.id), createdAt: String(entry.created_at ?? '') }));
      const others = meetings.filter((meeting) => meeting.id !== meetingId).map((meeting) => meeting.id);
      const preview =
        others.length > 0
          ? await invoke(Command.meeting_merge_preview, { meetingIds: [meetingId, ...others] }).catch(logFailure(Command.meeting_merge_preview, null))
          : null;
      return mergeChoices(meetingId, meetings, Array.isArray(preview) ? preview : null);
    };
    load()
      .then((found) => {
        if (!live) return;
        setChoices(found.choices);
        setLeftOut(found.leftOut);
      })
      .catch(() => {
        if (!live) return;
        setChoices([]);
        setLeftOut(0);
      });
    return () => {
      live = false;
    };
    // The selection is read at opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, meetingId]);

  useEffect(() => {
    setItems([]);
    setError(null);
    if (!open || ids.length < 2) return;
    let live = true;
    invoke(Command.meeting_merge_preview, { meetingIds: ids })
      .then((list) => {
        if (!live) return;
        const shown = Array.isArray(list) ? list : [];
        setItems(shown);
        // The earliest meeting cannot take the others: saved without a recording, or its folder
        // went away since. Say which before the merge would.
        if (shown[0]?.hasFolder === false) setError(partsErrorText(shown[0].hasRecording === false ? 'merge.noRecording' : 'merge.noFolder'));
      })
      .catch((failure) => live && setError(partsErrorText(failure)));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, idsKey]);

  const merge = async () => {
    setRunning(true);
    try {
      const result = await invoke(Command.meeting_merge, { meetingIds: ids });
      toast.success(translateActiveMessage('merge.done'), { description: translateActiveMessage('merge.doneHint') });
      notifyMeetingPartsChanged();
      window.dispatchEvent(new CustomEvent(WindowEvent.meetingsChanged));
      onClose();
      onMerged?.();
      navigate(`/meeting-details?id=${encodeURIComponent(result.primaryId)}`);
    } catch (failure) {
      toast.error(translateActiveMessage('merge.failed'), { description: partsErrorText(failure) });
    } finally {
      setRunning(false);
    }
  };

  const note = mergeProjectNote(items);
  const shareNote = useMergeShareNote(items);
  return (
    <Dialog open={open} onOpenChange={(next) => !next && !running && onClose()}>
      <DialogContent data-testid="merge-dialog">
        <DialogHeader>
          <DialogTitle>{t('merge.title')}</DialogTitle>
          <DialogDescription>{t('merge.explain')}</DialogDescription>
        </DialogHeader>
        {!selection && (
        <label className="flex flex-col gap-1 text-sm">
          {t('merge.secondary')}
          <select
            data-testid="merge-other"
            className="rounded-md border px-2 py-1"
            value={other}
            disabled={running}
            onChange={(event) => setOther(event.target.value)}
          >
            <option value="" disabled>
              {t('merge.choose')}
            </option>
            {choices.map((choice) => (
              <option key={choice.id} value={choice.id}>
                {choice.createdAt ? `${choice.title} · ${dateTime(choice.createdAt)}` : choice.title}
              </option>
            ))}
          </select>
        </label>
        )}
        {!selection && leftOut > 0 && (
          <p data-testid="merge-left-out" className="text-xs text-muted-foreground">
            {t('merge.leftOut')}
          </p>
        )}
        {error && <p className="text-sm text-red-600">{error}</p>}
        <ol className="flex flex-col gap-2 text-sm" data-testid="merge-preview">
          {items.map((item, index) => (
            <li key={`${item.id}-${index}`}>
              <div className="font-medium">{`${t(index === 0 ? 'merge.primary' : 'merge.secondary')}${labelColon(lang)}${item.title}`}</div>
              <div className="text-xs text-muted-foreground">
                {[dateTime(item.createdAt), formatPartDuration(item.durationSeconds), item.projectName, item.hasAudio ? null : t('merge.noAudio')]
                  .filter(Boolean)
                  .join(' · ')}
              </div>
            </li>
          ))}
        </ol>
        {note && <p className="text-xs text-amber-700">{t('merge.projectNote', { project: note })}</p>}
        {shareNote && (
          <p data-testid="merge-share-note" className="text-xs text-amber-700">
            {t('v1811.share.mergeNote', { title: shareNote })}
          </p>
        )}
        <p className="text-xs text-muted-foreground">{t('merge.undoNote')}</p>
        <DialogFooter>
          <Button variant="outline" disabled={running} onClick={onClose}>
            {t('x151.cancel')}
          </Button>
          <Button data-testid="merge-confirm" disabled={running || items.length < 2 || error !== null} onClick={() => void merge()}>
            {running && <Loader2 className="h-4 w-4 animate-spin" />}
            {t(running ? 'merge.running' : 'merge.confirm')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

/** The meeting page's entry to the merge dialog. */
export function MergeButton({ meetingId }: { meetingId: string }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  return (
    <>
      <button
        type="button"
        data-testid="meeting-merge"
        className="flex items-center gap-1 rounded-md border px-2 py-1 text-xs hover:bg-accent"
        title={t('merge.buttonHint')}
        onClick={() => setOpen(true)}
      >
        <Merge className="h-3.5 w-3.5" />
        {t('merge.button')}
      </button>
      <MergeDialog meetingId={meetingId} open={open} onClose={() => setOpen(false)} />
    </>
  );
}
