/**
 * For a failure a page can go on without: the console says what failed and why, where a bug report
 * finds it, instead of the failure being dropped. With `fallback`, the promise then gives that value.
 *
 *   invoke('meeting_durations').catch(logFailure('meeting_durations'))
 *   const path = await invoke<string | null>('get_meeting_audio_file', args).catch(logFailure('get_meeting_audio_file', null));
 */
export function logFailure(what: string): (error: unknown) => undefined;
export function logFailure<T>(what: string, fallback: T): (error: unknown) => T;
export function logFailure<T>(what: string, fallback?: T): (error: unknown) => T | undefined {
  return (error: unknown) => {
    console.warn(`${what} failed`, error);
    return fallback;
  };
}

/** The detail of an "open_failed" answer for a path that names a folder, a pipe or a device. */
export const NOT_A_FILE = 'not a file';
