-- The index counts combining marks as part of their words: the vowel signs and viramas of
-- Devanagari and the other Indic writings, the vowels and tone marks of Thai, Lao, Khmer and
-- Burmese are letters, which the tokenizer took for separators (काम was indexed as क and म, and
-- found कीम), and the words' keys dropped (काम, कमा and कम were one word). The accents of Latin,
-- Greek and Cyrillic letters and the Arabic and Hebrew vowel points are still left out of the
-- keys. The index is made anew, in the background; the term lists are due again.
DROP TABLE IF EXISTS search_fts;
CREATE VIRTUAL TABLE search_fts USING fts5(body, title, tokenize = 'unicode61 remove_diacritics 2 categories ''L* N* Co M*''');
UPDATE search_list_state SET built_through = NULL, removed_since = 0;
INSERT INTO search_dirty (meeting_id)
SELECT id FROM meetings WHERE NOT EXISTS (SELECT 1 FROM search_dirty d WHERE d.meeting_id = meetings.id);
