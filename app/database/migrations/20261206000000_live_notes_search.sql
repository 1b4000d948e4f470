-- No trigger watches meeting_copilot: queue the meetings that have live notes once, so that they
-- enter the search index at the next sync.
INSERT OR IGNORE INTO search_dirty (meeting_id) SELECT meeting_id FROM meeting_copilot;
