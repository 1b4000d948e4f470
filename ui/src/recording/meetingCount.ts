// The count of recorded meetings kept in the analytics store. It is kept whether or not analytics
// is switched on (nothing is sent from it): the total, the time of the last one and a count per
// UTC day.
import { storeGet, storeSet } from '../bridge';

const STORE = 'analytics.json';

export async function countCompletedMeeting(now: Date = new Date()): Promise<void> {
  const total = await storeGet(STORE, 'total_meetings');
  const daily = await storeGet(STORE, 'daily_meeting_counts');
  const days: Record<string, number> = daily && typeof daily === 'object' && !Array.isArray(daily) ? { ...(daily as Record<string, number>) } : {};
  const today = now.toISOString().slice(0, 10);
  days[today] = (typeof days[today] === 'number' ? days[today] : 0) + 1;
  await storeSet(STORE, 'total_meetings', (typeof total === 'number' ? total : 0) + 1);
  await storeSet(STORE, 'last_meeting_date', now.toISOString());
  await storeSet(STORE, 'daily_meeting_counts', days);
}
