CREATE TABLE IF NOT EXISTS speakers (
    meeting_id TEXT NOT NULL,
    speaker_key TEXT NOT NULL,
    display_name TEXT,
    voiceprint_id TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (meeting_id, speaker_key),
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_transcripts_meeting_speaker ON transcripts(meeting_id, speaker);

ALTER TABLE meetings ADD COLUMN meeting_mode TEXT;
ALTER TABLE meetings ADD COLUMN expected_speakers_min INTEGER;
ALTER TABLE meetings ADD COLUMN expected_speakers_max INTEGER;
