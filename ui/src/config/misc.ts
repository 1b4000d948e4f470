// Small helpers the configuration store shares with the pages.
import { invoke } from '../bridge';
import { translateActiveMessage } from '../i18n';
import { readLocalJson, writeLocal } from '../lib/storage';
import { Command } from '../bridge/names';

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

/**
 * Asks OK or Cancel before going on; true only for OK. The back end shows the question: as a
 * system dialog in the desktop window, in this page's own dialog over the loopback bridge. A
 * dialog that fails counts as Cancel.
 */
export async function askBeforeGoingOn(message: string): Promise<boolean> {
  try {
    const answer = await invoke(Command.plugin_dialog_message, {
      message,
      buttons: 'OkCancel',
      // The buttons speak the page's language, like the message the page wrote.
      okButtonLabel: translateActiveMessage('dialog.ok'),
      cancelButtonLabel: translateActiveMessage('x151.cancel'),
    });
    return answer === 'Ok';
  } catch (error) {
    console.warn('Could not ask before going on', error);
    return false;
  }
}
