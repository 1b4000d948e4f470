import { beforeEach, describe, expect, it, vi } from 'vitest';
import * as fake from '../bridge/fake.testkit';
import { Command } from '../bridge/names';

// The same fake for every fresh copy of the module below.
vi.mock('../bridge', () => fake);
const { bridge } = fake;
// The analytics store and the commands sent; the module keeps everything in that one store.
const store: Record<string, unknown> = {};
const calls = bridge.calls;

// A fresh module per test: it starts once per page.
const load = async () => {
  vi.resetModules();
  return import('./analytics');
};

beforeEach(() => {
  for (const key of Object.keys(store)) delete store[key];
  calls.length = 0;
  bridge.stores = { 'analytics.json': store };
  bridge.answers = {
    init_analytics: null,
    identify_user: null,
    start_analytics_session: '',
    track_user_first_launch: null,
    track_event: null,
    track_daily_active_user: null,
    end_analytics_session: null,
  };
});

describe('the analytics module', () => {
  it('switches itself off on a first start, calls no analytics command and reports nothing', async () => {
    const analytics = await load();
    expect(await analytics.startAnalytics()).toBe(false);
    expect(bridge.stores).toEqual({ 'analytics.json': { analyticsOptedIn: false, analyticsDefaultOffMigrationV1: true } });
    await analytics.reportEvent('beta_feature_toggled', { feature: 'x', enabled: 'true' });
    expect(calls).toEqual([]);

    // Consent stored earlier is reset by the first start of this version; later the choice holds.
    Object.assign(store, { analyticsOptedIn: true });
    delete store.analyticsDefaultOffMigrationV1;
    expect(await (await load()).startAnalytics()).toBe(false);
    expect(store.analyticsOptedIn).toBe(false);
  });

  it('with consent starts a session for the installation and sends reports through the module', async () => {
    Object.assign(store, { analyticsOptedIn: true, analyticsDefaultOffMigrationV1: true });
    const analytics = await load();
    const now = new Date('2026-03-01T10:00:00Z');
    expect(await analytics.startAnalytics(now)).toBe(true);
    expect(await analytics.startAnalytics(now)).toBe(true);
    const userId = store.user_id as string;
    expect(userId).toMatch(/^user_\d+_[0-9a-z]{1,9}$/);
    expect(calls.map((c) => c.command)).toEqual([
      Command.init_analytics,
      Command.identify_user,
      Command.start_analytics_session,
      Command.track_user_first_launch,
      Command.track_event,
      Command.track_daily_active_user,
    ]);
    expect(calls.find((c) => c.command === Command.start_analytics_session)?.args).toEqual({ userId });
    expect(calls.find((c) => c.command === Command.identify_user)?.args?.userId).toBe(userId);
    expect(calls.find((c) => c.command === Command.track_event)?.args).toEqual({
      eventName: 'app_started',
      properties: { timestamp: '2026-03-01T10:00:00.000Z' },
    });
    expect(store).toMatchObject({ is_first_launch: false, last_daily_tracked: '2026-03-01', first_launch_date: now.toISOString() });

    calls.length = 0;
    await analytics.reportEvent('beta_feature_toggled', { feature: 'x', enabled: 'false' });
    expect(calls).toEqual([{ command: Command.track_event, args: { eventName: 'beta_feature_toggled', properties: { feature: 'x', enabled: 'false' } } }]);

    // The next start on the same day: the same user, no first launch, no second daily report.
    calls.length = 0;
    await (await load()).startAnalytics(new Date('2026-03-01T18:00:00Z'));
    expect(calls.map((c) => c.command)).toEqual([Command.init_analytics, Command.identify_user, Command.start_analytics_session, Command.track_event]);
    expect(store.user_id).toBe(userId);
  });

  it('describes the device from the user agent', async () => {
    const { deviceDescription } = await load();
    const cases: [string, string, string][] = [
      ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'Linux', 'x86_64'],
      ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Windows', 'x86_64'],
      ['Mozilla/5.0 (Macintosh; ARM Mac OS X 14_0)', 'macOS', 'aarch64'],
      ['Mozilla/5.0 (X11; Linux i686)', 'Linux', 'unknown'],
      ['Something', 'unknown', 'unknown'],
    ];
    for (const [ua, platform, architecture] of cases) {
      expect(deviceDescription(ua)).toEqual({ platform, os_version: `${platform} (${ua})`, architecture });
    }
  });
});
