-- Level 1 (only on this computer) for every meeting that exists: nothing is uploaded unasked.
ALTER TABLE meetings ADD COLUMN share_level INTEGER NOT NULL DEFAULT 1 CHECK (share_level BETWEEN 1 AND 5);
ALTER TABLE meetings ADD COLUMN share_emails TEXT;
ALTER TABLE meetings ADD COLUMN synced_at TEXT;
ALTER TABLE meetings ADD COLUMN server_meeting_id TEXT;
ALTER TABLE meetings ADD COLUMN server_owner TEXT;
ALTER TABLE meetings ADD COLUMN server_emails TEXT;
ALTER TABLE meetings ADD COLUMN share_confirmed INTEGER NOT NULL DEFAULT 0;
ALTER TABLE meetings ADD COLUMN share_issue TEXT;
ALTER TABLE meetings ADD COLUMN share_link TEXT;
ALTER TABLE meetings ADD COLUMN share_link_expires TEXT;

-- No reference to meetings: the meeting is gone, its online copy still has to be removed.
CREATE TABLE share_removals (
    server_meeting_id TEXT PRIMARY KEY NOT NULL,
    server_owner TEXT,
    created_at TEXT NOT NULL
);
