CREATE TABLE IF NOT EXISTS transcript_trash (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    transcript_id TEXT NOT NULL,
    meeting_id TEXT NOT NULL,
    row_json TEXT NOT NULL,
    text TEXT NOT NULL,
    audio_start_time REAL,
    deleted_at TEXT NOT NULL,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_transcript_trash_meeting ON transcript_trash(meeting_id, deleted_at);

CREATE TABLE IF NOT EXISTS transcript_edits (
    transcript_id TEXT PRIMARY KEY NOT NULL,
    meeting_id TEXT NOT NULL,
    original_text TEXT NOT NULL,
    source TEXT NOT NULL DEFAULT 'user',
    edited_at TEXT NOT NULL,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_transcript_edits_meeting ON transcript_edits(meeting_id);
