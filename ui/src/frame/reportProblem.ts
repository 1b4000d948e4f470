// "Report a problem": opens the feedback page with the program's facts in its address.

export const FEEDBACK_PAGE: string = import.meta.env.VITE_FEEDBACK_URL ?? 'https://mirola.app/feedback';
/** The build time, fixed when the UI is built. */
export const BUILD_STAMP: string = import.meta.env.VITE_BUILD_STAMP ?? new Date().toISOString().slice(0, 16) + 'Z';

/**
 * The system as the web view tells it ("Linux 6.1.0"), for when the back end cannot say: its
 * platform and, when it offers one, the platform version.
 */
export function webViewSystem(platform: string | null | undefined, platformVersion: string | null | undefined): string {
  return [platform, platformVersion].map((part) => (part ?? '').trim()).filter(Boolean).join(' ');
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
