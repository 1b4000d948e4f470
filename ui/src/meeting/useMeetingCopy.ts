// Copying the meeting's summary or its whole transcript to the clipboard as Markdown.
import { labelColon, useDateFormat, useLanguage, useT } from '../i18n';
import { toast } from '../components/toast';
import { bracketStamp, legacyMarkdown, summaryCopyText, transcriptCopyText, usesSpeakerNames } from './logic';
import type { MeetingMetadata } from './useMeetingLoader';
import type { SummaryEditorHandle } from './useSummaryEditor';
import type { SummaryEngine } from './useSummaryEngine';
import { readAllRows } from './summaryRunInput';

interface CopyInput {
  meetingId: string;
  meta: MeetingMetadata | null;
  engine: SummaryEngine;
  editor: React.RefObject<SummaryEditorHandle | null>;
  nameOf: (key: string) => string;
}

export function useMeetingCopy({ meetingId, meta, engine, editor, nameOf }: CopyInput) {
  const t = useT();
  const { lang } = useLanguage();
  const { dateTime, date: dayOf } = useDateFormat();

  /** Puts `text` on the clipboard and says whether that worked. */
  const copy = async (text: string, what: string, done: string, failed: string) => {
    try {
      await navigator.clipboard.writeText(text);
      toast.success(t(done));
    } catch (error) {
      console.warn(`Could not copy ${what}`, error);
      toast.error(t(failed));
    }
  };

  const copySummary = async () => {
    const data = engine.data;
    if (!data) {
      toast.error(t('up.useCopyOperations.x4'));
      return;
    }
    const markdown = editor.current?.markdown() || (typeof data.markdown === 'string' ? data.markdown : legacyMarkdown(data));
    if (!markdown.trim()) {
      toast.error(t('up.useCopyOperations.x4'));
      return;
    }
    const text = summaryCopyText(
      t,
      { id: meetingId, title: meta?.title ?? '', date: dateTime(meta?.created_at ?? new Date()), copiedAt: dateTime(new Date()) },
      markdown,
    );
    await copy(text, 'the summary', 'up.useCopyOperations.x5', 'up.useCopyOperations.x2');
  };

  const copyTranscript = async () => {
    let rows;
    try {
      rows = await readAllRows(meetingId);
    } catch (error) {
      console.warn('Could not read the transcript to copy', error);
      toast.error(t('up.useCopyOperations.x1'));
      return;
    }
    if (!rows.length) {
      toast.error(t('meetingText.noTranscript'));
      return;
    }
    const named = usesSpeakerNames(rows);
    const lines = rows.map((row) => {
      const body = named && row.speaker_key ? `${nameOf(row.speaker_key)}${labelColon(lang)}${row.text}` : row.text;
      return `${bracketStamp(row.audio_start_time ?? 0)} ${body}  `;
    });
    const date = meta ? dayOf(meta.created_at) : '';
    const text = transcriptCopyText(t, { id: meetingId, title: meta?.title ?? '', date }, lines);
    await copy(text, 'the transcript', 'up.useCopyOperations.x3', 'up.useCopyOperations.x1');
  };

  return { copySummary, copyTranscript };
}
