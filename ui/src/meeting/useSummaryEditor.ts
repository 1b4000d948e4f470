// The summary as the user edits it on the meeting page: the editor's unsaved state, the custom
// instructions for the next run, and saving what is shown.
import { useRef, useState } from 'react';
import { invoke } from '../bridge';
import { useT } from '../i18n';
import { writeLocal } from '../lib/storage';
import { errorText, toast } from '../components/toast';
import { visibleSummary, type SummaryData } from './logic';
import { editedSummaryKey, type SummaryEngine } from './useSummaryEngine';
import { Command } from '../bridge/names';

export interface SummaryEditorHandle {
  save: () => SummaryData | null;
  markdown: () => string;
}

export function useSummaryEditor(meetingId: string, title: string, engine: SummaryEngine) {
  const t = useT();
  const [customPrompt, setCustomPrompt] = useState('');
  const [dirty, setDirty] = useState(false);
  const [saving, setSaving] = useState(false);
  const editorRef = useRef<SummaryEditorHandle | null>(null);

  /** Saves the shown summary with the editor's edits; answers whether it was saved. */
  const save = async (): Promise<boolean> => {
    setSaving(true);
    try {
      const edited = dirty && !!editorRef.current;
      let toSave: SummaryData | null = edited ? editorRef.current!.save() : engine.data;
      // An edited summary stays marked as made where it was made.
      if (edited && toSave && engine.source) toSave = { ...toSave, source: engine.source };
      if (!toSave || !visibleSummary(toSave)) throw new Error(t('meetingText.emptySummary'));
      if (!('markdown' in toSave) && !('summary_json' in toSave)) toSave = { MeetingName: title, ...toSave };
      await invoke(Command.api_save_meeting_summary, { meetingId, summary: toSave });
      engine.setData(toSave);
      if (edited) writeLocal(editedSummaryKey(meetingId), '1');
      setDirty(false);
      toast.success(t('up.useMeetingData.x1'));
      return true;
    } catch (error) {
      toast.error(t('up.useMeetingData.x2'), { description: errorText(error) });
      return false;
    } finally {
      setSaving(false);
    }
  };

  return { customPrompt, setCustomPrompt, dirty, setDirty, saving, editorRef, save };
}

export type SummaryEditor = ReturnType<typeof useSummaryEditor>;
