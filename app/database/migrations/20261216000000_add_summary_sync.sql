ALTER TABLE meetings ADD COLUMN summary_server_id TEXT;
ALTER TABLE meetings ADD COLUMN summary_synced_hash TEXT;
ALTER TABLE meetings ADD COLUMN summary_synced_local TEXT;
