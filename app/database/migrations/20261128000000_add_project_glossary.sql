CREATE TABLE IF NOT EXISTS glossary_terms (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL,
    term TEXT NOT NULL,
    misheard TEXT NOT NULL DEFAULT '[]',
    category TEXT NOT NULL DEFAULT 'other',
    note TEXT NOT NULL DEFAULT '',
    pinned INTEGER NOT NULL DEFAULT 0,
    source TEXT NOT NULL DEFAULT 'manual',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (project_id, term),
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS glossary_exceptions (
    project_id TEXT NOT NULL,
    original TEXT NOT NULL,
    corrected TEXT NOT NULL,
    created_at TEXT NOT NULL,
    PRIMARY KEY (project_id, original, corrected),
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS transcript_corrections (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    meeting_id TEXT NOT NULL,
    transcript_id TEXT NOT NULL,
    project_id TEXT,
    original TEXT NOT NULL,
    corrected TEXT NOT NULL,
    kind TEXT NOT NULL,
    reverted INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_transcript_corrections_meeting ON transcript_corrections(meeting_id);

CREATE TABLE IF NOT EXISTS glossary_meeting_state (
    meeting_id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL,
    fingerprint TEXT NOT NULL,
    replace_count INTEGER NOT NULL DEFAULT 0,
    llm_status TEXT NOT NULL DEFAULT 'none',
    llm_count INTEGER NOT NULL DEFAULT 0,
    error TEXT,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);
