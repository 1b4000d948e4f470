CREATE TABLE IF NOT EXISTS recipe_runs (
    id TEXT PRIMARY KEY NOT NULL,
    recipe_id TEXT NOT NULL,
    recipe_name TEXT NOT NULL,
    meeting_id TEXT,
    project_id TEXT,
    output TEXT NOT NULL,
    notice TEXT,
    model TEXT,
    created_at TEXT NOT NULL,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE,
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_recipe_runs_meeting ON recipe_runs(meeting_id, created_at);
CREATE INDEX IF NOT EXISTS idx_recipe_runs_project ON recipe_runs(project_id, created_at);
