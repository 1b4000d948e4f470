// The meeting page laid out in headless Chromium in English, German, both Chinese and Japanese at 1280
// and 1400 px: every button above the transcript stays inside its column with its label whole and on
// one line (no "Collaborate" cut, no "Zusammenarbeiten" pushed off, no "复/制" split), the rail's
// labels are not cut nor broken before a small kana ("自分のアクシ/ョン…"), and every speaker has one
// colour on its lines and in its speaking-time row.
// A meeting's own words in Arabic or Hebrew read right to left wherever they show.
// Screenshots go to tests/e2e/artifacts/meeting-layout-LANGUAGE-WIDTH.png.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { atRest, openMainWindow } from './browser.mjs';
import { scaled, startApp, tempFolder } from './harness.mjs';

const ARTIFACTS = path.join(path.dirname(fileURLToPath(import.meta.url)), 'artifacts');
const WAIT = { timeout: scaled(15_000) };

const NO_LINE_START = /[ぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶㇰ-ㇿー、。，．・：；！？）」』】〕〉》゛゜]/u;

const line = (id, start, speaker_key, text) => ({ id, text, timestamp: '00:00', audio_start_time: start, audio_end_time: start + 3, speaker_key });

/** What the page shows of its layout, measured in the page. */
function measure() {
  const inside = (box, outer) => box.left >= outer.left - 0.5 && box.right <= outer.right + 0.5;
  // The line boxes a text takes: more than one means the label wrapped.
  const lines = (element) => {
    let most = 0;
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      most = Math.max(most, new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size);
    }
    return most;
  };
  // The first character of each line a text takes after its first.
  const lineOpenings = (element) => {
    const found = [];
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    let top = null;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let index = 0; index < node.textContent.length; index += 1) {
        const range = document.createRange();
        range.setStart(node, index);
        range.setEnd(node, index + 1);
        const rect = range.getBoundingClientRect();
        if (!rect.width) continue;
        if (top !== null && rect.top > top + 1) found.push(node.textContent[index]);
        top = rect.top;
      }
    }
    return found;
  };
  const panel = document.querySelector('[data-testid="transcript-panel"]').getBoundingClientRect();
  const toolbar = [...document.querySelectorAll('[data-testid="transcript-toolbar"] button')].map((button) => ({
    label: button.textContent.trim(),
    inside: inside(button.getBoundingClientRect(), panel),
    lines: lines(button),
    cut: button.scrollWidth > button.clientWidth + 1,
  }));
  const rail = [...document.querySelectorAll('[data-testid="nav-rail"] button')]
    .map((button) => button.querySelector('.line-clamp-2'))
    .filter(Boolean)
    .map((label) => ({ label: label.textContent.trim(), cut: label.scrollHeight > label.clientHeight + 1 || label.scrollWidth > label.clientWidth + 1, opening: lineOpenings(label) }));
  const hue = (element) => /bg-([a-z]+)-\d+/.exec(element?.className ?? '')?.[1] ?? null;
  const chips = Object.fromEntries([...document.querySelectorAll('[data-testid="segment-speaker"]')].map((chip) => [chip.textContent, hue(chip)]));
  const rows = [...document.querySelectorAll('[data-testid="stats-speaker"]')].map((row) => ({
    name: row.querySelector('[data-testid="stats-speaker-name"]').textContent,
    name_hue: hue(row.querySelector('[data-testid="stats-speaker-name"]')),
    bar_hue: hue(row.querySelector('[data-testid="stats-speaker-bar"]')),
  }));
  return { toolbar, rail, chips, rows };
}

test('the meeting page keeps its buttons whole and inside the column in five languages at 1280 and 1400 px', async (t) => {
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);
  // The meeting has a recording and is shared online, so every button of the column shows.
  const folder = tempFolder('meeting');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'anullsrc=r=16000:cl=mono', '-t', '20', path.join(folder, 'audio.wav')]);
  const saved = await app.call('api_save_transcript', {
    meetingTitle: 'Quarterly planning',
    folderPath: folder,
    transcripts: [
      line('s1', 0, 'mic', 'Good morning, everyone'),
      line('s2', 4, 'system:1', 'The budget is approved'),
      line('s3', 8, 'system:2', 'Then we ship on Friday'),
      line('s4', 12, 'unknown', 'Who joined just now?'),
    ],
  });
  // Shared online ("Only me"), so the online collaboration's button shows as well.
  const database = path.join(app.dataDir, 'meeting_minutes.sqlite');
  execFileSync('sqlite3', ['-batch', '-cmd', `.timeout ${scaled(5000)}`, database, `UPDATE meetings SET share_level = 2 WHERE id = '${saved.meeting_id}'`]);
  mkdirSync(ARTIFACTS, { recursive: true });

  for (const language of ['en', 'de', 'zh-CN', 'zh-TW', 'ja']) {
    await page.evaluate((chosen) => localStorage.setItem('tovrinax.uiLanguage', chosen), language);
    for (const width of [1280, 1400]) {
      await page.setViewportSize({ width, height: 800 });
      await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(saved.meeting_id)}`, { waitUntil: 'domcontentloaded' });
      await page.locator('[data-testid="meeting-details"][data-layout="three-column"]').waitFor(WAIT).catch(fail);
      await page.getByTestId('player').waitFor(WAIT).catch(fail);
      await page.getByTestId('stats-speaker').first().waitFor(WAIT).catch(fail);
      await atRest(page);
      await page.screenshot({ path: path.join(ARTIFACTS, `meeting-layout-${language}-${width}.png`) });
      const shown = await page.evaluate(measure);
      const where = `${language} at ${width} px`;
      assert.equal(shown.toolbar.length, 6, `${where}: ${JSON.stringify(shown.toolbar)}`);
      for (const button of shown.toolbar) {
        assert.ok(button.inside, `${where}: "${button.label}" leaves the transcript column`);
        assert.equal(button.lines, 1, `${where}: "${button.label}" wraps`);
        assert.equal(button.cut, false, `${where}: "${button.label}" is cut`);
      }
      for (const item of shown.rail) {
        assert.equal(item.cut, false, `${where}: the rail's "${item.label}" is cut`);
        // Japanese and Chinese set no small kana, prolonged sound mark or closing punctuation at a line's start.
        for (const opening of item.opening) assert.doesNotMatch(opening, NO_LINE_START, `${where}: a line of the rail's "${item.label}" starts with ${opening}`);
      }
      assert.equal(shown.rows.length, 4, `${where}: ${JSON.stringify(shown.rows)}`);
      for (const row of shown.rows) {
        assert.equal(row.name_hue, shown.chips[row.name], `${where}: ${row.name} is drawn in another colour on its lines`);
        assert.equal(row.bar_hue, row.name_hue, `${where}: ${row.name}'s bar`);
      }
      assert.equal(new Set(shown.rows.map((row) => row.name_hue)).size, 4, `${where}: ${JSON.stringify(shown.rows)}`);
    }
  }
});

// A meeting held in Arabic (or Hebrew, Persian, Urdu) reads right to left wherever its own words
// show, whatever the interface language: its sentence ends on the left, after the Latin name and
// the number inside it, where a line laid out left to right put its full stop at the right end,
// before the sentence's first word as a reader of Arabic reads it. A line in English beside it
// stays left to right.
test("a meeting's right-to-left words read right to left in its title, lines, summary and the list, whatever the interface language", async (t) => {
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);
  const arabic = 'سنطلق النسخة Apollo 2 يوم الجمعة.';
  const hebrew = 'נשיק את Apollo 2 ביום שישי.';
  const english = 'We ship Apollo 2 on Friday.';
  const title = 'اجتماع Apollo الأسبوعي.';
  const saved = await app.call('api_save_transcript', {
    meetingTitle: title,
    transcripts: [line('s1', 0, 'mic', arabic), line('s2', 4, 'system:1', hebrew), line('s3', 8, 'system:2', english)],
  });
  // A summary as a finished run stores it: a heading, a bullet and a paragraph in Arabic, one in English.
  const markdown = `# ${arabic}\n\n- ${hebrew}\n\n${arabic}\n\n${english}`;
  const summary = JSON.stringify({ markdown }).replaceAll("'", "''");
  execFileSync('sqlite3', ['-batch', '-cmd', `.timeout ${scaled(5000)}`, path.join(app.dataDir, 'meeting_minutes.sqlite'),
    `INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES ('${saved.meeting_id}', 'completed', '2026-03-02T10:00:00+00:00', '2026-03-02T10:00:00+00:00', '${summary}')`]);

  /** Each element under `selector` showing one of `texts`: whether its last character (the full stop) lies left of its first. */
  const endsOnTheLeft = (selector, texts) =>
    page.evaluate(([selector, texts]) => {
      const found = [];
      for (const root of document.querySelectorAll(selector)) {
        const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const text = node.textContent;
          const shown = texts.find((candidate) => text.includes(candidate));
          if (!shown) continue;
          const at = text.indexOf(shown);
          const box = (index) => {
            const range = document.createRange();
            range.setStart(node, index);
            range.setEnd(node, index + 1);
            return range.getBoundingClientRect();
          };
          found.push({ text: shown, left: box(at + shown.length - 1).left < box(at).left });
        }
      }
      return found;
    }, [selector, texts]);
  const expect = (where, found, texts) => {
    assert.deepEqual(found.map((entry) => entry.text).sort(), [...texts].sort(), `${where}: ${JSON.stringify(found)}`);
    for (const entry of found) assert.equal(entry.left, entry.text !== english, `${where}: "${entry.text}" ends on the ${entry.left ? 'left' : 'right'}`);
  };

  for (const language of ['en', 'de', 'ja', 'zh-TW']) {
    await page.evaluate((chosen) => localStorage.setItem('tovrinax.uiLanguage', chosen), language);
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(saved.meeting_id)}`, { waitUntil: 'domcontentloaded' });
    await page.locator(`html[lang="${language}"]`).waitFor({ ...WAIT, state: 'attached' }).catch(fail);
    await page.locator('[data-testid="meeting-details"][data-layout="three-column"]').waitFor(WAIT).catch(fail);
    await page.locator('[data-testid="segment-text"]').nth(2).waitFor(WAIT).catch(fail);
    await page.locator('[data-testid="summary-view"]').filter({ hasText: english }).waitFor(WAIT).catch(fail);
    await atRest(page);
    expect(`${language}, the title`, await endsOnTheLeft('[data-testid="meeting-title"]', [title]), [title]);
    expect(`${language}, the transcript`, await endsOnTheLeft('[data-testid="segment-text"]', [arabic, hebrew, english]), [arabic, hebrew, english]);
    expect(`${language}, the summary`, await endsOnTheLeft('[data-testid="summary-view"]', [arabic, hebrew, english]), [arabic, hebrew, arabic, english]);
    // The line being corrected reads as the line does.
    await page.locator('[data-testid="transcript-segment"]').first().hover();
    await page.locator('[data-testid="segment-edit"]').first().click();
    const editor = page.getByTestId('segment-editor');
    await editor.waitFor(WAIT).catch(fail);
    assert.equal(await editor.evaluate((field) => getComputedStyle(field).direction), 'rtl', `${language}: the line's editor`);
    await page.keyboard.press('Escape');
    await page.evaluate(() => {
      window.history.pushState(null, '', '/meetings');
      window.dispatchEvent(new Event('tovrinax:location'));
    });
    await page.locator('[title]').filter({ hasText: title }).first().waitFor(WAIT).catch(fail);
    expect(`${language}, the list of meetings`, await endsOnTheLeft(`[title="${title}"]`, [title]), [title]);
  }
});

// What the live assistant made of a meeting held in Arabic (its notes, a suggestion, a question and
// its answer) reads right to left on the meeting page, whatever the interface language: laid out
// left to right, each sentence's full stop stood at its right end, before its first word.
test("the live assistant's notes, suggestions and answers in Arabic read right to left on the meeting page", async (t) => {
  const app = await startApp(t);
  const { page, fail } = await openMainWindow(t, app);
  const note = 'وافق الفريق على ميزانية Apollo 2 البالغة 40 ألفًا.';
  const suggestion = 'اسأل أحمد عن موعد تسليم Apollo 2.';
  const question = 'متى يبدأ مشروع Apollo 2؟';
  const answer = 'يبدأ مشروع Apollo 2 في مارس.';
  const saved = await app.call('api_save_transcript', { meetingTitle: 'اجتماع الميزانية', transcripts: [line('s1', 0, 'mic', note)] });
  // As the assistant stores a session with its meeting.
  const data = {
    version: 1, sessionId: 'session-1', startedAt: null, meetingId: saved.meeting_id, projectId: null, myNotes: [],
    notes: { keyPoints: [{ text: note, t: 5 }], decisions: [], numbers: [], todos: [], coveredUntil: 60, revision: 1, updatedAt: null },
    suggestions: [{ id: 'g1', kind: 'followUp', text: suggestion, detail: null, t: 12, sources: [], owner: null, due: null, pinned: false,
      dismissed: false, seenCount: 1, createdAt: '2026-03-02T10:00:00Z', updatedAt: null }],
    qa: [{ id: 'q1', question, answer, error: null, status: 'done', includePast: false, t: 30, sources: [], createdAt: '2026-03-02T10:00:00Z' }],
  };
  execFileSync('sqlite3', ['-batch', '-cmd', `.timeout ${scaled(5000)}`, path.join(app.dataDir, 'meeting_minutes.sqlite'),
    `INSERT INTO meeting_copilot (meeting_id, data_json, updated_at) VALUES ('${saved.meeting_id}', '${JSON.stringify(data).replaceAll("'", "''")}', '2026-03-02T10:00:00Z')`]);

  /** Whether the last character of `text` (its full stop or question mark) lies left of its first, in the section. */
  const endsOnTheLeft = (text) =>
    page.evaluate((text) => {
      const root = document.querySelector('[data-testid="meeting-copilot"]');
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const at = node.textContent.indexOf(text);
        if (at === -1) continue;
        const box = (index) => {
          const range = document.createRange();
          range.setStart(node, index);
          range.setEnd(node, index + 1);
          return range.getBoundingClientRect().left;
        };
        return box(at + text.length - 1) < box(at);
      }
      return null;
    }, text);

  for (const language of ['en', 'ja']) {
    await page.evaluate((chosen) => localStorage.setItem('tovrinax.uiLanguage', chosen), language);
    await page.goto(`${app.url}/meeting-details?id=${encodeURIComponent(saved.meeting_id)}`, { waitUntil: 'domcontentloaded' });
    await page.locator(`html[lang="${language}"]`).waitFor({ ...WAIT, state: 'attached' }).catch(fail);
    const section = page.getByTestId('meeting-copilot');
    await section.waitFor(WAIT).catch(fail);
    if ((await page.getByTestId('meeting-copilot-tab-notes').count()) === 0) await page.getByTestId('meeting-copilot-toggle').click();
    for (const [tab, texts] of [['notes', [note]], ['suggestions', [suggestion]], ['questions', [question, answer]]]) {
      await page.getByTestId(`meeting-copilot-tab-${tab}`).click();
      for (const text of texts) {
        await section.getByText(text).first().waitFor(WAIT).catch(fail);
        assert.equal(await endsOnTheLeft(text), true, `${language}, ${tab}: "${text}"`);
      }
    }
  }
});
