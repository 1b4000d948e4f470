ALTER TABLE summary_processes ADD COLUMN result_other TEXT;
