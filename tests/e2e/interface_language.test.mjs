// The back end's texts in the interface language: commands refused in English, German, French and
// Simplified Chinese, and the names the settings pages list, read against the writing each language
// uses. English, German and French texts hold no Chinese characters and no full-width punctuation;
// the Simplified Chinese ones are Chinese and hold none of the characters only Traditional Chinese
// writes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { scaled, startWithFreshLibrary } from './harness.mjs';

const sql = (app, statement) =>
  execFileSync('sqlite3', ['-batch', '-cmd', `.timeout ${scaled(5000)}`, path.join(app.dataDir, 'meeting_minutes.sqlite'), statement], {
    encoding: 'utf8',
  }).trim();

const HAN = /[\u3400-\u9fff\uf900-\ufaff]/u;
const FULL_WIDTH = /[\u3000-\u303f\uff01-\uff20]/u;
// Frequent characters that Simplified Chinese writes otherwise (這 for 这, 資料庫 for 资料库, …).
const TRADITIONAL_ONLY = new RegExp(
  `[${'這個檔資庫緒專會議與說話時間為來對錯誤點擊設錄轉識語單雙請輸題沒標籤顯聽寫載傳紀記們從後裡開關應該還將無處準體變讀實際簡態線網頁項選擇類條週經過長則數據夾筆驗證斷儲並於刪帳號範圍種統當'}]`,
  'u');

/** The words a text was refused with, and the kind of failure named beside them. */
async function refusal(app, command, args) {
  try {
    await app.call(command, args);
  } catch (error) {
    return [error.message.replace(/^Error: /, ''), error.kind];
  }
  throw new Error(`${command} was not refused`);
}

test('refusals and listed names read in English, German, French and Simplified Chinese, never in Traditional Chinese', async (t) => {
  const app = await startWithFreshLibrary(t);
  const { meeting_id: meetingId } = await app.call('api_save_transcript', {
    meetingTitle: 'Budget review',
    transcripts: [{ id: 's0', text: 'The budget is approved', timestamp: '00:00', audio_start_time: 0, audio_end_time: 4, duration: 4 }],
  });
  const lineId = sql(app, `SELECT id FROM transcripts WHERE meeting_id = '${meetingId}'`);
  const refused = [
    ['a project that does not exist', 'project_get', { projectId: 'project-none' }],
    ['a filing batch that does not exist', 'classify_undo', { batchId: 'batch-none' }],
    ['a blank tag', 'tag_add', { meetingId, name: ' # ' }],
    ['a speech model this version does not offer', 'asr_download_model', { id: 'sensevoice' }],
    ['a to-do due on a date written otherwise', 'action_item_add', { item: { meetingId, text: 'Book a room', dueDate: '2026/03/01' } }],
    ['a blank to-do', 'action_item_add', { item: { meetingId, text: '   ' } }],
    ['a clip without a title', 'clip_create', { clip: { meetingId, startMs: 0, endMs: 2000, title: ' ' } }],
    ['a follow-up in a conversation that does not exist', 'collab_ask', { question: 'And the budget?', threadId: 'thread-none' }],
    ['an empty question', 'collab_ask', { question: '  ' }],
    ['an empty question to Pip', 'copilot_ask', { question: '  ' }],
    ['a meeting restored that is not in the trash', 'trash_restore', { meetingId }],
    ['a person merged with themselves', 'voiceprint_merge', { fromId: 'a', intoId: 'a' }],
    ['a built-in recipe deleted', 'recipes_delete', { id: 'builtin:todos' }],
    ['a calendar address that is no ICS address', 'calendar_test_url', { url: 'ftp://example.org/team.ics' }],
    ['an empty line', 'transcript_edit_text', { transcriptId: lineId, text: '  ' }],
    ['a line never edited put back', 'transcript_revert_text', { transcriptId: lineId }],
    ['an import without files', 'batch_import_start', { files: [], options: {} }],
    ['a title without a summary', 'auto_title_regenerate', { meetingId }],
    ['a models folder without its full path', 'set_models_root', { path: 'models' }],
    ['a recordings folder without its full path', 'set_recordings_folder', { path: 'recordings' }],
    ['a recordings folder whose name holds a control character', 'set_recordings_folder', { path: '/tmp/a\u0007b' }],
    ['an own server without an address', 'api_save_custom_openai_config', { endpoint: ' ', apiKey: null, model: 'm', maxTokens: null, temperature: null, topP: null }],
    ['an own server with a temperature out of range', 'api_save_custom_openai_config', { endpoint: 'http://127.0.0.1:9', apiKey: null, model: 'm', maxTokens: null, temperature: 2.5, topP: null }],
    ['an edited summary with nothing to show', 'api_save_meeting_summary', { meetingId, summary: { markdown: '<think>x</think>' } }],
    ['a summary saved for a meeting that does not exist', 'api_save_meeting_summary', { meetingId: 'meeting-none', summary: { markdown: '# Notes' } }],
    ['the folder of a meeting that does not exist', 'open_meeting_folder', { meetingId: 'meeting-none' }],
    ['speaker settings of a meeting that does not exist', 'api_set_meeting_speaker_settings', { meetingId: 'meeting-none', meetingMode: null, expectedSpeakersMin: null, expectedSpeakersMax: null }],
    ['a person who is not there', 'people_get', { personKey: 'vp:nobody' }],
    ['a meeting deleted that does not exist', 'api_delete_meeting', { meetingId: 'meeting-none' }],
    ['a title saved for a meeting that does not exist', 'api_save_meeting_title', { meetingId: 'meeting-none', title: 'Budget' }],
    ['a title of only spaces', 'api_save_meeting_title', { meetingId, title: '   ' }],
    ['speaker counts out of range', 'api_set_meeting_speaker_settings', { meetingId, meetingMode: null, expectedSpeakersMin: 0, expectedSpeakersMax: 30 }],
    ['a pause with no recording running', 'pause_recording', {}],
    ['a marker with no recording running', 'recording_add_marker', { text: '★ Budget' }],
  ];

  const seen = {};
  const kinds = {};
  for (const language of ['en', 'de', 'fr', 'zh-CN']) {
    await app.call('ui_language_set', { language });
    const texts = [];
    kinds[language] = {};
    for (const [name, command, args] of refused) {
      const [text, kind] = await refusal(app, command, args);
      texts.push([name, text]);
      kinds[language][name] = kind;
    }
    const detected = await app.call('list_meeting_detect_apps');
    texts.push(['the browser call in meeting detection', detected.find((entry) => entry.key === 'browser').name]);
    // A fresh library holds only the built-in meeting types.
    for (const type of await app.call('classify_list_types')) texts.push([`the meeting type ${type.id}`, type.name]);
    seen[language] = texts;

    for (const [name, text] of texts) {
      assert.ok(text.length > 0, `${language}, ${name}: no text`);
      if (language === 'zh-CN') {
        assert.match(text, HAN, `${language}, ${name}: not in Chinese: ${text}`);
        assert.doesNotMatch(text, TRADITIONAL_ONLY, `${language}, ${name}: Traditional Chinese: ${text}`);
      } else {
        assert.doesNotMatch(text, HAN, `${language}, ${name}: Chinese characters: ${text}`);
        assert.doesNotMatch(text, FULL_WIDTH, `${language}, ${name}: full-width punctuation: ${text}`);
      }
    }
  }
  // The refusal the pages tell apart by its kind, in every language.
  for (const language of Object.keys(seen)) assert.equal(kinds[language]['a speech model this version does not offer'], 'notOffered', language);
  assert.match(seen.en.find(([name]) => name === 'a project that does not exist')[1], /^This project could not be found$/);
  assert.match(seen.en.find(([name]) => name === 'an own server without an address')[1], /^Endpoint URL is required$/);
  assert.match(seen.en.find(([name]) => name === 'the folder of a meeting that does not exist')[1], /^Meeting not found$/);
  // German and French have the back end's texts of their own, not English ones.
  assert.match(seen.de.find(([name]) => name === 'a project that does not exist')[1], /^Dieses Projekt wurde nicht gefunden$/);
  assert.equal(seen.fr.find(([name]) => name === 'a title without a summary')[1],
    'Cette réunion n’a pas encore de résumé : aucun titre ne peut donc être proposé');
  const english = new Map(seen.en);
  for (const language of ['de', 'fr']) {
    const sameAsEnglish = seen[language].filter(([name, text]) => english.get(name) === text);
    assert.deepEqual(sameAsEnglish, [], `${language} refusals still in English`);
  }
});
