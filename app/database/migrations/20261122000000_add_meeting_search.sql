-- The search index: retrieval units, their full-text index, and the queue of meetings whose
-- units are stale. Triggers keep the queue filled so that no writer has to remember it.
CREATE TABLE IF NOT EXISTS search_chunks (
    id INTEGER PRIMARY KEY,
    meeting_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    seq INTEGER NOT NULL,
    text TEXT NOT NULL,
    start_time REAL,
    end_time REAL,
    segment_ids TEXT
);

CREATE INDEX IF NOT EXISTS idx_search_chunks_meeting ON search_chunks(meeting_id, kind, seq);

CREATE VIRTUAL TABLE IF NOT EXISTS search_fts USING fts5(
    body,
    title,
    tokenize = 'unicode61 remove_diacritics 2'
);

-- No foreign key: a deleted meeting stays queued so that the sync removes its units.
CREATE TABLE IF NOT EXISTS search_dirty (
    meeting_id TEXT PRIMARY KEY
);

-- The triggers insert only an id that is not queued yet instead of using a conflict clause:
-- SQLite applies the outer statement's conflict clause to a trigger's statements, so under an
-- outer upsert or OR REPLACE a clause of their own would be replaced and the user's write could fail.
CREATE TRIGGER IF NOT EXISTS search_dirty_meeting_ins AFTER INSERT ON meetings
BEGIN
    INSERT INTO search_dirty (meeting_id)
    SELECT NEW.id WHERE NOT EXISTS (SELECT 1 FROM search_dirty WHERE meeting_id = NEW.id);
END;

CREATE TRIGGER IF NOT EXISTS search_dirty_meeting_upd AFTER UPDATE OF title, created_at ON meetings
BEGIN
    INSERT INTO search_dirty (meeting_id)
    SELECT NEW.id WHERE NOT EXISTS (SELECT 1 FROM search_dirty WHERE meeting_id = NEW.id);
END;

CREATE TRIGGER IF NOT EXISTS search_dirty_meeting_del AFTER DELETE ON meetings
BEGIN
    INSERT INTO search_dirty (meeting_id)
    SELECT OLD.id WHERE NOT EXISTS (SELECT 1 FROM search_dirty WHERE meeting_id = OLD.id);
END;

CREATE TRIGGER IF NOT EXISTS search_dirty_transcript_ins AFTER INSERT ON transcripts
BEGIN
    INSERT INTO search_dirty (meeting_id)
    SELECT NEW.meeting_id WHERE NOT EXISTS (SELECT 1 FROM search_dirty WHERE meeting_id = NEW.meeting_id);
END;

CREATE TRIGGER IF NOT EXISTS search_dirty_transcript_upd AFTER UPDATE OF transcript, speaker, audio_start_time, audio_end_time, meeting_id ON transcripts
BEGIN
    INSERT INTO search_dirty (meeting_id)
    SELECT OLD.meeting_id WHERE NOT EXISTS (SELECT 1 FROM search_dirty WHERE meeting_id = OLD.meeting_id);
    INSERT INTO search_dirty (meeting_id)
    SELECT NEW.meeting_id WHERE NOT EXISTS (SELECT 1 FROM search_dirty WHERE meeting_id = NEW.meeting_id);
END;

CREATE TRIGGER IF NOT EXISTS search_dirty_transcript_del AFTER DELETE ON transcripts
BEGIN
    INSERT INTO search_dirty (meeting_id)
    SELECT OLD.meeting_id WHERE NOT EXISTS (SELECT 1 FROM search_dirty WHERE meeting_id = OLD.meeting_id);
END;

CREATE TRIGGER IF NOT EXISTS search_dirty_summary_ins AFTER INSERT ON summary_processes
BEGIN
    INSERT INTO search_dirty (meeting_id)
    SELECT NEW.meeting_id WHERE NOT EXISTS (SELECT 1 FROM search_dirty WHERE meeting_id = NEW.meeting_id);
END;

CREATE TRIGGER IF NOT EXISTS search_dirty_summary_upd AFTER UPDATE OF result ON summary_processes
BEGIN
    INSERT INTO search_dirty (meeting_id)
    SELECT NEW.meeting_id WHERE NOT EXISTS (SELECT 1 FROM search_dirty WHERE meeting_id = NEW.meeting_id);
END;

CREATE TRIGGER IF NOT EXISTS search_dirty_summary_del AFTER DELETE ON summary_processes
BEGIN
    INSERT INTO search_dirty (meeting_id)
    SELECT OLD.meeting_id WHERE NOT EXISTS (SELECT 1 FROM search_dirty WHERE meeting_id = OLD.meeting_id);
END;

CREATE TRIGGER IF NOT EXISTS search_dirty_notes_ins AFTER INSERT ON meeting_notes
BEGIN
    INSERT INTO search_dirty (meeting_id)
    SELECT NEW.meeting_id WHERE NOT EXISTS (SELECT 1 FROM search_dirty WHERE meeting_id = NEW.meeting_id);
END;

CREATE TRIGGER IF NOT EXISTS search_dirty_notes_upd AFTER UPDATE OF notes_markdown ON meeting_notes
BEGIN
    INSERT INTO search_dirty (meeting_id)
    SELECT NEW.meeting_id WHERE NOT EXISTS (SELECT 1 FROM search_dirty WHERE meeting_id = NEW.meeting_id);
END;

CREATE TRIGGER IF NOT EXISTS search_dirty_notes_del AFTER DELETE ON meeting_notes
BEGIN
    INSERT INTO search_dirty (meeting_id)
    SELECT OLD.meeting_id WHERE NOT EXISTS (SELECT 1 FROM search_dirty WHERE meeting_id = OLD.meeting_id);
END;

CREATE TRIGGER IF NOT EXISTS search_dirty_speaker_ins AFTER INSERT ON speakers
BEGIN
    INSERT INTO search_dirty (meeting_id)
    SELECT NEW.meeting_id WHERE NOT EXISTS (SELECT 1 FROM search_dirty WHERE meeting_id = NEW.meeting_id);
END;

CREATE TRIGGER IF NOT EXISTS search_dirty_speaker_upd AFTER UPDATE OF display_name ON speakers
BEGIN
    INSERT INTO search_dirty (meeting_id)
    SELECT NEW.meeting_id WHERE NOT EXISTS (SELECT 1 FROM search_dirty WHERE meeting_id = NEW.meeting_id);
END;

CREATE TRIGGER IF NOT EXISTS search_dirty_speaker_del AFTER DELETE ON speakers
BEGIN
    INSERT INTO search_dirty (meeting_id)
    SELECT OLD.meeting_id WHERE NOT EXISTS (SELECT 1 FROM search_dirty WHERE meeting_id = OLD.meeting_id);
END;

-- Every meeting that exists at the upgrade enters the index at the next sync.
INSERT OR IGNORE INTO search_dirty (meeting_id) SELECT id FROM meetings;
