ALTER TABLE transcripts ADD COLUMN split_from TEXT;
