-- project_id is no reference: the row outlives a deleted project.
CREATE TABLE IF NOT EXISTS meeting_classification (
    meeting_id TEXT PRIMARY KEY,
    project_source TEXT,
    project_id TEXT,
    project_reason TEXT,
    suggested_project_id TEXT,
    suggested_reason TEXT,
    meeting_type TEXT,
    type_source TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS meeting_types (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    template_id TEXT,
    auto_recipe_id TEXT,
    builtin INTEGER NOT NULL DEFAULT 0,
    position INTEGER NOT NULL DEFAULT 0
);

-- The built-in types; a row the user already has keeps its values.
INSERT OR IGNORE INTO meeting_types (id, name, template_id, auto_recipe_id, builtin, position) VALUES
    ('general', '一般會議', 'standard_meeting', NULL, 1, 0),
    ('standup', '站立會議', 'daily_standup', NULL, 1, 1),
    ('project_sync', '專案同步', 'project_sync', NULL, 1, 2),
    ('client', '客戶／業務會議', 'sales_marketing_client_call', NULL, 1, 3),
    ('retro', '回顧會議', 'retrospective', NULL, 1, 4),
    ('interview', '面試', 'standard_meeting', NULL, 1, 5),
    ('one_on_one', '一對一', 'standard_meeting', NULL, 1, 6),
    ('training', '訓練／課程', 'standard_meeting', NULL, 1, 7);

CREATE TABLE IF NOT EXISTS tags (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL UNIQUE COLLATE NOCASE,
    created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS meeting_tags (
    meeting_id TEXT NOT NULL,
    tag_id TEXT NOT NULL,
    source TEXT NOT NULL,
    PRIMARY KEY (meeting_id, tag_id),
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE,
    FOREIGN KEY (tag_id) REFERENCES tags(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS classification_feedback (
    meeting_id TEXT NOT NULL,
    project_id TEXT NOT NULL,
    created_at TEXT NOT NULL,
    PRIMARY KEY (meeting_id, project_id),
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS project_suggestions_dismissed (
    meeting_ids TEXT PRIMARY KEY,
    created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS classify_batches (
    id TEXT PRIMARY KEY,
    applied_json TEXT NOT NULL,
    created_at TEXT NOT NULL,
    undone INTEGER NOT NULL DEFAULT 0
);
