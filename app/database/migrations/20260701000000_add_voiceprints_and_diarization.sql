CREATE TABLE IF NOT EXISTS voiceprints (
    id TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    last_seen_at TEXT
);

CREATE UNIQUE INDEX IF NOT EXISTS idx_voiceprints_name ON voiceprints(display_name COLLATE NOCASE);

-- A sample outlives the meeting it came from: source_meeting_id is information, not a reference.
CREATE TABLE IF NOT EXISTS voiceprint_samples (
    id TEXT PRIMARY KEY,
    voiceprint_id TEXT NOT NULL,
    embedding_model TEXT NOT NULL,
    embedding_dim INTEGER NOT NULL,
    embedding BLOB NOT NULL,
    speech_seconds REAL NOT NULL,
    origin TEXT NOT NULL,
    source_meeting_id TEXT,
    source_speaker_key TEXT,
    ranges_json TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (voiceprint_id) REFERENCES voiceprints(id) ON DELETE CASCADE
);

-- One sample per speaker of a meeting and embedding model; enrolled samples are not limited.
CREATE UNIQUE INDEX IF NOT EXISTS idx_vp_samples_src
    ON voiceprint_samples(source_meeting_id, source_speaker_key, embedding_model)
    WHERE source_meeting_id IS NOT NULL;

CREATE INDEX IF NOT EXISTS idx_vp_samples_person ON voiceprint_samples(voiceprint_id, embedding_model);

CREATE TABLE IF NOT EXISTS diarization_runs (
    meeting_id TEXT PRIMARY KEY,
    status TEXT NOT NULL,
    engine TEXT NOT NULL,
    embedding_model TEXT NOT NULL,
    source_channel TEXT NOT NULL,
    params_json TEXT,
    num_clusters INTEGER,
    duration_ms INTEGER,
    ran_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);

ALTER TABLE speakers ADD COLUMN centroid BLOB;
ALTER TABLE speakers ADD COLUMN embedding_model TEXT;
ALTER TABLE speakers ADD COLUMN speech_seconds REAL;
ALTER TABLE speakers ADD COLUMN match_state TEXT;
ALTER TABLE speakers ADD COLUMN suggested_voiceprint_id TEXT;
ALTER TABLE speakers ADD COLUMN suggested_score REAL;

ALTER TABLE transcripts ADD COLUMN speaker_origin TEXT;
ALTER TABLE transcripts ADD COLUMN speaker_conf REAL;
