-- One speaker's Korean lines are joined with a space in a transcript chunk, as Korean writes its
-- words: they were joined without one, as Chinese and Japanese lines are, and two lines read as
-- one word. The meetings whose transcript chunks hold Korean are indexed again, in the background.
-- They are found through the index of single characters, by its Hangul terms alone: a large
-- library is not read chunk by chunk before the program opens. A meeting still queued is
-- indexed again anyway.
CREATE VIRTUAL TABLE temp.korean_lines_characters USING fts5vocab(main, search_chars, instance);
INSERT INTO search_dirty (meeting_id)
SELECT DISTINCT c.meeting_id FROM temp.korean_lines_characters v JOIN search_chunks c ON c.id = v.doc
WHERE v.term >= '가' AND v.term <= '힣' AND v.col = 'body' AND c.kind = 'transcript'
  AND NOT EXISTS (SELECT 1 FROM search_dirty d WHERE d.meeting_id = c.meeting_id);
DROP TABLE temp.korean_lines_characters;
