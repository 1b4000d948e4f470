-- The meetings outside the trash in list order (newest first, then by id, read backwards): a page
-- of the list, such as the MCP server's, is read from its first rows instead of sorting the
-- whole library for it.
CREATE INDEX IF NOT EXISTS idx_meetings_listed ON meetings(deleted_at, created_at, id);
