-- One speaker's Korean lines are joined with a space in a transcript chunk, as Korean writes its
-- words: they were joined without one, as Chinese and Japanese lines are, and two lines read as
-- one word. The meetings whose transcript chunks hold Korean are indexed again, in the background.
INSERT INTO search_dirty (meeting_id)
SELECT DISTINCT c.meeting_id FROM search_chunks c
WHERE c.kind = 'transcript' AND c.text GLOB '*[가-힣]*'
  AND NOT EXISTS (SELECT 1 FROM search_dirty d WHERE d.meeting_id = c.meeting_id);
