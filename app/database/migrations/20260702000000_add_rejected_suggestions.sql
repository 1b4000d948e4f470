CREATE TABLE IF NOT EXISTS rejected_suggestions (
    meeting_id TEXT NOT NULL,
    speaker_key TEXT NOT NULL,
    voiceprint_id TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (meeting_id, speaker_key, voiceprint_id),
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);
