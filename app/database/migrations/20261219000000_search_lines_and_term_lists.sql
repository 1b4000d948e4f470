-- Search hits point at the transcript lines that hold the words found: each chunk keeps where its
-- rows' lines start in its text and when they were said ([[first_char, start, end], …]).
ALTER TABLE search_chunks ADD COLUMN segment_spans TEXT;

-- The term lists: for each term that many chunks hold, the chunks where it counts most (bm25's
-- weight of the term in the chunk, before its rarity), so that a search for a common word scores
-- those and the chunks added since instead of every chunk that holds it. Derived data, remade by
-- the program from the index.
CREATE TABLE IF NOT EXISTS search_term_lists (
    term TEXT PRIMARY KEY,
    chunks INTEGER NOT NULL,
    built_through INTEGER NOT NULL
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS search_term_top (
    term TEXT NOT NULL,
    impact REAL NOT NULL,
    chunk_id INTEGER NOT NULL,
    PRIMARY KEY (term, impact, chunk_id)
) WITHOUT ROWID;

-- Chunk ids are never given twice (a chunk added after a list was made always has a higher id
-- than the list knows); when the lists were last made, and how many of the chunks they knew have
-- gone since.
CREATE TABLE IF NOT EXISTS search_list_state (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    last_chunk_id INTEGER NOT NULL,
    built_through INTEGER,
    removed_since INTEGER NOT NULL DEFAULT 0
);
INSERT INTO search_list_state (id, last_chunk_id) SELECT 1, coalesce(max(id), 0) FROM search_chunks;

-- The newest meetings first, and meetings within dates, without reading every meeting.
CREATE INDEX IF NOT EXISTS idx_meetings_created_instant ON meetings(datetime(created_at));

-- Words are indexed case-folded now (ß as ss, ligatures apart): every meeting is indexed again,
-- in the background; until then its earlier chunks still answer searches.
INSERT INTO search_dirty (meeting_id)
SELECT id FROM meetings WHERE NOT EXISTS (SELECT 1 FROM search_dirty d WHERE d.meeting_id = meetings.id);
