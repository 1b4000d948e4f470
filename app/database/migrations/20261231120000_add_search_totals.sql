-- How many meetings the search index holds chunks of, and how many chunks, kept by each write of
-- a meeting's chunks: the index's status read them by counting every chunk, which grew with the
-- library.
ALTER TABLE search_list_state ADD COLUMN chunk_count INTEGER NOT NULL DEFAULT 0;
ALTER TABLE search_list_state ADD COLUMN meeting_count INTEGER NOT NULL DEFAULT 0;
UPDATE search_list_state SET
  chunk_count = (SELECT count(*) FROM search_chunks),
  meeting_count = (SELECT count(DISTINCT meeting_id) FROM search_chunks)
WHERE id = 1;
