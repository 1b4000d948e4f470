-- The start of an event as its feed writes it (a date, or a wall time), beside the start in UTC.
-- An all-day or floating event is placed in the computer's zone, so its start in UTC moves when
-- the computer changes zone; a recorded meeting's link is matched by the written start then.
ALTER TABLE calendar_events ADD COLUMN written_start TEXT;
ALTER TABLE meeting_calendar_links ADD COLUMN written_start TEXT;
