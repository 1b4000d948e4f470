// The dialog that offers recordings whose meeting was never saved: it checks by itself when the
// page is shown (and when the recording state changes), opens at most once per session of the
// web view, and saves, continues or deletes the chosen copy.
import { AlertTriangle, CheckCircle2, Loader2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { askBeforeGoingOn } from '../config/misc';
import { useDateFormat, useT } from '../i18n';
import { navigate } from '../lib/router';
import { readLocal, readSession, writeSession } from '../lib/storage';
import { errorText, toast } from '../components/toast';
import { useSidebar } from '../meetings/SidebarProvider';
import { clockOf } from './liveTranscript';
import { checkForRecoverableMeetings, recoverableLines, recoverMeeting } from './recovery';
import { recoveredText, transcribeRecoveredAudio, transcriptionStart } from './recoveredTranscription';
import { recoveryStore, type RecoveryMeeting, type RecoveryStore, type RecoveryTranscript } from './recoveryStore';
import { partsErrorText } from './partsErrors';
import { AUTO_START_KEY, RESUME_TARGET_KEY } from './startRequest';
import { Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

export const RECOVERY_SHOWN_KEY = 'recovery_dialog_shown';
// How soon the start-up check asks again when the program did not answer whether it records.
const UNANSWERED_RETRY_MS = 2_000;
const PREVIEW_LINES = 10;
const OPEN_MEETING_AFTER_MS = 2_000;

type Busy = 'recover' | 'resume' | 'delete' | null;

export interface RecoveryDialogProps {
  /** True while a recording runs or its stop is being processed or saved: no check then. */
  blocked?: boolean;
  store?: RecoveryStore;
}

export function RecoveryDialog({ blocked = false, store = recoveryStore }: RecoveryDialogProps = {}) {
  const t = useT();
  const { dateTime, time } = useDateFormat();
  const { refetchMeetings } = useSidebar();
  const [open, setOpen] = useState(false);
  const [meetings, setMeetings] = useState<RecoveryMeeting[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [lines, setLines] = useState<RecoveryTranscript[] | null>(null);
  const [busy, setBusy] = useState<Busy>(null);

  useEffect(() => {
    if (blocked) return;
    let live = true;
    let again: ReturnType<typeof setTimeout> | null = null;
    // A copy changed in the last moments is looked at again once it can be offered.
    // Unanswered, the flag is unknown: the program this page can't reach may still be recording,
    // and a copy offered now could not be recovered while using up the one showing of this
    // session. The check is made again once the program answers. True when the check may go on.
    const notRecording = async () => {
      const recording = await invoke(Command.is_recording).then(
        (value) => value === true,
        () => null,
      );
      if (live && recording === null) again = setTimeout(() => void check(), UNANSWERED_RETRY_MS);
      return live && recording === false;
    };
    const check = async () => {
      if (!(await notRecording())) return;
      const found = await checkForRecoverableMeetings(store, Date.now, (readyInMs) => {
        if (live) again = setTimeout(() => void check(), readyInMs);
      });
      if (!live) return;
      // A start (this page's own, which blocks the check only once it is under way, or the
      // tray's) may have landed while the copies were looked at: they are offered once it ends.
      if (found.length > 0 && !(await notRecording())) return;
      setMeetings(found);
      if (found.length > 0 && readSession(RECOVERY_SHOWN_KEY) !== 'true') {
        setSelected(found[0].meetingId);
        setOpen(true);
        writeSession(RECOVERY_SHOWN_KEY, 'true');
      }
    };
    void check();
    return () => {
      live = false;
      if (again) clearTimeout(again);
    };
  }, [blocked, store]);

  useEffect(() => {
    if (!selected) {
      setLines(null);
      return;
    }
    let live = true;
    setLines(null);
    // The lines of the copy and of its folder, as Recover saves them.
    void (async () => {
      const meeting = await store.getMeetingMetadata(selected);
      const found = meeting ? await recoverableLines(store, meeting) : null;
      if (live) setLines(found && 'lines' in found ? found.lines : []);
    })();
    return () => {
      live = false;
    };
  }, [selected, store]);

  const remove = (meetingId: string) => {
    const rest = meetings.filter((m) => m.meetingId !== meetingId);
    setMeetings(rest);
    setSelected(rest[0]?.meetingId ?? null);
  };

  const close = () => {
    setOpen(false);
    if (meetings.length === 0) writeSession(RECOVERY_SHOWN_KEY, null);
  };

  const chosen = meetings.find((m) => m.meetingId === selected) ?? null;

  const onDelete = async () => {
    if (!chosen || busy) return;
    if (!(await askBeforeGoingOn(t('v187.recover.confirmDelete')))) return;
    setBusy('delete');
    try {
      // A recording's folder keeps its audio, and is not offered again.
      const folder = (await store.getMeetingMetadata(chosen.meetingId))?.folderPath;
      if (folder) await invoke(Command.recording_folder_let_go, { meetingFolder: folder });
      await store.deleteMeeting(chosen.meetingId);
      remove(chosen.meetingId);
    } catch (error) {
      console.error('Could not delete the recovery copy:', error);
      toast.error(t('v187.recover.deleteFailed'), { description: errorText(error) });
    } finally {
      setBusy(null);
    }
  };

  const onRecover = async (resume: boolean) => {
    if (!chosen || busy) return;
    setBusy(resume ? 'resume' : 'recover');
    let result;
    try {
      result = await recoverMeeting(chosen.meetingId, {
        store,
        onSummaryLanguageFailed: () =>
          toast.warning(t('up.useTranscriptRecovery.x1'), { description: t('up.useTranscriptRecovery.x2') }),
      });
    } catch (error) {
      // The back end's reason (the library in use by another program, a full disk), in the
      // interface language, under the dialog's own sentence.
      console.error('Recovery failed:', error);
      toast.error(t('v187.recover.failed'), { description: errorText(error) });
      setBusy(null);
      return;
    }
    remove(chosen.meetingId);
    setBusy(null);
    setOpen(false);
    const page = `/meeting-details?id=${encodeURIComponent(result.meetingId)}`;
    try {
      if (resume) {
        await refetchMeetings();
        try {
          const target = await invoke(Command.recording_resume_prepare, { meetingId: result.meetingId, origin: 'crash_resume' });
          writeSession(RESUME_TARGET_KEY, JSON.stringify(target));
          writeSession(AUTO_START_KEY, 'true');
          window.dispatchEvent(new Event(WindowEvent.autoStartRecording));
        } catch (error) {
          toast.error(t('resume.failed'), { description: partsErrorText(error) });
        }
        return;
      }
      const view = { label: t('up.appPage.x3'), onClick: () => navigate(page) };
      const id = `recovered-${result.meetingId}`;
      const folder = result.folder;
      const from = transcriptionStart(result);
      if (result.alreadyInLibrary) {
        toast.success(t('up.appPage.x1'), { id, action: view, duration: 10_000 });
      } else if (from === null || !folder) {
        toast.success(t('up.appPage.x1'), { id, description: recoveredText(t, result), action: view, duration: 10_000 });
      } else {
        // Speech the lines do not cover (all of it, or what came after the last line) is
        // transcribed now, and the toast follows it.
        toast.message(t('up.appPage.x1'), { id, description: recoveredText(t, result, { kind: 'running' }), action: view, duration: Infinity });
        // The meeting language the recording was made for, as the settings keep it.
        void transcribeRecoveredAudio(result.meetingId, folder, readLocal('primaryLanguage') || 'auto', from).then(
          (outcome) => {
            const description = recoveredText(t, result, outcome);
            // Audio after the last line that held no further speech is no failure.
            if (outcome.kind === 'done' && (outcome.lines > 0 || from > 0)) toast.success(t('up.appPage.x1'), { id, description, action: view, duration: 10_000 });
            else toast.warning(t('up.appPage.x1'), { id, description, action: view, duration: 20_000 });
          },
          (error) => toast.warning(t('up.appPage.x1'), { id, description: recoveredText(t, result, { kind: 'failed', error: errorText(error) }), duration: 20_000 }),
        );
      }
      await refetchMeetings();
      setTimeout(() => navigate(page), OPEN_MEETING_AFTER_MS);
    } catch (error) {
      toast.error(t('up.appPage.x2'), { description: errorText(error) || t('recovered.unknownError') });
    }
  };

  const lineTime = (line: RecoveryTranscript) => {
    if (typeof line.timestamp === 'string' && line.timestamp && !Number.isNaN(new Date(line.timestamp).getTime())) return time(line.timestamp);
    return clockOf(line.audio_start_time);
  };

  const audioMark = (meeting: RecoveryMeeting) =>
    meeting.folderPath ? (
      <span title={t('up.TranscriptRecovery.x2')} className="inline-flex items-center gap-1 text-xs text-green-700" data-testid="recovery-audio">
        <CheckCircle2 className="h-3 w-3" />
        {t('up.TranscriptRecovery.x2')}
      </span>
    ) : (
      <span className="inline-flex items-center gap-1 text-xs text-muted-foreground" data-testid="recovery-no-audio">
        <AlertTriangle className="h-3 w-3" />
        {t('up.TranscriptRecovery.x5')}
      </span>
    );

  const shown = lines ? lines.slice(0, PREVIEW_LINES) : [];
  const disabled = busy !== null;

  return (
    <Dialog open={open} onOpenChange={(next) => (next ? setOpen(true) : close())}>
      <DialogContent className="max-w-3xl" data-testid="recovery-dialog" aria-busy={disabled}>
        <DialogHeader>
          <DialogTitle>{t('up.TranscriptRecovery.x4')}</DialogTitle>
          <DialogDescription>{t('v187.recover.intro', { count: meetings.length })}</DialogDescription>
        </DialogHeader>
        <div className="grid min-h-[16rem] grid-cols-[2fr_3fr] gap-4">
          <div className="min-w-0">
            <h3 className="mb-2 text-sm font-semibold">{t('up.TranscriptRecovery.x1')}</h3>
            <ul className="max-h-80 space-y-1 overflow-y-auto">
              {meetings.map((meeting) => (
                <li key={meeting.meetingId}>
                  <button
                    type="button"
                    data-testid="recovery-meeting"
                    aria-pressed={meeting.meetingId === selected}
                    onClick={() => setSelected(meeting.meetingId)}
                    className={`w-full rounded-md border px-3 py-2 text-left text-sm ${meeting.meetingId === selected ? 'border-navy bg-navy-soft' : 'hover:bg-muted'}`}
                  >
                    <div className="truncate font-medium">{meeting.title}</div>
                    <div className="text-xs text-muted-foreground">{dateTime(meeting.lastUpdated)}</div>
                    <div className="flex items-center justify-between gap-2 text-xs">
                      <span>{t('v187.recover.sentences', { count: meeting.transcriptCount })}</span>
                      {audioMark(meeting)}
                    </div>
                  </button>
                </li>
              ))}
            </ul>
          </div>
          <div className="min-w-0" data-testid="recovery-preview">
            <h3 className="mb-2 text-sm font-semibold">{t('up.TranscriptRecovery.x6')}</h3>
            {!chosen ? (
              <p className="text-sm text-muted-foreground">{t('up.TranscriptRecovery.x8')}</p>
            ) : (
              <div className="space-y-2 text-sm">
                <div className="font-medium">{chosen.title}</div>
                <div className="text-xs text-muted-foreground">{t('v187.recover.started', { time: dateTime(chosen.startTime) })}</div>
                <div className="flex items-center gap-3 text-xs">
                  <span>{t('v187.recover.sentences', { count: chosen.transcriptCount })}</span>
                  {audioMark(chosen)}
                </div>
                {lines === null ? (
                  <p className="flex items-center gap-2 text-muted-foreground">
                    <Loader2 className="h-4 w-4 animate-spin" />
                    {t('up.TranscriptRecovery.x3')}
                  </p>
                ) : lines.length === 0 ? (
                  <p className="text-muted-foreground">{t('up.TranscriptRecovery.x7')}</p>
                ) : (
                  <>
                    <p className="text-xs text-muted-foreground">{t('v187.recover.showing', { shown: shown.length, count: lines.length })}</p>
                    <ul className="max-h-56 space-y-1 overflow-y-auto rounded-md bg-muted/50 p-2">
                      {shown.map((line, index) => (
                        <li key={line.id ?? index} data-testid="recovery-line">
                          <span className="mr-2 font-mono text-xs text-muted-foreground">[{lineTime(line)}]</span>
                          {line.text}
                        </li>
                      ))}
                    </ul>
                    {lines.length > PREVIEW_LINES && (
                      <p className="text-xs text-muted-foreground">{t('v187.recover.more', { count: lines.length - PREVIEW_LINES })}</p>
                    )}
                  </>
                )}
              </div>
            )}
          </div>
        </div>
        <p className="text-xs text-muted-foreground">{t('resume.recoverHint')}</p>
        <DialogFooter className="gap-2">
          <Button variant="outline" disabled={disabled} onClick={close} data-testid="recovery-cancel">
            {t('x151.cancel')}
          </Button>
          <Button variant="outline" disabled={disabled || !chosen} onClick={() => void onDelete()} data-testid="recovery-delete">
            {busy === 'delete' && <Loader2 className="h-4 w-4 animate-spin" />}
            {busy === 'delete' ? t('v187.recover.deleting') : t('x151.delete')}
          </Button>
          <Button disabled={disabled || !chosen} onClick={() => void onRecover(false)} data-testid="recovery-recover">
            {busy === 'recover' && <Loader2 className="h-4 w-4 animate-spin" />}
            {busy === 'recover' ? t('v187.recover.recovering') : t('x151.recover')}
          </Button>
          <Button
            variant="outline"
            title={t('resume.recoverAndResumeHint')}
            disabled={disabled || !chosen}
            onClick={() => void onRecover(true)}
            data-testid="recovery-resume"
          >
            {busy === 'resume' && <Loader2 className="h-4 w-4 animate-spin" />}
            {busy === 'resume' ? t('v187.recover.recovering') : t('resume.recoverAndResume')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
