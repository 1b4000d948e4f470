// The kinds of failure a user is told about, by the codes the back end gives them (the App's
// table in `app/records/failure_kind.cpp`, which failureCodes.test.ts holds this list to): a
// failure travels as "<code>|<sentence>", and a command's refusal carries its code as the
// answer's "kind".
export const FAILURE_CODES = [
  'offline',
  'noNetwork',
  'nameNotResolved',
  'refused',
  'connectionLost',
  'redirectRefused',
  'serverError',
  'notOffered',
  'diskFull',
  'noPermission',
  'readOnly',
  'folderMissing',
  'notAFolder',
  'digestMismatch',
  'fileDamaged',
  'busyLibrary',
  'libraryFailed',
  'notAudio',
  'tooLong',
  'badValue',
  'meetingMissing',
  'ffmpegMissing',
  'noSummary',
  'alreadyRecording',
  'retranscriptionRunning',
  'microphoneFailed',
  'systemAudioFailed',
  'notChat',
  'speakerModelMissing',
  'diskFailed',
  'fileUnreadable',
  'unexpected',
] as const;

export type FailureCode = (typeof FAILURE_CODES)[number];

export function isFailureCode(code: unknown): code is FailureCode {
  return typeof code === 'string' && (FAILURE_CODES as readonly string[]).includes(code);
}
