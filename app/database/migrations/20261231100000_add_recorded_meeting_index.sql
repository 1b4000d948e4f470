-- The meetings that have a recording folder, newest first, as the cleanup's list of short or
-- silent meetings asks for them: only a recorded meeting can be judged, and without it the list
-- looked every meeting of the library up to pass over those that have no recording.
CREATE INDEX IF NOT EXISTS idx_meetings_recorded ON meetings(created_at, id)
  WHERE deleted_at IS NULL AND folder_path IS NOT NULL;
