// The meeting and transcription commands and events the recording pages use, in one place each.
import { invoke, listen, type Unlisten } from '../bridge';
import type { LiveTranscript } from './liveTranscript';
import { AppEvent, Command, type TranscriptionStatus, type TranscriptUpdate } from '../bridge/names';

export type MeetingMode = 'in_person' | 'online';

export interface SpeakerSettings {
  meetingMode?: MeetingMode | null;
  expectedSpeakersMin?: number | null;
  expectedSpeakersMax?: number | null;
}

export const MeetingService = {
  saveMeeting(title: string, transcripts: LiveTranscript[], folderPath: string | null, speakers: SpeakerSettings = {}) {
    return invoke(Command.api_save_transcript, {
      meetingTitle: title,
      transcripts,
      folderPath,
      meetingMode: speakers.meetingMode ?? null,
      expectedSpeakersMin: speakers.expectedSpeakersMin ?? null,
      expectedSpeakersMax: speakers.expectedSpeakersMax ?? null,
    });
  },
  getMeeting(meetingId: string) {
    return invoke(Command.api_get_meeting, { meetingId });
  },
  getMeetings() {
    return invoke(Command.api_get_meetings);
  },
};

export const TranscriptionService = {
  getTranscriptHistory() {
    return invoke(Command.get_transcript_history);
  },
  async getTranscriptionStatus(): Promise<TranscriptionStatus> {
    const answer = await invoke(Command.get_transcription_status);
    return {
      is_processing: answer?.is_processing === true,
      chunks_in_queue: typeof answer?.chunks_in_queue === 'number' ? answer.chunks_in_queue : 0,
      last_activity_ms: typeof answer?.last_activity_ms === 'number' ? answer.last_activity_ms : 0,
    };
  },
  onTranscriptUpdate(handler: (update: TranscriptUpdate) => void): Promise<Unlisten> {
    return listen(AppEvent.transcript_update, handler);
  },
  onTranscriptionComplete(handler: () => void): Promise<Unlisten> {
    return listen(AppEvent.transcription_complete, () => handler());
  },
  onTranscriptionError(handler: (payload: unknown) => void): Promise<Unlisten> {
    return listen(AppEvent.transcription_error, handler);
  },
  onTranscriptError(handler: (payload: unknown) => void): Promise<Unlisten> {
    return listen(AppEvent.transcript_error, handler);
  },
  onModelDownloadComplete(handler: (modelName: unknown) => void): Promise<Unlisten> {
    return listen(AppEvent.model_download_complete, (payload) => handler(payload?.modelName));
  },
  onParakeetModelDownloadComplete(handler: (modelName: unknown) => void): Promise<Unlisten> {
    return listen(AppEvent.parakeet_model_download_complete, (payload) => handler(payload?.modelName));
  },
};
