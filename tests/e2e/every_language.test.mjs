// Every page in each of the ten interface languages, read in Chromium as a user sees it (the text,
// the accessible names, the tooltips and placeholders, the window's title): written in the script
// of its language and never holding a library's own message.
// - A Latin-script interface (and Korean, Hindi) holds no Chinese or Japanese characters and no
//   full-width punctuation, except in the names of the interface languages.
// - A Chinese or Japanese interface holds no Latin words except names, units and product names.
// - Simplified Chinese holds none of the characters that only Traditional Chinese writes.
// - No page shows a message of curl, SQLite, FFmpeg or the JSON library (the list the program
//   sorts them by, ui/src/lib/libraryMessages.ts).
// One program and one browser serve all languages; the pages are changed in the window as the
// navigation rail changes them, the language by the stored choice and a reload.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { openMainWindow } from './browser.mjs';
import { scaled, startApp, waitUntil } from './harness.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const WAIT = { timeout: scaled(30_000) };

const LANGUAGES = ['en', 'de', 'fr', 'es', 'pt-BR', 'ko', 'hi', 'ja', 'zh-CN', 'zh-TW'];
const LATIN_WORDS_CHECKED = new Set(['ja', 'zh-CN', 'zh-TW']);
// The interface languages' own names, which the language choice lists in every language.
const OWN_NAMES = ['繁體中文', '简体中文', '日本語', '한국어', 'हिन्दी', 'English', 'Français', 'Español', 'Português (Brasil)', 'Deutsch'];

const CJK = /[\u3040-\u30ff\u3400-\u9fff\uf900-\ufaff]/u;
const FULL_WIDTH = /[\u3000-\u303f\uff01-\uff60]/u;
const HANGUL = /[\u1100-\u11ff\uac00-\ud7af]/u;
const DEVANAGARI = /[\u0900-\u097f]/u;
// Frequent characters that Simplified Chinese writes otherwise (這 for 这, 資料庫 for 资料库, …).
const TRADITIONAL_ONLY = new RegExp(
  `[${'這個檔資庫緒專會議與說話時間為來對錯誤點擊設錄轉識語單雙請輸題沒標籤顯聽寫載傳紀記們從後裡開關應該還將無處準體變讀實際簡態線網頁項選擇類條週經過長則數據夾筆驗證斷儲並於刪帳號範圍種統當'}]`,
  'gu');

// The Latin words a Chinese or Japanese interface may hold: names of products, services, file
// formats and the program's own parts, keys of the keyboard, and units.
const NAMES = new Set(
  `Mirola Pip Ostrel Recipe Recipes Ollama LM Studio OpenAI OpenRouter Anthropic Claude Desktop Code Gemini Google Obsidian wiki
   LINE Teams Zoom Meet Webex Slack Discord Groq Outlook Microsoft NVIDIA CUDA GPU CPU MCP PDF DOCX Word Markdown JSON ICS iCal URL API HTTP HTTPS
   GGUF Whisper SenseVoice Hugging Face Qwen3 Gemma4 AI App ToDo MP4 WAV MP3 M4A
   Enter Shift Ctrl Alt Esc Tab Cmd MB GB KB TB ms Hz kHz dB`.split(/\s+/).filter(Boolean));
// The product's full name, which the window's title and the About box give in every language.
const PRODUCT_NAMES = ['Mirola AI Assistant'];

function libraryMessages() {
  const source = readFileSync(path.join(ROOT, 'ui/src/lib/libraryMessages.ts'), 'utf8');
  const found = [...source.matchAll(/^\s*\[\s*(['"])(.+?)\1\s*,/gm)].map((match) => match[2].replace(/\\'/g, "'"));
  assert.ok(found.length > 20, 'the library messages were not read');
  return found;
}

/**
 * What the page shows and says: its visible text, accessible names, tooltips, placeholders, the
 * options of its lists and its title. Code the user copies (command lines, settings files) is not
 * text in a language and is left out.
 */
const pageText = (page) =>
  page.evaluate(() => {
    let body = document.body.innerText;
    // The longest first: a short piece may stand inside a longer one.
    const code = [...document.querySelectorAll('code, pre, kbd')].map((element) => element.innerText.trim()).filter(Boolean);
    for (const shown of code.sort((a, b) => b.length - a.length)) body = body.split(shown).join(' ');
    const parts = [document.title, body];
    for (const element of document.querySelectorAll('[aria-label], [title], [placeholder], [alt], option')) {
      if (element.tagName === 'OPTION') parts.push(element.textContent ?? '');
      for (const name of ['aria-label', 'title', 'placeholder', 'alt']) if (element.hasAttribute(name)) parts.push(element.getAttribute(name));
    }
    return parts.join('\n');
  });

/** The faults of `text` in `language`, each with the line it was found on. */
function faults(language, text, libraryWords) {
  const found = [];
  let shown = text;
  for (const name of [...OWN_NAMES, ...PRODUCT_NAMES]) shown = shown.split(name).join(' ');
  // Folders and files are named as they are on the disk, a model on a model server by its name and tag.
  shown = shown.replace(/[\w.-]+:[\w.-]+/g, ' ');
  shown = shown.replace(/(?:~|\.)?(?:\/[^\s/()（）,，:：;；]+)+\/?/g, ' ').replace(/\S*\.(?:json|gguf|bin|ics|qvpkg|mp4|sqlite|md)\b/gi, ' ');
  const lines = shown.split('\n');
  const note = (what, pattern) => {
    for (const line of lines) {
      const hit = line.match(pattern);
      if (hit) found.push(`${what} "${hit[0]}" in: ${line.trim().slice(0, 160)}`);
    }
  };
  if (['ja', 'zh-CN', 'zh-TW'].includes(language)) {
    if (language === 'zh-CN') note('a Traditional character', TRADITIONAL_ONLY);
    if (language !== 'ja') note('kana', /[\u3040-\u30ff]/u);
    note('Hangul', HANGUL);
  } else {
    note('a Chinese or Japanese character', CJK);
    note('full-width punctuation', FULL_WIDTH);
    if (language !== 'ko') note('Hangul', HANGUL);
  }
  if (language !== 'hi') note('Devanagari', DEVANAGARI);
  if (LATIN_WORDS_CHECKED.has(language)) {
    for (const line of lines) {
      for (const [word] of line.matchAll(/[A-Za-z0-9]+(?:[-_][A-Za-z0-9]+)*/g)) {
        // Numbers, single letters and numbered words ("1on1", "v2") are not words of a language.
        if (!/[A-Za-z]{2}/.test(word) || /^\d/.test(word) || NAMES.has(word) || NAMES.has(word[0].toUpperCase() + word.slice(1))) continue;
        found.push(`a Latin word "${word}" in: ${line.trim().slice(0, 160)}`);
      }
    }
  }
  const lower = text.toLowerCase();
  for (const message of libraryWords) if (lower.includes(message)) found.push(`a library's message "${message}"`);
  return found;
}

test('every page reads in the script of each of the ten interface languages and shows no library message', async (t) => {
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);
  // What the user wrote is theirs, in whatever language: the checks read around it.
  const own = { title: 'Kickoff', filed: 'Weekly sync', project: 'Apollo', line: 'Ship on Friday', todo: 'Book the room', summary: 'Release on Friday' };
  const { meeting_id: meetingId } = await app.call('api_save_transcript', {
    meetingTitle: own.title,
    transcripts: [{ id: 's1', text: own.line, timestamp: '2026-03-02T09:00:00Z', audio_start_time: 0, audio_end_time: 4, duration: 4 }],
  });
  // A summary as a finished run stores it.
  const summary = JSON.stringify({ markdown: `- ${own.summary}` }).replaceAll("'", "''");
  execFileSync('sqlite3', ['-batch', '-cmd', '.timeout 5000', path.join(app.dataDir, 'meeting_minutes.sqlite'),
    `INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES ('${meetingId}', 'completed', '2026-03-02T10:00:00+00:00', '2026-03-02T10:00:00+00:00', '${summary}')`]);
  // The project holds a meeting without a summary, so opening it asks no model to compare.
  const { meeting_id: filed } = await app.call('api_save_transcript', {
    meetingTitle: own.filed,
    transcripts: [{ id: 's1', text: own.line, timestamp: '2026-03-03T09:00:00Z', audio_start_time: 0, audio_end_time: 4, duration: 4 }],
  });
  const project = await app.call('project_create', { name: own.project });
  await app.call('project_assign_meeting', { meetingId: filed, projectId: project.id });
  await app.call('action_item_add', { item: { meetingId, text: own.todo } });

  // Requests of the page still open (the event stream stays open and is not one of them).
  const open = new Set();
  page.on('request', (request) => {
    if (!request.url().includes('/ipc/events')) open.add(request);
  });
  page.on('requestfinished', (request) => open.delete(request));
  page.on('requestfailed', (request) => open.delete(request));
  // At rest: nothing asked of the program and two frames drawn since, twice over.
  const settled = async () => {
    for (let quiet = 0; quiet < 2; ) {
      await waitUntil(async () => open.size === 0, 30_000, () => `requests still open: ${[...open].map((r) => `${r.url()} ${r.postData()?.slice(0, 80)}`).join(', ')}\nlog:\n${app.readLog().slice(-6000)}`);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      quiet = open.size === 0 ? quiet + 1 : 0;
    }
  };
  const go = (address) =>
    page.evaluate((to) => {
      window.history.pushState(null, '', to);
      window.dispatchEvent(new Event('tovrinax:location'));
    }, address);

  const tabs = ['language', 'account', 'notifications', 'calendar', 'phone', 'recording', 'summaryModels', 'liveTranslation', 'liveCopilot', 'voiceprints', 'data', 'other'];
  const views = [
    ['home', '/', '[data-testid="nav-rail"]'],
    ['meetings', '/meetings', `text=${own.title}`],
    ['meeting', `/meeting-details?id=${encodeURIComponent(meetingId)}`, `text=${own.summary}`],
    ['project', `/project?id=${encodeURIComponent(project.id)}`, `text=${own.filed}`],
    ['ask', '/ask', '[data-testid="nav-rail"]'],
    ['to-dos', '/todos', `text=${own.todo}`],
    ['calendar', '/calendar', '[data-testid="nav-rail"]'],
    ['people', '/people', '[data-testid="nav-rail"]'],
    ...tabs.map((tab) => [`settings › ${tab}`, `/settings?tab=${tab}`, `[data-testid="settings-content"][data-tab="${tab}"]`]),
  ];
  const libraryWords = libraryMessages();
  const report = [];
  for (const language of LANGUAGES) {
    await page.evaluate((choice) => {
      localStorage.setItem('tovrinax.uiLanguage', choice);
      localStorage.setItem('tovrinax.expertMode', '1');
    }, language);
    await page.reload();
    // What the page before the reload had asked is no longer waited for.
    open.clear();
    await page.locator(`html[lang="${language}"]`).waitFor({ ...WAIT, state: 'attached' }).catch(fail);
    for (const [name, address, shown] of views) {
      t.diagnostic(`${new Date().toISOString()} ${language} ${name}`);
      await go(address);
      await page.locator(shown).first().waitFor(WAIT).catch(fail);
      await settled();
      let text = await pageText(page);
      for (const words of Object.values(own)) text = text.split(words).join(' ');
      for (const fault of faults(language, text, libraryWords)) report.push(`${language}, ${name}: ${fault}`);
    }
  }
  const distinct = [...new Set(report)];
  assert.equal(distinct.length, 0, `texts in the wrong script or a library's words:\n${distinct.join('\n')}`);
});
