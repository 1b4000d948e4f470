// The meeting page's pieces for meetings recorded in parts: the button that continues a meeting
// with a new recording, the strip that lists the parts and the summaries the meeting had before it
// grew, the separators above the first line of each later part, and the reading of the back end's
// refusals as interface texts.
import { ChevronDown, ChevronRight, History, Mic, Undo2 } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { translateActiveMessage, useDateFormat, useT } from '../i18n';
import { navigate } from '../lib/router';
import { writeSession } from '../lib/storage';
import { toast } from '../components/toast';
import { askBeforeGoingOn } from '../config/misc';
import { lostWorkText, partsErrorText } from '../recording/partsErrors';
import { useOptionalRecordingState } from '../recording/RecordingState';
import { AUTO_START_KEY, RESUME_TARGET_KEY } from '../recording/startRequest';

import { Command, type MergeInfo, type PriorSummary, type ResumeCheck } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';
import { logFailure } from '../lib/failure';

export { partsErrorText };

export interface RecordingPart {
  partIndex: number;
  offsetSeconds: number;
  durationSeconds: number;
  startedAt: string;
  origin: string;
}

export function notifyMeetingPartsChanged(): void {
  window.dispatchEvent(new Event(WindowEvent.meetingPartsChanged));
}

/** 65 → 1:05, 3725 → 1:02:05; below 0 → 0:00. */
export function formatPartDuration(seconds: number): string {
  const t = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const s = String(t % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

/** The local hours and minutes of a time text; empty when it reads as no time. */
export function formatPartClock(time: string): string {
  if (!time) return '';
  const date = new Date(time);
  if (Number.isNaN(date.getTime())) return '';
  return `${String(date.getHours()).padStart(2, '0')}:${String(date.getMinutes()).padStart(2, '0')}`;
}

/** The line that opens each later part, with the label of its separator. */
export function partSeparators(parts: RecordingPart[], lines: { id: string; start: number }[]): Map<string, string> {
  const separators = new Map<string, string>();
  const later = parts.filter((part) => part.partIndex >= 2).sort((a, b) => a.offsetSeconds - b.offsetSeconds);
  if (!later.length || !lines.length) return separators;
  const sorted = [...lines].sort((a, b) => a.start - b.start);
  for (const part of later) {
    const end = part.offsetSeconds + part.durationSeconds + 0.05;
    const first = sorted.find((line) => line.start >= part.offsetSeconds - 0.05 && (part.durationSeconds <= 0 || line.start < end));
    if (!first || separators.has(first.id)) continue;
    const clock = formatPartClock(part.startedAt);
    const time = clock || formatPartDuration(part.offsetSeconds);
    separators.set(first.id, translateActiveMessage(part.origin === 'merge' ? 'parts.separatorMerge' : 'parts.separatorResume', { time }));
  }
  return separators;
}

/** The text of a prior summary: its Markdown when the stored JSON holds some, else the JSON itself. */
export function priorSummaryText(summaryJson: string): string {
  let value: unknown;
  try {
    value = JSON.parse(summaryJson);
  } catch {
    return summaryJson;
  }
  if (typeof value === 'string') return value;
  if (value && typeof value === 'object') {
    const { markdown, md } = value as { markdown?: unknown; md?: unknown };
    if (typeof markdown === 'string') return markdown;
    if (typeof md === 'string') return md;
  }
  return JSON.stringify(value, null, 2);
}

/** Calls `load` now, when the meeting or the recording state changes and on "meeting-parts-changed". */
function useReloading(load: () => () => void, meetingId: string | null, isRecording: boolean) {
  useEffect(() => {
    let cancel = load();
    const again = () => {
      cancel();
      cancel = load();
    };
    window.addEventListener(WindowEvent.meetingPartsChanged, again);
    return () => {
      cancel();
      window.removeEventListener(WindowEvent.meetingPartsChanged, again);
    };
  }, [load, meetingId, isRecording]);
}

/** The recording parts of a meeting, loaded again whenever they may have changed. */
export function useRecordingParts(meetingId: string | null): RecordingPart[] {
  const [parts, setParts] = useState<RecordingPart[]>([]);
  const isRecording = useOptionalRecordingState()?.isRecording ?? false;
  const load = useCallback(() => {
    let live = true;
    if (!meetingId) {
      setParts([]);
      return () => {};
    }
    invoke(Command.recording_parts_list, { meetingId })
      .catch(logFailure(Command.recording_parts_list, null))
      .then((list) => live && setParts(Array.isArray(list) ? list : []));
    return () => {
      live = false;
    };
  }, [meetingId]);
  useReloading(load, meetingId, isRecording);
  return parts;
}

/** Continues the meeting: prepares the next part and leaves the start to the home page. */
export async function prepareResume(meetingId: string, origin = 'resume'): Promise<unknown> {
  const target = await invoke(Command.recording_resume_prepare, { meetingId, origin });
  writeSession(RESUME_TARGET_KEY, JSON.stringify(target));
  writeSession(AUTO_START_KEY, 'true');
  return target;
}

const RESUME_RECHECK_MS = 3000;

export function ResumeRecordingButton({ meetingId }: { meetingId: string }) {
  const t = useT();
  const isRecording = useOptionalRecordingState()?.isRecording ?? false;
  const [check, setCheck] = useState<ResumeCheck | null>(null);
  const [busy, setBusy] = useState(false);
  // A refusal or a failed check is asked again every few seconds: a meeting just stopped may still
  // be finishing its files, and a busy library may refuse one read, and neither should leave the
  // button off until the page is opened again.
  const load = useCallback(() => {
    let live = true;
    let again: ReturnType<typeof setTimeout> | undefined;
    const ask = () => {
      invoke(Command.recording_resume_check, { meetingId })
        .then((result) => {
          if (!live) return;
          setCheck(result);
          if (!result.ok) again = setTimeout(ask, RESUME_RECHECK_MS);
        })
        .catch(() => {
          if (!live) return;
          setCheck(null);
          again = setTimeout(ask, RESUME_RECHECK_MS);
        });
    };
    ask();
    return () => {
      live = false;
      clearTimeout(again);
    };
  }, [meetingId]);
  useReloading(load, meetingId, isRecording);

  const reason = isRecording ? 'recording' : check && !check.ok ? check.reason : null;
  const hint = reason
    ? t(`resume.reason.${reason}`)
    : t('resume.buttonHint', { length: formatPartDuration(check?.durationSeconds ?? 0) });
  const click = async () => {
    setBusy(true);
    try {
      await prepareResume(meetingId);
      navigate('/');
    } catch (error) {
      toast.error(t('resume.failed'), { description: partsErrorText(error) });
      setBusy(false);
    }
  };
  return (
    <button
      type="button"
      data-testid="resume-recording"
      className="flex items-center gap-1 rounded-md border px-2 py-1 text-xs disabled:opacity-50"
      title={hint}
      aria-label={t('resume.button')}
      disabled={busy || !!reason || !check}
      onClick={() => void click()}
    >
      <Mic className="h-3.5 w-3.5" />
      {t('resume.button')}
    </button>
  );
}

/**
 * Takes a merge back after the user agreed; the question names the work done since the merge that
 * the undo would lose, and only then is the loss accepted. Answers whether the merge was undone.
 */
export async function undoMerge(merge: MergeInfo): Promise<boolean> {
  const lost = merge.changedSince ?? [];
  const question = translateActiveMessage('merge.undoConfirm', { title: merge.secondaryTitle });
  if (!(await askBeforeGoingOn(lost.length ? `${question}\n\n${lostWorkText(lost)}` : question))) return false;
  try {
    await invoke(Command.meeting_merge_undo, { mergeId: merge.mergeId, acceptLosingChanges: lost.length > 0 });
  } catch (error) {
    toast.error(translateActiveMessage('merge.undoFailed'), { description: partsErrorText(error) });
    return false;
  }
  toast.success(translateActiveMessage('merge.undone'));
  notifyMeetingPartsChanged();
  window.dispatchEvent(new CustomEvent(WindowEvent.meetingsChanged));
  return true;
}

/** The strip above the transcript: the parts of a meeting and the summaries it had before it grew. */
export function MeetingPartsPanel({ meetingId, parts }: { meetingId: string; parts: RecordingPart[] }) {
  const t = useT();
  const { date, dateTime } = useDateFormat();
  const isRecording = useOptionalRecordingState()?.isRecording ?? false;
  const [prior, setPrior] = useState<PriorSummary[]>([]);
  const [merge, setMerge] = useState<MergeInfo | null>(null);
  const [undoing, setUndoing] = useState(false);
  const [open, setOpen] = useState(false);
  const load = useCallback(() => {
    let live = true;
    invoke(Command.meeting_merge_info, { meetingId })
      .catch(logFailure(Command.meeting_merge_info, null))
      .then((info) => live && setMerge(info ?? null));
    invoke(Command.meeting_prior_summaries, { meetingId })
      .catch(logFailure(Command.meeting_prior_summaries, null))
      .then((list) => live && setPrior(Array.isArray(list) ? list : []));
    return () => {
      live = false;
    };
  }, [meetingId]);
  useReloading(load, meetingId, isRecording);

  if (parts.length <= 1 && prior.length === 0 && !merge) return null;
  const merged = prior.some((entry) => entry.reason === 'merge');
  const undo = async (record: MergeInfo) => {
    setUndoing(true);
    const done = await undoMerge(record);
    setUndoing(false);
    if (done) window.location.reload();
    // A refusal (the merge past its days, or changed since) is read again: the line shows what holds now.
    else load();
  };
  return (
    <div data-testid="meeting-parts" className="flex flex-col gap-1 rounded-md border bg-white px-3 py-2 text-xs">
      {(parts.length > 1 || merge) && (
        <div className="flex flex-wrap items-center gap-1">
          {parts.length > 1 && <span className="text-muted-foreground">{t('parts.count', { n: parts.length })}</span>}
          {parts.length > 1 && parts.map((part) => {
            const note =
              part.origin === 'merge'
                ? ` · ${t('parts.fromMerge')}`
                : part.partIndex > 1
                  ? ` · ${t('parts.resumedAt', { time: formatPartClock(part.startedAt) })}`
                  : '';
            return (
              <span key={part.partIndex} data-testid="meeting-part" className="rounded-full bg-accent px-2 py-0.5" title={part.startedAt}>
                {`${part.partIndex}. ${formatPartDuration(part.offsetSeconds)}–${formatPartDuration(part.offsetSeconds + part.durationSeconds)}${note}`}
              </span>
            );
          })}
          {merge && (
            <span data-testid="merge-line" className="ml-auto flex items-center gap-2">
              <span>{t('merge.mergedFrom', { title: merge.secondaryTitle })}</span>
              <button
                type="button"
                data-testid="merge-undo"
                className="flex items-center gap-1 rounded border px-2 py-0.5 hover:bg-accent disabled:opacity-50"
                disabled={undoing || !merge.canUndo}
                title={merge.canUndo ? t('merge.undoHint', { date: date(merge.expiresAt) }) : t('merge.err.changedSince')}
                onClick={() => void undo(merge)}
              >
                <Undo2 className="h-3.5 w-3.5" />
                {t('merge.undo')}
              </button>
            </span>
          )}
        </div>
      )}
      {prior.length > 0 && (
        <>
          <button type="button" data-testid="prior-summaries-toggle" className="flex items-center gap-1 text-left" aria-expanded={open} onClick={() => setOpen(!open)}>
            {open ? <ChevronDown className="h-3.5 w-3.5" /> : <ChevronRight className="h-3.5 w-3.5" />}
            <History className="h-3.5 w-3.5" />
            {merged ? t('parts.priorMerge', { n: prior.length }) : t('parts.priorResume')}
            <span className="text-muted-foreground"> · {t('parts.regenerateHint')}</span>
          </button>
          {open && (
            <div className="flex max-h-64 flex-col gap-2 overflow-y-auto">
              {prior.map((entry) => (
                <div key={entry.id} className="rounded border p-2">
                  <div className="text-muted-foreground">
                    {entry.sourceTitle ? `${entry.sourceTitle} · ` : ''}
                    {dateTime(entry.createdAt)}
                  </div>
                  <pre className="whitespace-pre-wrap font-sans">{priorSummaryText(entry.summaryJson)}</pre>
                </div>
              ))}
            </div>
          )}
        </>
      )}
    </div>
  );
}
