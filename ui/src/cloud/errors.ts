// Failures of the online account and of online summaries, and the message each one shows.
import type { Translate } from '../i18n';

/** What a page does next about a failure: try again, open the service's upgrade page, or summarise here. */
export type CloudAdvice = 'retry' | 'upgrade' | 'useLocal';

export interface CloudError {
  code: string;
  upgradeUrl?: string | null;
  retryAfter?: number | null;
}

export interface CloudMessage {
  key: string;
  vars?: Record<string, number>;
  action?: CloudAdvice;
}

const MESSAGES: Record<string, [key: string, advice?: CloudAdvice]> = {
  'cloud.signin': ['v1810.err.signin', 'retry'],
  'cloud.expired': ['v1810.err.expired', 'retry'],
  'cloud.consent': ['v1810.err.consent', 'retry'],
  'cloud.quota': ['v1810.err.quota', 'upgrade'],
  'cloud.done': ['v1810.err.done'],
  'cloud.toolong': ['v1810.err.toolong', 'useLocal'],
  'cloud.busy': ['v1810.err.busy'],
  'cloud.offline': ['v1810.err.offline', 'retry'],
  'cloud.server': ['v1810.err.server', 'retry'],
  'cloud.empty': ['v1810.err.empty', 'retry'],
  'cloud.running': ['v1810.err.running'],
  'cloud.keystore': ['v1810.err.keystore'],
  'cloud.locked': ['v1810.err.locked'],
  'cloud.login.timeout': ['v1810.err.loginTimeout'],
  'cloud.login.failed': ['v1810.err.loginFailed'],
  'cloud.login.unverified': ['v1810.err.loginUnverified'],
  'cloud.storage': ['v1810.err.storage'],
  'cloud.netoff': ['v1811.cloud.switchFirst', 'retry'],
  'cloud.localonly': ['v1811.cloud.localOnly', 'useLocal'],
  'cloud.paused': ['v19.cerr.paused', 'useLocal'],
  'cloud.unverified': ['v19.cerr.unverified', 'retry'],
  'cloud.tooshort': ['v19.cerr.tooshort', 'useLocal'],
  'cloud.refused': ['v19.cerr.refused', 'useLocal'],
  'cloud.update': ['v19.cerr.update', 'useLocal'],
  'cloud.terms': ['v19.cerr.terms', 'retry'],
  'cloud.suspended': ['v19.cerr.suspended', 'useLocal'],
  'cloud.deleted': ['v19.cerr.deleted', 'useLocal'],
};

export const LOGIN_CANCELLED = 'cloud.login.cancelled';

function fromObject(value: object): CloudError | null {
  const { code, upgradeUrl, retryAfter } = value as Record<string, unknown>;
  if (typeof code !== 'string') return null;
  return {
    code,
    upgradeUrl: typeof upgradeUrl === 'string' ? upgradeUrl : null,
    retryAfter: typeof retryAfter === 'number' ? retryAfter : null,
  };
}

/**
 * Any failure in the one shape: a "cloud.…" text becomes its code, an error object with a code is
 * taken as it is, and anything else counts as a server failure. The bridge hands a command's error
 * over as the message of an Error, an object written as JSON.
 */
export function normaliseCloudError(error: unknown): CloudError {
  let value: unknown = error instanceof Error ? error.message : error;
  if (typeof value === 'string' && value.startsWith('{')) {
    try {
      value = JSON.parse(value);
    } catch {
      // a text after all
    }
  }
  if (typeof value === 'string' && value.startsWith('cloud.')) return { code: value };
  if (value && typeof value === 'object') return fromObject(value) ?? { code: 'cloud.server' };
  return { code: 'cloud.server' };
}

/** The message of a failure, or null for a cancelled sign-in, which shows nothing. */
export function cloudErrorMessage(error: CloudError): CloudMessage | null {
  if (error.code === LOGIN_CANCELLED) return null;
  const [key, advice] = MESSAGES[error.code] ?? MESSAGES['cloud.server'];
  if (error.code === 'cloud.busy' && typeof error.retryAfter === 'number' && error.retryAfter > 0) {
    return { key: 'v1810.err.busyMin', vars: { n: Math.ceil(error.retryAfter / 60) } };
  }
  if (advice === 'upgrade' && !error.upgradeUrl) return { key };
  return advice ? { key, action: advice } : { key };
}

/**
 * The sentence for a failure that the online account's or the sharing sync's commands name by its
 * "cloud.…" key; null for any other failure, which its own reader words.
 */
export function cloudFailureSentence(error: unknown, t: Translate): string | null {
  const text = error instanceof Error ? error.message : error;
  if (typeof text !== 'string' || !text.startsWith('cloud.')) return null;
  const message = cloudErrorMessage({ code: text });
  return message ? t(message.key, message.vars) : null;
}
