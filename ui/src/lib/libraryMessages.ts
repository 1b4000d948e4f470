// The messages of the libraries beneath the program (curl, SQLite as the database layer words it,
// FFmpeg, the JSON library, the system) and the kind of failure each tells. A page never shows
// such a message: it shows the kind's sentence, and the message goes to the log. The back end
// reads this same list (it is built into the program), so both sides sort a message alike.
//
// One entry a line, the text in lower case as it occurs inside the message; the first entry found
// decides, so the more particular come first.
import type { FailureCode } from './failureCodes';

export const LIBRARY_MESSAGES: readonly (readonly [string, FailureCode])[] = [
  ['could not resolve host', 'nameNotResolved'],
  ["couldn't resolve host", 'nameNotResolved'],
  ['could not resolve proxy', 'nameNotResolved'],
  ['temporary failure in name resolution', 'nameNotResolved'],
  ['network is unreachable', 'noNetwork'],
  ['no route to host', 'noNetwork'],
  ['connection refused', 'refused'],
  ['failed to connect to', 'refused'],
  ["couldn't connect to server", 'refused'],
  ['operation timed out', 'connectionLost'],
  ['connection reset', 'connectionLost'],
  ['error sending request', 'connectionLost'],
  ['error reading a body from connection', 'connectionLost'],
  ['error decoding response body', 'connectionLost'],
  ['error following redirect', 'redirectRefused'],
  ['database is locked', 'busyLibrary'],
  ['database table is locked', 'busyLibrary'],
  ['(code: 5)', 'busyLibrary'],
  ['(code: 6)', 'busyLibrary'],
  ['(code: 517)', 'busyLibrary'],
  ['database or disk is full', 'diskFull'],
  ['(code: 13)', 'diskFull'],
  // SQLITE_CORRUPT_VTAB: a search index out of step with the rows it indexes, not a damaged file.
  ['(code: 267)', 'libraryFailed'],
  // SQLite's input/output errors of a read, a write or a flush the disk refused (SQLITE_IOERR and
  // its READ, SHORT_READ, WRITE, FSYNC, DIR_FSYNC and TRUNCATE kinds).
  ['(code: 10)', 'diskFailed'],
  ['(code: 266)', 'diskFailed'],
  ['(code: 522)', 'diskFailed'],
  ['(code: 778)', 'diskFailed'],
  ['(code: 1034)', 'diskFailed'],
  ['(code: 1290)', 'diskFailed'],
  ['(code: 1546)', 'diskFailed'],
  ['database disk image is malformed', 'fileDamaged'],
  ['file is not a database', 'fileDamaged'],
  ['error returned from database', 'libraryFailed'],
  ['error communicating with database', 'libraryFailed'],
  ['error occurred while decoding column', 'libraryFailed'],
  ['no rows returned by a query', 'libraryFailed'],
  ['invalid data found when processing input', 'notAudio'],
  ['unknown sample rate', 'notAudio'],
  ['could not find codec parameters', 'notAudio'],
  ['moov atom not found', 'notAudio'],
  ['decoder not found', 'notAudio'],
  ['[json.exception.', 'badValue'],
  ['no space left on device', 'diskFull'],
  ['disk quota exceeded', 'diskFull'],
  ['permission denied', 'noPermission'],
  ['read-only file system', 'readOnly'],
  ['input/output error', 'diskFailed'],
  ['not a directory', 'notAFolder'],
];
