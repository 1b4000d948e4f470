CREATE TABLE IF NOT EXISTS projects (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    next_item_seq INTEGER NOT NULL DEFAULT 1,
    last_error TEXT
);

-- A meeting belongs to no project or to one.
CREATE TABLE IF NOT EXISTS project_meetings (
    meeting_id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    added_at TEXT NOT NULL,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE,
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_project_meetings_project ON project_meetings(project_id);

-- meeting_id is no reference: the history outlives the meeting.
CREATE TABLE IF NOT EXISTS project_versions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id TEXT NOT NULL,
    seq INTEGER NOT NULL,
    meeting_id TEXT NOT NULL,
    meeting_title TEXT NOT NULL DEFAULT '',
    meeting_date TEXT NOT NULL,
    summary_fingerprint TEXT NOT NULL,
    items_json TEXT NOT NULL,
    update_json TEXT NOT NULL,
    model TEXT,
    created_at TEXT NOT NULL,
    superseded_at TEXT,
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_project_versions_active ON project_versions(project_id, superseded_at, seq);

CREATE TABLE IF NOT EXISTS project_item_overrides (
    project_id TEXT NOT NULL,
    item_id TEXT NOT NULL,
    status TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (project_id, item_id),
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
);
