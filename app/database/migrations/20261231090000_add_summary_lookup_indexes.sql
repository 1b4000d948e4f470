-- The summaries by their status, as every start reads it to close the runs a closed program cut
-- off, and by the source their result names, as the home page asks for those made online: without
-- them each read went through every meeting's summary for the few, if any, it was looking for.
CREATE INDEX IF NOT EXISTS idx_summary_processes_status ON summary_processes(LOWER(status));
CREATE INDEX IF NOT EXISTS idx_summary_processes_source ON summary_processes(
    (CASE WHEN json_valid(result) THEN json_extract(result, '$.source') END), meeting_id);
