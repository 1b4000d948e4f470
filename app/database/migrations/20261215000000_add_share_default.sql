-- One row at most; the level changes only through the back end, after the user confirmed it.
CREATE TABLE IF NOT EXISTS share_default (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    level INTEGER NOT NULL,
    emails TEXT NOT NULL DEFAULT '[]'
);
