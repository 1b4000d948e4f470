ALTER TABLE meetings ADD COLUMN workspace_id TEXT;
ALTER TABLE meetings ADD COLUMN visibility TEXT;

ALTER TABLE projects ADD COLUMN workspace_id TEXT;

CREATE TABLE IF NOT EXISTS meeting_participants (
    id TEXT PRIMARY KEY,
    meeting_id TEXT NOT NULL,
    email TEXT,
    display_name TEXT,
    source TEXT NOT NULL DEFAULT 'manual',
    send_summary INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_meeting_participants_meeting ON meeting_participants(meeting_id);
