ALTER TABLE meetings ADD COLUMN title_source TEXT;
