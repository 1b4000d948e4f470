// The updater service of the pages: the check against the release endpoint (quiet at start-up,
// on request otherwise), the install, and how an offered release's notes and date are read.
import { invoke } from '../bridge';
import { formatDate } from '../i18n/dates';
import { appTitle } from '../i18n/languages';
import { Command, type UpdateCheck } from '../bridge/names';

/** What a check found, as the frame and its update dialog read it. */
export interface UpdateInfo {
  available: boolean;
  configured: boolean;
  version: string | null;
  currentVersion: string;
  date: string | null;
  body: string | null;
  changelog: unknown;
}

// A check answered within the hour is not repeated by a check that is not forced: the frame
// mounting again (a visit to another page) must not ask the release server again. A check that
// failed (offline, no server) is tried again after ten minutes, not at every mounting.
const RECENT_MS = 60 * 60 * 1000;
const FAILED_RETRY_MS = 10 * 60 * 1000;
let lastAnswered: number | null = null;
let lastFailed: number | null = null;

export const updaterService = {
  wasCheckedRecently(): boolean {
    const now = Date.now();
    return (lastAnswered !== null && now - lastAnswered < RECENT_MS) || (lastFailed !== null && now - lastFailed < FAILED_RETRY_MS);
  },

  /** A forced check is the user's own; one that is not forced honours the start-up switch. */
  async checkForUpdates(force: boolean): Promise<UpdateInfo> {
    let reply: UpdateCheck;
    try {
      reply = await invoke(Command.update_check, { startup: !force });
    } catch (error) {
      lastFailed = Date.now();
      throw error;
    }
    lastAnswered = Date.now();
    return {
      available: reply.available === true,
      configured: reply.configured === true,
      version: reply.version ?? null,
      currentVersion: reply.currentVersion ?? '',
      date: reply.date ?? null,
      body: reply.notes ?? null,
      changelog: reply.changelog ?? null,
    };
  },

  /** Resolves only if the program did not restart into the new version; fails with the reason. */
  async installUpdate(): Promise<void> {
    await invoke(Command.update_install);
  },

  /** Forgets the last check (tests). */
  reset(): void {
    lastAnswered = null;
    lastFailed = null;
  },
};

export interface ReleaseNotes {
  title: string;
  new: string[];
  improved: string[];
  fixed: string[];
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function notesOf(entry: unknown, app: string): ReleaseNotes | null {
  if (!isObject(entry)) return null;
  const fill = (text: string) => text.split('{app}').join(app);
  const list = (value: unknown) =>
    Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string' && item.trim() !== '').map(fill) : [];
  const notes = {
    title: typeof entry.title === 'string' ? fill(entry.title) : '',
    new: list(entry.new),
    improved: list(entry.improved),
    fixed: list(entry.fixed),
  };
  return notes.new.length + notes.improved.length + notes.fixed.length > 0 ? notes : null;
}

/**
 * The release manifest's notes for the interface language, else its English ones. A language
 * whose lists hold no non-blank text counts as absent; "{app}" becomes the product's name.
 */
export function releaseNotesFor(changelog: unknown, lang: string): ReleaseNotes | null {
  if (!isObject(changelog)) return null;
  const app = appTitle(lang);
  return notesOf(changelog[lang], app) ?? notesOf(changelog.en, app);
}

// The release date as the back end writes it: "2025-03-14 17:30:00.25 +08:00:00".
const RELEASE_DATE = /^(\d{4}-\d{2}-\d{2}) (\d{1,2}):(\d{2}):(\d{2})(\.\d+)? ([+-])(\d{2}):(\d{2})(?::(\d{2}))?$/;

/** The release date in the interface language's date form; a text that is no date stays as it is. */
export function releaseDateText(text: string, lang: string): string {
  const parts = RELEASE_DATE.exec(text.trim());
  if (parts) {
    // Only the day is shown, so the fraction and the offset's seconds are left out.
    const [, day, hour, minute, second, , sign, offsetHours, offsetMinutes] = parts;
    const iso = `${day}T${hour.padStart(2, '0')}:${minute}:${second}${sign}${offsetHours}:${offsetMinutes}`;
    return formatDate(iso, lang);
  }
  return formatDate(text, lang);
}
