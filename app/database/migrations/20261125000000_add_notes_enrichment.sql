CREATE TABLE IF NOT EXISTS meeting_notes_enrichment (
    meeting_id TEXT PRIMARY KEY NOT NULL,
    status TEXT NOT NULL,
    data_json TEXT NOT NULL,
    markdown TEXT,
    error TEXT,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);
