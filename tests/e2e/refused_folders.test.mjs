// A folder the disk refuses, met as a user meets it in headless Chromium: chosen as the
// recordings folder on the settings page in German, then, after the interface language is
// switched to Japanese, as the place of an export from the meeting page. Each notice gives the
// reason in the interface language, never the system's words, a failure's code or the text it
// travelled as, and the export dialog stays open with the user's choices.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { finishFirstRun, openBrowser } from './browser.mjs';
import { scaled, smallFileSystem, startApp } from './harness.mjs';

const WAIT = { timeout: scaled(20_000) };
// What a failure must never show of itself: the system's English, a code before a bar.
const RAW = /os error|file system|directory|\b(?:readOnly|notAFolder|unexpected)\b|\|/i;

test('a refused folder is told in German on the settings page, then in Japanese in the export dialog', async (t) => {
  const readOnly = smallFileSystem(t, '1m');
  if (!readOnly) return t.skip('mounting a file system of its own needs root');
  execFileSync('mount', ['-o', 'remount,ro', readOnly]);
  const { page, consoleLines } = await openBrowser(t);
  const app = await startApp(t);
  const fail = (error) => {
    throw new Error(`${error.message}\nconsole:\n${consoleLines.join('\n')}`);
  };
  await page.goto(app.startUrl);
  await finishFirstRun(page, fail, { ...WAIT, language: 'de' });
  const answerPrompt = async (chosen) => {
    await page.getByTestId('file-prompt').waitFor(WAIT).catch(fail);
    await page.getByTestId('file-prompt-path').fill(chosen);
    await page.getByTestId('file-prompt-ok').click();
  };
  const notice = async (title) => {
    const shown = page.locator('[data-sonner-toast]', { hasText: title }).last();
    await shown.waitFor(WAIT).catch(fail);
    return (await shown.innerText()).replace(/\s+/g, ' ');
  };

  await page.goto(`${app.url}/settings?tab=recording`, { waitUntil: 'domcontentloaded' });
  const shownFolder = await page.getByTestId('settings-recordings-folder').innerText();
  await page.locator('[data-testid="settings-pick-folder"]:not([disabled])').click(WAIT).catch(fail);
  await answerPrompt(path.join(readOnly, 'rec'));
  const refused = await notice('Dieser Ordner kann nicht verwendet werden');
  assert.ok(
    refused.includes(
      `Der Ordner konnte nicht erstellt werden: ${readOnly}/rec (Der Datenträger ist schreibgeschützt, daher kann Mirola dort nicht schreiben. Wählen Sie einen anderen Ordner oder heben Sie den Schreibschutz auf.)`,
    ),
    refused,
  );
  assert.doesNotMatch(refused.replaceAll(readOnly, ''), RAW);
  assert.equal(await page.getByTestId('settings-recordings-folder').innerText(), shownFolder, 'the saved folder stays');

  // The language is switched on the settings page; the next failure is said in the new one.
  await page.goto(`${app.url}/settings?tab=language`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('settings-ui-language').selectOption('ja');
  await page.locator('[data-testid="settings-page"]', { hasText: '設定' }).waitFor(WAIT).catch(fail);

  const saved = await app.call('api_save_transcript', {
    meetingTitle: 'Quartalsplanung',
    transcripts: [{ id: 's1', text: 'Das Budget steht.', timestamp: '00:00', audio_start_time: 0, audio_end_time: 3 }],
  });
  await page.goto(`${app.url}/meeting-details?id=${saved.meeting_id}`, { waitUntil: 'domcontentloaded' });
  await page.getByTestId('meeting-export').click(WAIT).catch(fail);
  await page.getByTestId('export-dialog').waitFor(WAIT).catch(fail);
  await page.getByTestId('export-format-markdown').click();
  await page.getByTestId('export-run').click();
  await answerPrompt(path.join(readOnly, 'notes', 'meeting.md'));
  const failed = await notice('エクスポートに失敗しました');
  assert.ok(
    failed.includes(
      'エクスポートに失敗しました：フォルダーを作成できませんでした：ディスクが読み取り専用のため、Mirola はそこへ書き込めません。別のフォルダーを選ぶか、ディスクを書き込み可能にしてください。',
    ),
    failed,
  );
  assert.doesNotMatch(failed, RAW);
  // Nothing the user chose is lost: the dialog stays, on the format chosen.
  await page.getByTestId('export-dialog').waitFor(WAIT).catch(fail);
  assert.equal(await page.getByTestId('export-format-markdown').isChecked(), true);
});
