CREATE TABLE IF NOT EXISTS meeting_copilot (
    meeting_id TEXT PRIMARY KEY NOT NULL,
    data_json TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);
