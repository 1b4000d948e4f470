// The core's small commands that touch the computer: reading an audio file.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { startApp, tempFolder } from './harness.mjs';

test('read_audio_file answers the bytes of an audio file and refuses every other kind of file', async (t) => {
  const app = await startApp(t);
  const folder = tempFolder('audio');
  t.after(() => execFileSync('rm', ['-rf', folder]));
  const wav = path.join(folder, 'a.wav');
  writeFileSync(wav, Buffer.from('RIFF\x24\x00\x00\x00WAVEfmt ', 'latin1'));
  const text = path.join(folder, 'notes.txt');
  writeFileSync(text, 'not audio');
  const fifo = path.join(folder, 'pipe.wav');
  execFileSync('mkfifo', [fifo]);

  assert.deepEqual(await app.call('read_audio_file', { filePath: wav }), [...Buffer.from('RIFF\x24\x00\x00\x00WAVEfmt ', 'latin1')]);
  const refused = [
    ['/etc/passwd', 'not an audio file'],
    [text, 'not an audio file'],
    ['/proc/self/environ', 'the file holds more than its size says'],
    [folder, 'Is a directory (os error 21)'],
  ];
  for (const [filePath, reason] of refused) {
    await assert.rejects(app.call('read_audio_file', { filePath }), new Error(`Failed to read audio file: ${reason}`), filePath);
  }
  // A device or a pipe is no file at all, as the interface language says.
  await app.call('ui_language_set', { language: 'en' });
  for (const filePath of ['/dev/zero', fifo]) {
    await assert.rejects(
      app.call('read_audio_file', { filePath }),
      new Error(`“${filePath}” is not a file (it is a folder, a pipe or a device) and cannot be read.`),
      filePath,
    );
  }
  // Nothing of it held up the bridge.
  assert.equal(await app.call('plugin:app|version'), '2.1.9');
});
