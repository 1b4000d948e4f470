// Small helpers the configuration store shares with the pages.
import { invoke } from '../bridge';
import { readLocalJson, writeLocal } from '../lib/storage';

const UNREACHABLE = [
  'cannot connect',
  'connection refused',
  'cli not found',
  'not in path',
  'ollama cli not found',
  'not found or not in path',
  'please check if the server is running',
  'please check if the ollama server is running',
  'econnrefused',
];

/** Whether an error text says the Ollama server cannot be reached. */
export function isOllamaUnreachable(error: string): boolean {
  const lower = error.toLowerCase();
  return UNREACHABLE.some((phrase) => lower.includes(phrase));
}

/** The features in test that can be switched; none at present. */
export const KNOWN_BETA_FEATURES: readonly string[] = [];
const BETA_KEY = 'betaFeatures';

/** Stored switches of known features whose value is a boolean; everything else is dropped. */
export function loadBetaFeatures(known: readonly string[] = KNOWN_BETA_FEATURES): Record<string, boolean> {
  const stored = readLocalJson<unknown>(BETA_KEY, {});
  const features: Record<string, boolean> = {};
  if (stored && typeof stored === 'object' && !Array.isArray(stored)) {
    for (const [name, value] of Object.entries(stored)) {
      if (known.includes(name) && typeof value === 'boolean') features[name] = value;
    }
  }
  return features;
}

export function saveBetaFeatures(features: Record<string, boolean>): void {
  writeLocal(BETA_KEY, JSON.stringify(features));
}

function insideDesktopWindow(): boolean {
  const host = globalThis as { webkit?: { messageHandlers?: { rpc?: unknown } } };
  return Boolean(host.webkit?.messageHandlers?.rpc);
}

/** Asks OK or Cancel before going on; true only for OK. A dialog that fails counts as Cancel. */
export async function askBeforeGoingOn(message: string): Promise<boolean> {
  try {
    if (!insideDesktopWindow()) return globalThis.confirm(message);
    const answer = await invoke<string>('plugin:dialog|message', { message, buttons: 'OkCancel' });
    return answer === 'Ok';
  } catch (error) {
    console.warn('Could not ask before going on', error);
    return false;
  }
}
