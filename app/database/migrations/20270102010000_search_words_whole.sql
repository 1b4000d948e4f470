-- The index holds each word whole, with its combining marks, and as its key without accents,
-- vowel points or strokes: a word typed with its accents decomposed was indexed in pieces, and
-- Greek, Hebrew, Arabic, Polish and Vietnamese words were found only as written; Thai sentences
-- are told apart into their words. The term lists are due again, and every meeting is indexed
-- again, in the background.
UPDATE search_list_state SET built_through = NULL, removed_since = 0;
INSERT INTO search_dirty (meeting_id)
SELECT id FROM meetings WHERE NOT EXISTS (SELECT 1 FROM search_dirty d WHERE d.meeting_id = meetings.id);
