// What the home page takes from the recording's data side: the live lines and the save flow.
import { useCallback, useState } from 'react';
import { useTranscripts } from '../frame/contexts';

export interface LiveLine {
  id: string;
  text: string;
  timestamp?: string;
  sequence_id: number;
  chunk_start_time?: number;
  is_partial?: boolean;
  confidence?: number;
  audio_start_time?: number;
  audio_end_time?: number;
  speaker_key?: string;
  original_text?: string;
}

export interface LiveTranscripts {
  transcripts: LiveLine[];
  meetingTitle: string;
  setMeetingTitle: (title: string) => void;
  clearTranscripts: () => void;
  copyTranscript: () => Promise<void> | void;
  editTranscript: (id: string, text: string) => Promise<boolean>;
}

export function useLiveTranscripts(): LiveTranscripts {
  const { transcripts, clear } = useTranscripts();
  const [meetingTitle, setMeetingTitle] = useState('');
  const lines = transcripts.map((line) => ({ ...line, id: String(line.sequence_id) }));
  const copyTranscript = useCallback(() => navigator.clipboard?.writeText(lines.map((l) => `[--:--] ${l.text}`).join('\n')), [lines]);
  return { transcripts: lines, meetingTitle, setMeetingTitle, clearTranscripts: clear, copyTranscript, editTranscript: async () => false };
}

type SaveFlow = (save?: boolean) => Promise<void> | void;

/** Runs the save flow after a stop; `save` false ends the recording's page state without storing it. */
export async function runSaveFlow(save: boolean): Promise<void> {
  const flow = (window as unknown as { handleRecordingStop?: SaveFlow }).handleRecordingStop;
  if (typeof flow === 'function') await flow(save);
  else console.warn('The save flow is not available');
}

export function RecoveryDialogSlot() {
  return null;
}
