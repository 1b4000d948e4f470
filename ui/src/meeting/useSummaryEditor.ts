// The summary as the user edits it on the meeting page: the editor's unsaved state, the custom
// instructions for the next run, and saving what is shown. Another writer (a package import, the
// online copy, another window's save) may store a newer summary meanwhile: it is shown at once when
// the user is not editing; an edit is kept and the user told, and a save never replaces a newer
// summary the user was not told of.
import { useCallback, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { useT } from '../i18n';
import { errorText, toast } from '../components/toast';
import { visibleSummary, type SummaryData } from './logic';
import type { SummaryEngine } from './useSummaryEngine';
import { isEditedSummary, markEdited, storedSummaryKey } from './summaryEditMark';
import { useMeetingWritten } from './useMeetingWritten';
import { Command } from '../bridge/names';

export interface SummaryEditorHandle {
  save: () => SummaryData | null;
  markdown: () => string;
}

/** What a newer stored summary did to the page: shown, kept off while the user edits, or none. */
export type FollowOutcome = 'shown' | 'kept' | 'same';

export function useSummaryEditor(meetingId: string, title: string, engine: SummaryEngine) {
  const t = useT();
  const [customPrompt, setCustomPrompt] = useState('');
  const [dirty, setDirty] = useState(false);
  const [saving, setSaving] = useState(false);
  const editorRef = useRef<SummaryEditorHandle | null>(null);
  const latest = useRef({ dirty, engine });
  latest.current = { dirty, engine };
  // The newer stored summary the user was told of while editing: saving the edit over it is theirs to choose.
  const toldOf = useRef<string | null>(null);
  // While this page saves, the word of its own save may come before its answer: the save itself
  // reads back what it stored.
  const ownSaves = useRef(0);

  const keepEdit = useCallback(
    (key: string) => {
      toldOf.current = key;
      toast.warning(t('summaryEdit.newerStored'), { description: t('summaryEdit.newerKept'), id: 'summary-newer', duration: 20_000 });
    },
    [t],
  );

  /** Reads the stored summary again after another writer may have stored a newer one. */
  const follow = useCallback(async (): Promise<FollowOutcome> => {
    const record = await invoke(Command.api_get_summary, { meetingId });
    const { dirty: editing, engine: current } = latest.current;
    const key = storedSummaryKey(record);
    if (ownSaves.current > 0 || key === current.storedKey() || key === toldOf.current) return 'same';
    if (editing) {
      keepEdit(key);
      return 'kept';
    }
    current.take(record);
    return 'shown';
  }, [meetingId, keepEdit]);

  // Written anew from a package, or its summary saved in another window: the summary is read again.
  useMeetingWritten(meetingId, () => {
    follow().catch((error) => console.warn('Could not read the summary of the meeting written anew', error));
  });

  /** Saves the shown summary with the editor's edits; answers whether it was saved. */
  const save = async (): Promise<boolean> => {
    setSaving(true);
    ownSaves.current += 1;
    try {
      const edited = dirty && !!editorRef.current;
      // A summary stored since the page read its own (another window, a writer that sends no word)
      // is not replaced unseen.
      const before = await invoke(Command.api_get_summary, { meetingId });
      const beforeKey = storedSummaryKey(before);
      const known = engine.storedKey();
      // An edit saved again unchanged is still the user's edit.
      const anEdit = edited || isEditedSummary(meetingId, known);
      if (known !== null && beforeKey !== known && beforeKey !== toldOf.current) {
        if (edited) keepEdit(beforeKey);
        else {
          engine.take(before);
          toast.info(t('summaryEdit.newerShown'));
        }
        return false;
      }
      let toSave: SummaryData | null = edited ? editorRef.current!.save() : engine.data;
      // An edited summary stays marked as made where it was made.
      if (edited && toSave && engine.source) toSave = { ...toSave, source: engine.source };
      if (!toSave || !visibleSummary(toSave)) throw new Error(t('meetingText.emptySummary'));
      if (!('markdown' in toSave) && !('summary_json' in toSave)) toSave = { MeetingName: title, ...toSave };
      await invoke(Command.api_save_meeting_summary, { meetingId, summary: toSave });
      // The stored form (its keys in order, where it was made) is what the next save compares with.
      const after = await invoke(Command.api_get_summary, { meetingId }).then(
        (record) => storedSummaryKey(record),
        (error) => {
          console.warn('Could not read the summary just saved', error);
          return null;
        },
      );
      toldOf.current = null;
      engine.setData(toSave, after);
      if (anEdit) markEdited(meetingId, after);
      setDirty(false);
      toast.success(t('up.useMeetingData.x1'));
      return true;
    } catch (error) {
      toast.error(t('up.useMeetingData.x2'), { description: errorText(error) });
      return false;
    } finally {
      ownSaves.current -= 1;
      setSaving(false);
    }
  };

  return { customPrompt, setCustomPrompt, dirty, setDirty, saving, editorRef, save, follow };
}

export type SummaryEditor = ReturnType<typeof useSummaryEditor>;
