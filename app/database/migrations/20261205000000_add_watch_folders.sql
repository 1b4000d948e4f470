-- project_id is no reference.
CREATE TABLE IF NOT EXISTS watch_folders (
    id TEXT PRIMARY KEY,
    source_path TEXT NOT NULL,
    include_subfolders INTEGER NOT NULL DEFAULT 0,
    dest_path TEXT NOT NULL,
    mode TEXT NOT NULL DEFAULT 'confirm',
    project_id TEXT,
    language TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

-- Rows outlive their folder and meeting: the hash keeps a file from being imported twice.
CREATE TABLE IF NOT EXISTS watch_imports (
    id TEXT PRIMARY KEY,
    folder_id TEXT NOT NULL,
    hash TEXT NOT NULL,
    file_name TEXT NOT NULL,
    source_path TEXT NOT NULL,
    dest_path TEXT NOT NULL DEFAULT '',
    meeting_id TEXT,
    status TEXT NOT NULL,
    error TEXT,
    recorded_at TEXT,
    duration_seconds REAL NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_watch_imports_hash ON watch_imports(hash);
CREATE INDEX IF NOT EXISTS idx_watch_imports_status ON watch_imports(status);
