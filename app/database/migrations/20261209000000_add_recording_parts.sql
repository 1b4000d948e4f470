CREATE TABLE IF NOT EXISTS recording_parts (
    meeting_id TEXT NOT NULL,
    part_index INTEGER NOT NULL,
    audio_file TEXT,
    sources_file TEXT,
    offset_seconds REAL NOT NULL,
    duration_seconds REAL NOT NULL,
    started_at TEXT NOT NULL,
    origin TEXT NOT NULL,
    source_meeting_id TEXT,
    created_at TEXT NOT NULL,
    PRIMARY KEY (meeting_id, part_index),
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS meeting_prior_summaries (
    id TEXT PRIMARY KEY,
    meeting_id TEXT NOT NULL,
    reason TEXT NOT NULL,
    source_meeting_id TEXT,
    source_title TEXT,
    summary_json TEXT NOT NULL,
    created_at TEXT NOT NULL,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_prior_summaries_meeting ON meeting_prior_summaries(meeting_id);

-- The undo data of a merge names both meetings without a reference.
CREATE TABLE IF NOT EXISTS meeting_merges (
    id TEXT PRIMARY KEY,
    primary_id TEXT NOT NULL,
    secondary_id TEXT NOT NULL,
    snapshot_json TEXT NOT NULL,
    files_created TEXT NOT NULL,
    created_at TEXT NOT NULL,
    expires_at TEXT NOT NULL,
    undone_at TEXT
);

CREATE INDEX IF NOT EXISTS idx_meeting_merges_primary ON meeting_merges(primary_id);

-- NULL means part 1.
ALTER TABLE transcripts ADD COLUMN part_index INTEGER;
