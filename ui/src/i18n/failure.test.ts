// The one road from a failure to the sentence a page shows: the back end's kinds, the older
// codes, and the libraries' own messages that must never reach a page.
import { describe, expect, it } from 'vitest';
import { DICTIONARIES, formatMessage } from './translate';
import { FAILURE_CODES } from '../lib/failureCodes';
import { failureText, readFailure } from './failure';
import { LIBRARY_MESSAGES } from '../lib/libraryMessages';

const en = (key: string, values?: Record<string, unknown>) => formatMessage(DICTIONARIES.en[key] ?? key, values);
const de = (key: string, values?: Record<string, unknown>) => formatMessage(DICTIONARIES.de[key] ?? key, values);

describe('reading a failure', () => {
  it.each([
    // A refused call that names its kind: its sentence is shown as the back end wrote it.
    ['a refusal with its kind', Object.assign(new Error('Die Besprechungsbibliothek ist beschäftigt.'), { kind: 'busyLibrary' }), 'busyLibrary', 'Die Besprechungsbibliothek ist beschäftigt.'],
    ['a failure text from an event', 'noNetwork|This computer cannot reach the server.', 'noNetwork', 'This computer cannot reach the server.'],
    // The libraries' own words become their kind's sentence.
    ['curl, wrapped twice', 'Failed to download model: Failed to start download: error sending request: Could not resolve host: huggingface.co', 'nameNotResolved', en('failure.nameNotResolved')],
    ['curl, a refusal', 'error sending request: Failed to connect to 127.0.0.1 port 9: Connection refused', 'refused', en('failure.refused')],
    ['SQLite busy', 'error returned from database: (code: 5) database is locked', 'busyLibrary', en('failure.busyLibrary')],
    ['SQLite, another fault', 'error returned from database: (code: 1) no such table: meetings', 'libraryFailed', en('failure.libraryFailed')],
    ['FFmpeg', 'Could not open the file: Invalid data found when processing input', 'notAudio', en('failure.notAudio')],
    ['FFmpeg, a rate', 'Unknown sample rate', 'notAudio', en('failure.notAudio')],
    ['the JSON library', "[json.exception.out_of_range.406] number overflow parsing '1e400'", 'badValue', en('failure.badValue')],
    ['the system', 'Error writing to file: No space left on device', 'diskFull', en('failure.diskFull')],
    // The older "code|detail" forms.
    ['a checksum refusal brings its own sentence', 'no_checksum|This file can’t be downloaded.', 'notOffered', 'This file can’t be downloaded.'],
    ['a checksum mismatch names only the file', 'hash_mismatch|model.gguf', 'digestMismatch', en('failure.digestMismatch')],
    ['a server status', 'http|404', 'serverError', en('failure.serverError', { status: 404 })],
    // The bridge's own trouble is a fault of the program, not a sentence to show.
    ['no answer from the back end', 'command `api_get_meetings`: the back end is unreachable (TypeError: Failed to fetch)', 'unexpected', en('failure.unexpected')],
    ['nothing said', '', 'unexpected', en('failure.unexpected')],
    // A status stored while the program spoke another language: a kind's own sentence is said in today's.
    ['a stored sentence of a kind, in Japanese', DICTIONARIES.ja['failure.offline'], 'offline', en('failure.offline')],
    ['a stored sentence with its code, in German', `diskFull|${DICTIONARIES.de['failure.diskFull']}`, 'diskFull', en('failure.diskFull')],
    ['a stored server refusal keeps its status, in German', `serverError|${de('failure.serverError', { status: 503 })}`, 'serverError', en('failure.serverError', { status: 503 })],
    ['a stored server refusal without a status, in Japanese', DICTIONARIES.ja['failure.serverErrorPlain'], 'serverError', en('failure.serverErrorPlain')],
    // A stored sentence that names the server not answering on this computer keeps its name.
    ['a stored refusal of a local server, in German', `refused|${de('failure.localServerDown', { name: 'LM Studio' })}`, 'refused', en('failure.localServerDown', { name: 'LM Studio' })],
    ['a stored refusal of a local address, in Korean', `refused|${formatMessage(DICTIONARIES.ko['failure.localAddressDown'], { address: 'http://127.0.0.1:9' })}`, 'refused', en('failure.localAddressDown', { address: 'http://127.0.0.1:9' })],
    // Any other text is the back end's own sentence.
    ['a sentence', 'Enter a title first.', 'other', 'Enter a title first.'],
    ['a sentence of its own after a code', 'diskFull|The recordings folder is full.', 'diskFull', 'The recordings folder is full.'],
  ] as const)('%s', (_name, error, kind, text) => {
    const failure = readFailure(error, en);
    expect(failure.kind).toBe(kind);
    expect(failure.text).toBe(text);
  });

  it('says a library message in the page’s language, with none of its words', () => {
    const raw = 'error returned from database: (code: 5) database is locked';
    expect(failureText(raw, de)).toBe(DICTIONARIES.de['failure.busyLibrary']);
    expect(failureText(raw, de)).not.toMatch(/database|locked|code/);
  });

  it('has a sentence for every kind in every language, and sorts every listed message into a kind', () => {
    for (const [code, dictionary] of Object.entries(DICTIONARIES))
      for (const kind of FAILURE_CODES) expect(dictionary[`failure.${kind}`], `${code} ${kind}`).toBeTruthy();
    for (const [message, kind] of LIBRARY_MESSAGES) {
      expect(message).toBe(message.toLowerCase());
      expect(readFailure(`Something failed: ${message.toUpperCase()}`).kind).toBe(kind);
    }
  });
});
