ALTER TABLE transcripts ADD COLUMN created_at TEXT;
ALTER TABLE transcripts ADD COLUMN updated_at TEXT;
ALTER TABLE transcripts ADD COLUMN deleted_at TEXT;

ALTER TABLE projects ADD COLUMN deleted_at TEXT;

ALTER TABLE glossary_terms ADD COLUMN deleted_at TEXT;
