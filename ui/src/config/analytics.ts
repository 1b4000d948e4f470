// The pages' analytics module. It starts only when "analytics.json" says the user opted in, which
// no page offers (the first run of this version switches it off once), so in practice every
// report returns at once. The back end's analytics commands accept what is sent and keep nothing.
import { appVersion, invoke, storeGet, storeSet } from '../bridge';
import { logFailure } from '../lib/failure';
import { Command } from '../bridge/names';

export const ANALYTICS_STORE = 'analytics.json';

let initialized = false;
let initializing: Promise<void> | null = null;
let sessionId = '';

/**
 * Reads the consent from the analytics store. The first run of this version resets any earlier
 * consent to off once (marked by "analyticsDefaultOffMigrationV1"); after that the stored choice
 * holds, and anything but true counts as off.
 */
export async function loadAnalyticsConsent(): Promise<boolean> {
  const opted = await storeGet(ANALYTICS_STORE, 'analyticsOptedIn');
  if (opted === null) await storeSet(ANALYTICS_STORE, 'analyticsOptedIn', false);
  const migrated = await storeGet(ANALYTICS_STORE, 'analyticsDefaultOffMigrationV1');
  if (migrated === null) {
    await storeSet(ANALYTICS_STORE, 'analyticsOptedIn', false);
    await storeSet(ANALYTICS_STORE, 'analyticsDefaultOffMigrationV1', true);
    return false;
  }
  return opted === true;
}

/** The platform, system and processor as the browser's user agent tells them. */
export function deviceDescription(userAgent: string): { platform: string; os_version: string; architecture: string } {
  const ua = userAgent.toLowerCase();
  const platform = ua.includes('mac') ? 'macOS' : ua.includes('win') ? 'Windows' : ua.includes('linux') ? 'Linux' : 'unknown';
  const architecture =
    ua.includes('arm') || ua.includes('aarch64')
      ? 'aarch64'
      : ua.includes('x86_64') || ua.includes('x64')
        ? 'x86_64'
        : ua.includes('x86')
          ? 'x86'
          : 'unknown';
  return { platform, os_version: `${platform} (${userAgent})`, architecture };
}

const makeUserId = () => `user_${Date.now()}_${Math.random().toString(36).slice(2, 11)}`;

/** The installation's user id, made once; in the window's session storage when the store fails. */
async function persistentUserId(): Promise<string> {
  try {
    const stored = await storeGet(ANALYTICS_STORE, 'user_id');
    if (typeof stored === 'string' && stored) return stored;
    const made = makeUserId();
    await storeSet(ANALYTICS_STORE, 'user_id', made);
    await storeSet(ANALYTICS_STORE, 'is_first_launch', true);
    return made;
  } catch {
    let id = sessionStorage.getItem('quorvane_user_id');
    if (!id) {
      id = makeUserId();
      sessionStorage.setItem('quorvane_user_id', id);
      sessionStorage.setItem('is_first_launch', 'true');
    }
    return id;
  }
}

/** One `init_analytics` at a time; a failed one is tried again by the next caller. */
function initialize(): Promise<void> {
  if (initialized) return Promise.resolve();
  initializing ??= invoke(Command.init_analytics).then(
    () => {
      initialized = true;
      initializing = null;
    },
    (error: unknown) => {
      initializing = null;
      throw error;
    },
  );
  return initializing;
}

export const isAnalyticsInitialized = () => initialized;

/** Sends one event with text properties; nothing unless the module runs. */
export async function reportEvent(eventName: string, properties: Record<string, string> = {}): Promise<void> {
  if (!initialized) {
    console.warn('Analytics not initialized');
    return;
  }
  await invoke(Command.track_event, { eventName, properties });
}

let startup: Promise<boolean> | null = null;

/**
 * Start-up, once per start of the frame (later calls share the first): only with the user's
 * consent does anything reach the back end. Answers whether the module runs.
 */
export function startAnalytics(now: Date = new Date()): Promise<boolean> {
  startup ??= start(now);
  return startup;
}

async function start(now: Date): Promise<boolean> {
  if (!(await loadAnalyticsConsent())) return false;
  const userId = await persistentUserId();
  await initialize();
  const device = deviceDescription(navigator.userAgent);
  await storeSet(ANALYTICS_STORE, 'platform', device.platform);
  await storeSet(ANALYTICS_STORE, 'os_version', device.os_version);
  await storeSet(ANALYTICS_STORE, 'architecture', device.architecture);
  const storedFirstSeen = await storeGet(ANALYTICS_STORE, 'first_launch_date');
  const firstSeen = typeof storedFirstSeen === 'string' ? storedFirstSeen : null;
  if (firstSeen === null) await storeSet(ANALYTICS_STORE, 'first_launch_date', now.toISOString());
  const version = await appVersion().catch(() => 'unknown');
  await invoke(Command.identify_user, { userId, properties: { app_version: version, ...device, first_seen: firstSeen ?? now.toISOString() } });
  sessionId = await invoke(Command.start_analytics_session, { userId });
  if (sessionId) await reportEvent('session_started', { session_id: sessionId, ...device });
  if ((await storeGet(ANALYTICS_STORE, 'is_first_launch')) === true) {
    await invoke(Command.track_user_first_launch);
    await storeSet(ANALYTICS_STORE, 'is_first_launch', false);
  }
  await reportEvent('app_started', { timestamp: now.toISOString() });
  const today = now.toISOString().slice(0, 10);
  if ((await storeGet(ANALYTICS_STORE, 'last_daily_tracked')) !== today) {
    await invoke(Command.track_daily_active_user);
    await storeSet(ANALYTICS_STORE, 'last_daily_tracked', today);
  }
  window.addEventListener('unload', () => {
    if (sessionId) void reportEvent('session_ended', { session_id: sessionId }).catch(logFailure('session_ended'));
    void invoke(Command.end_analytics_session).catch(logFailure(Command.end_analytics_session));
  });
  return true;
}
