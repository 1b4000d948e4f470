ALTER TABLE meetings ADD COLUMN deleted_at TEXT;
ALTER TABLE meetings ADD COLUMN trashed_project_id TEXT;
ALTER TABLE meetings ADD COLUMN keep_short INTEGER NOT NULL DEFAULT 0;

CREATE INDEX IF NOT EXISTS idx_meetings_deleted_at ON meetings(deleted_at);
