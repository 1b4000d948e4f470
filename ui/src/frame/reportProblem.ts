// "Report a problem": opens the feedback page with the program's facts in its address.

export const FEEDBACK_PAGE: string = import.meta.env.VITE_FEEDBACK_URL ?? 'https://mirola.app/feedback';
/** The build time, fixed when the UI is built. */
export const BUILD_STAMP: string = import.meta.env.VITE_BUILD_STAMP ?? new Date().toISOString().slice(0, 16) + 'Z';

export function osName(platformVersion: string | null | undefined): string {
  const major = Number.parseInt(platformVersion ?? '', 10);
  if (major >= 13) return 'Windows 11';
  if (major >= 1) return 'Windows 10';
  return 'Windows';
}

/** The feedback address; each value is trimmed, cut to 40 characters and left out when empty. */
export function feedbackUrl(facts: { version: string; build: string; os: string; lang: string }, page = FEEDBACK_PAGE): string {
  const url = new URL(page);
  url.searchParams.set('product', 'desktop');
  for (const [key, raw] of Object.entries(facts)) {
    const value = raw.trim().slice(0, 40);
    if (value) url.searchParams.set(key, value);
  }
  return url.toString();
}
