-- The meetings a run of the search index has taken off the queue and not written yet. Taking a
-- batch moves its meetings here in one transaction, and a meeting leaves with the write of its
-- chunks; a run killed in between leaves them, and the next run puts them back on the queue.
-- No foreign key, as for the queue: a deleted meeting is taken so that its chunks are removed.
CREATE TABLE IF NOT EXISTS search_taken (
    meeting_id TEXT PRIMARY KEY
);
