-- The url of a subscription is a private address: it never goes to the log or an export.
CREATE TABLE IF NOT EXISTS calendars (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    source TEXT NOT NULL,
    url TEXT,
    color TEXT NOT NULL DEFAULT '#3b82f6',
    enabled INTEGER NOT NULL DEFAULT 1,
    remind INTEGER NOT NULL DEFAULT 1,
    last_synced_at TEXT,
    last_error TEXT,
    created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS calendar_events (
    calendar_id TEXT NOT NULL,
    uid TEXT NOT NULL,
    recurrence_id TEXT,
    start_utc TEXT NOT NULL,
    end_utc TEXT NOT NULL,
    all_day INTEGER NOT NULL DEFAULT 0,
    recurring INTEGER NOT NULL DEFAULT 0,
    title TEXT NOT NULL,
    attendees_json TEXT NOT NULL DEFAULT '[]',
    location TEXT,
    busy INTEGER NOT NULL DEFAULT 1,
    FOREIGN KEY (calendar_id) REFERENCES calendars(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_calendar_events_start ON calendar_events(start_utc);

-- The event columns are copied, so a link outlives the next sync and its calendar.
CREATE TABLE IF NOT EXISTS meeting_calendar_links (
    meeting_id TEXT PRIMARY KEY,
    calendar_id TEXT,
    uid TEXT,
    start_utc TEXT,
    title TEXT,
    attendees_json TEXT NOT NULL DEFAULT '[]',
    manual INTEGER NOT NULL DEFAULT 0,
    dismissed INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS calendar_project_rules (
    id TEXT PRIMARY KEY,
    pattern TEXT NOT NULL,
    project_id TEXT NOT NULL,
    position INTEGER NOT NULL DEFAULT 0,
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS calendar_series_projects (
    uid TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS calendar_reminders_done (
    uid TEXT NOT NULL,
    start_utc TEXT NOT NULL,
    declined INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    PRIMARY KEY (uid, start_utc)
);
