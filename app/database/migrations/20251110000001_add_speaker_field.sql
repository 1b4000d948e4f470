-- NULL for meetings recorded before speakers were told apart.
ALTER TABLE transcripts ADD COLUMN speaker TEXT;
