-- NULL: the language is not known (older meetings).
ALTER TABLE transcripts ADD COLUMN language TEXT;
