-- SQLite cannot insert a column in the middle of a table, so settings is rebuilt with the new
-- column last. Nothing refers to settings; the foreign-key switch is a no-op inside the
-- migration's transaction either way.
PRAGMA foreign_keys = OFF;

CREATE TABLE IF NOT EXISTS settings_new (
    id TEXT PRIMARY KEY,
    provider TEXT NOT NULL,
    model TEXT NOT NULL,
    whisperModel TEXT NOT NULL,
    groqApiKey TEXT,
    openaiApiKey TEXT,
    anthropicApiKey TEXT,
    ollamaApiKey TEXT,
    openRouterApiKey TEXT
);

INSERT INTO settings_new SELECT *, NULL FROM settings;

DROP TABLE settings;

ALTER TABLE settings_new RENAME TO settings;

PRAGMA foreign_keys = ON;
