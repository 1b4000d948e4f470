// What the home page takes from the recording's data side: the live lines and the save flow.
import { useMemo } from 'react';
import { RecoveryDialog } from '../recording/RecoveryDialog';
import { useTranscripts, type LiveTranscript } from '../recording/TranscriptProvider';

export type LiveLine = LiveTranscript;

export interface LiveTranscripts {
  transcripts: LiveLine[];
  meetingTitle: string;
  setMeetingTitle: (title: string) => void;
  clearTranscripts: () => void;
  copyTranscript: () => Promise<void> | void;
  editTranscript: (id: string, text: string) => Promise<boolean>;
}

export function useLiveTranscripts(): LiveTranscripts {
  const value = useTranscripts();
  return useMemo(
    () => ({
      transcripts: value.transcripts,
      meetingTitle: value.meetingTitle,
      setMeetingTitle: value.setMeetingTitle,
      clearTranscripts: value.clearTranscripts,
      copyTranscript: value.copyTranscript,
      editTranscript: value.editTranscript,
    }),
    [value],
  );
}

/** The recovery of unsaved recordings; it does not look while a recording runs or is being saved. */
export function RecoveryDialogSlot({ blocked }: { blocked: boolean }) {
  return <RecoveryDialog blocked={blocked} />;
}
