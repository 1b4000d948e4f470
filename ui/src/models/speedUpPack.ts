// The speed-up pack as the pages see it: the progress event and the message for a pack command's
// failure ("code|detail"). The pack commands answer the PackStatus record.

/** The payload of "gpu-runtime-progress". */
export interface PackProgress {
  phase: string;
  done: number;
  total: number;
}

export const PACK_PROGRESS_EVENT = AppEvent.gpu_runtime_progress;

import { failureSentence, failureText, libraryFailureKind, rawFailureText, readFailure } from '../i18n/failure';
import { NOT_A_FILE } from '../lib/failure';
import { AppEvent } from '../bridge/names';

type Translate = (key: string, values?: Record<string, unknown>) => string;

const CODES = ['bad_zip', 'open_failed', 'hash_mismatch', 'missing_files', 'disk', 'network', 'http', 'no_url', 'busy', 'no_root'];

const packCode = (error: string) => {
  const bar = error.indexOf('|');
  return bar >= 0 ? error.slice(0, bar) : '';
};

/** The message for a failed pack command; a text without a known code is shown as a general error. */
export function packErrorText(t: Translate, error: string): string {
  const code = packCode(error);
  if (!CODES.includes(code)) {
    // A failure of a kind the pages know (no network, a full disk, …) says so itself.
    const failure = readFailure(error, t);
    return failure.kind === 'other' ? t('gpu.err.other', { detail: error }) : failure.text;
  }
  const detail = error.slice(code.length + 1);
  switch (code) {
    case 'open_failed':
      return detail === NOT_A_FILE ? t('shell.notAFile') : t('gpu.err.bad_zip');
    case 'bad_zip':
      return t('gpu.err.bad_zip');
    case 'hash_mismatch':
    case 'missing_files':
    case 'network':
      return t(`gpu.err.${code}`, { detail });
    case 'disk':
    case 'no_root': {
      const kind = libraryFailureKind(detail);
      return kind ? failureSentence(kind, t) : t('gpu.err.disk', { detail });
    }
    case 'http':
      return /^\s*(404|410)/.test(detail) ? t('v186.dl.gpuNotFound') : t('gpu.err.http', { detail });
    case 'no_url':
      return t('gpu.err.no_url');
    default:
      return t('gpu.err.busy');
  }
}

/**
 * The message for the pack's folder that could not be shown. Besides the pack's own code
 * ("no_root|") the command fails only with the back end's sentence, which names the folder and the
 * way round it and is shown as it is, with no general error's words before it.
 */
export function packFolderErrorText(t: Translate, error: unknown): string {
  const raw = rawFailureText(error);
  return CODES.includes(packCode(raw)) ? packErrorText(t, raw) : failureText(error, t);
}
