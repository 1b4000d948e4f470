-- The term lists become posting lists: for each term that many chunks hold, every one of its
-- chunks with a bound on the term's weight there (bm25's, before the term's rarity), so that the
-- ranked search can prove which chunks are the best without scoring every chunk that holds a word.
-- Derived data, remade by the program from the index; the chunks a list knows that have gone since
-- it was made are noted, so the search counts a term's chunks exactly. The lists are due again.
DROP TABLE IF EXISTS search_term_top;
DROP TABLE IF EXISTS search_term_lists;
CREATE TABLE IF NOT EXISTS search_term_postings (
    term TEXT PRIMARY KEY,
    chunks INTEGER NOT NULL,
    postings BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS search_removed_chunks (
    seq INTEGER PRIMARY KEY,
    chunk_id INTEGER NOT NULL UNIQUE
);
ALTER TABLE search_list_state ADD COLUMN built_average REAL;
UPDATE search_list_state SET built_through = NULL, removed_since = 0;

-- One-character Chinese, Japanese and Korean terms: each chunk's CJK characters one by one, in a
-- table of their own (the words' table holds pairs), with posting lists of their own. Every
-- meeting is indexed again, in the background, to fill it.
CREATE VIRTUAL TABLE IF NOT EXISTS search_chars USING fts5(body, title, tokenize = 'unicode61 remove_diacritics 2');
CREATE TABLE IF NOT EXISTS search_char_postings (
    term TEXT PRIMARY KEY,
    chunks INTEGER NOT NULL,
    postings BLOB NOT NULL
);
ALTER TABLE search_list_state ADD COLUMN built_char_average REAL;
INSERT INTO search_dirty (meeting_id)
SELECT id FROM meetings WHERE NOT EXISTS (SELECT 1 FROM search_dirty d WHERE d.meeting_id = meetings.id);
