// Editing and trash of a saved meeting's lines: the edit rows and the trash list of the meeting,
// read on load, after every change made here and whenever the back end says the lines changed
// ("transcript-changed", also for changes of the glossary pass or of another window).
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke, listen } from '../bridge';
import { translateActiveMessage as tr } from '../i18n';
import { errorText, toast } from '../components/toast';
import { localDaysBetween } from '../lib/useLocalDay';
import { useOptionalRecordingState } from '../recording/RecordingState';
import type { LiveTranscript } from '../recording/liveTranscript';
import { correctionPairFromEdit, proposeGlossaryTerm, rememberCorrectionAsKeyword } from './glossarySuggestion';
import { AppEvent, Command, type TranscriptEdit, type TranscriptTrashItem } from '../bridge/names';

/** What a line's controls call; the page decides what each does. */
export interface TranscriptEditing {
  editFor: (id: string) => TranscriptEdit | undefined;
  /** Answers true when saved; the text is trimmed already, `before` is the text the line showed. */
  save: (id: string, text: string, before: string) => Promise<boolean>;
  revert: (id: string, shown: string) => Promise<void>;
  remove?: (id: string) => Promise<void>;
}

export const TRASH_PURGE_DAYS = 30;
const DAY_MS = 86_400_000;

/** The text to store from the box, or null when there is nothing to save. */
export function editedTextToSave(lineText: string, boxText: string): string | null {
  const text = boxText.trim();
  return text && text !== lineText.trim() ? text : null;
}

/**
 * Calendar days from the local day a line was deleted to today: 0 "today", 1 for any time
 * yesterday (also late last night). The purge of old lines counts whole 24-hour spans instead.
 */
export function daysSinceDeleted(deletedAt: string, now = Date.now()): number {
  const at = Date.parse(deletedAt);
  if (Number.isNaN(at)) return 0;
  return Math.max(0, localDaysBetween(new Date(at), new Date(now)));
}

export function trashEntriesOlderThan(entries: readonly TranscriptTrashItem[], days: number, now = Date.now()): TranscriptTrashItem[] {
  return entries.filter((entry) => {
    const at = Date.parse(entry.deletedAt);
    return !Number.isNaN(at) && now - at > days * DAY_MS;
  });
}

/**
 * Whether the running recording continues this meeting: its lines are not to be changed until the
 * recording has stopped. Asked again whenever a recording starts or stops; until the answers are
 * in, the meeting counts as being recorded, so nothing is offered that is taken back a moment later.
 */
export function useMeetingBeingRecorded(meetingId: string): boolean {
  const recording = useOptionalRecordingState();
  const isRecording = recording?.isRecording ?? false;
  // undefined: not asked yet; null: the recording is a new meeting (or the question failed).
  const [continued, setContinued] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    if (!isRecording) return undefined;
    let live = true;
    setContinued(undefined);
    invoke(Command.recording_resume_active)
      .then((id) => live && setContinued(typeof id === 'string' ? id : null))
      .catch((error) => {
        console.warn('Could not read the continued meeting:', error);
        if (live) setContinued(null);
      });
    return () => {
      live = false;
    };
  }, [isRecording]);
  if (recording && !recording.known) return true;
  return isRecording && (continued === undefined || continued === meetingId);
}

export interface MeetingTranscriptEditing {
  editing: TranscriptEditing | null;
  trash: TranscriptTrashItem[];
  reload: () => Promise<void>;
  afterChange: () => Promise<void>;
}

/** No meeting id (the meeting is being recorded): no editing and no trash. */
export function useMeetingTranscriptEditing(meetingId: string | null, reread: () => Promise<void>): MeetingTranscriptEditing {
  const [edits, setEdits] = useState<Map<string, TranscriptEdit>>(new Map());
  const [trash, setTrash] = useState<TranscriptTrashItem[]>([]);
  const idRef = useRef(meetingId);
  idRef.current = meetingId;
  const rereadRef = useRef(reread);
  rereadRef.current = reread;

  const reload = useCallback(async () => {
    const id = idRef.current;
    if (!id) return;
    try {
      const [list, items] = await Promise.all([
        invoke(Command.transcript_edits_list, { meetingId: id }),
        invoke(Command.transcript_trash_list, { meetingId: id }),
      ]);
      if (idRef.current !== id) return;
      setEdits(new Map(list.map((entry) => [entry.transcriptId, entry])));
      setTrash(items);
    } catch (error) {
      console.warn('Loading transcript edits failed:', error);
    }
  }, []);

  const afterChange = useCallback(async () => {
    await Promise.all([reload(), rereadRef.current()]);
  }, [reload]);

  useEffect(() => {
    setEdits(new Map());
    setTrash([]);
    if (!meetingId) return undefined;
    void reload();
    let stop: (() => void) | null = null;
    let gone = false;
    void listen(AppEvent.transcript_changed, (payload) => {
      if (payload?.meetingId === idRef.current) void afterChange();
    }).then((unlisten) => {
      if (gone) unlisten();
      else stop = unlisten;
    });
    return () => {
      gone = true;
      stop?.();
    };
  }, [meetingId, reload, afterChange]);

  const editsRef = useRef(edits);
  editsRef.current = edits;
  const [editing, setEditing] = useState<TranscriptEditing | null>(null);
  useEffect(() => {
    if (!meetingId) {
      setEditing(null);
      return;
    }
    setEditing({
      editFor: (id) => editsRef.current.get(id),
      save: async (id, text, before) => {
        try {
          // The text the line showed goes along: a line another writer changed meanwhile is refused.
          await invoke(Command.transcript_edit_text, { transcriptId: id, text, readText: before });
          await afterChange();
          const pair = correctionPairFromEdit(before, text);
          if (pair) void proposeGlossaryTerm(meetingId, pair);
          return true;
        } catch (error) {
          toast.error(tr('editUi.x5', { e: errorText(error) }));
          return false;
        }
      },
      revert: async (id, shown) => {
        try {
          await invoke(Command.transcript_revert_text, { transcriptId: id, readText: shown });
          await afterChange();
        } catch (error) {
          toast.error(tr('editUi.x6', { e: errorText(error) }));
        }
      },
      remove: async (id) => {
        try {
          await invoke(Command.transcript_trash_segments, { ids: [id] });
          await afterChange();
        } catch (error) {
          toast.error(tr('editUi.x10', { e: errorText(error) }));
          return;
        }
        toast.success(tr('editUi.x7'), {
          action: {
            label: tr('editUi.x8'),
            onClick: () => {
              void (async () => {
                try {
                  await invoke(Command.transcript_trash_restore, { transcriptIds: [id] });
                  await afterChange();
                } catch (error) {
                  toast.error(tr('editUi.x9', { e: errorText(error) }));
                }
              })();
            },
          },
        });
      },
    });
  }, [meetingId, afterChange]);

  // A new edit map gives the lines a new interface, so they draw their marks again.
  const current = useMemo(() => editing && { ...editing, editFor: (id: string) => edits.get(id) }, [editing, edits]);
  return { editing: current, trash, reload, afterChange };
}

/**
 * Editing of the running recording's lines: a line corrected during the recording keeps the text
 * it was heard as, which the revert puts back; a correction that fixes a term is kept as a keyword
 * at once (with an undo). Lines are not deleted while recording.
 */
export function liveTranscriptEditing(
  lines: readonly Pick<LiveTranscript, 'id' | 'original_text'>[],
  correct: (id: string, text: string) => Promise<boolean>,
): TranscriptEditing {
  const original = new Map<string, string>();
  for (const line of lines) if (line.original_text !== undefined) original.set(line.id, line.original_text);
  return {
    editFor: (id) => {
      const text = original.get(id);
      return text === undefined ? undefined : { transcriptId: id, originalText: text, source: 'user', editedAt: '' };
    },
    save: async (id, text, before) => {
      if (!(await correct(id, text))) {
        toast.error(tr('editUi.x5', { e: '' }));
        return false;
      }
      const pair = correctionPairFromEdit(before, text);
      if (pair) void rememberCorrectionAsKeyword(pair);
      return true;
    },
    revert: async (id) => {
      const text = original.get(id);
      if (text !== undefined) await correct(id, text);
    },
  };
}
