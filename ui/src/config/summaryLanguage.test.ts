import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge } from '../bridge/fake.testkit';
import { Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const calledWith = (command: string, args: Record<string, unknown>) => expect(bridge.calls).toContainEqual({ command, args });

const {
  applyDefaultSummaryLanguage,
  detectAndKeepSummaryLanguage,
  readDefaultSummaryLanguage,
  readDetectedSummaryLanguage,
  readLanguageAnswer,
  readMeetingSummaryLanguage,
  saveMeetingSummaryLanguage,
  setDefaultSummaryLanguage,
  settleRunSummaryLanguage,
} = await import('./summaryLanguage');

const answers = (table: Record<string, unknown>) => (bridge.answers = table);

beforeEach(() => {
  localStorage.clear();
  bridge.calls.length = 0;
  bridge.answers = {};
});
afterEach(() => vi.restoreAllMocks());

describe('meeting language answers', () => {
  it.each([
    [{ language: 'ZH_TW', storage: 'local_fallback' }, { language: 'zh-tw', storage: 'local_fallback' }],
    [{ language: 'fr', storage: 'metadata' }, { language: 'fr', storage: 'metadata' }],
    ['de-DE', { language: 'de', storage: 'metadata' }],
    [null, { language: null, storage: 'metadata' }],
  ])('reads %j', (answer, read) => {
    expect(readLanguageAnswer(answer)).toEqual(read);
  });
});

describe('a meeting’s chosen summary language', () => {
  it('lives in local storage while the back end asks for it and is dropped once metadata answers', async () => {
    answers({ api_save_meeting_summary_language: { language: null, storage: 'local_fallback' } });
    expect(await saveMeetingSummaryLanguage('m1', 'JA')).toEqual({ language: 'ja', storage: 'local_fallback' });
    calledWith(Command.api_save_meeting_summary_language, { meetingId: 'm1', summaryLanguage: 'ja' });
    expect(localStorage.getItem('summaryLanguageFallback:m1')).toBe('ja');

    answers({ api_get_meeting_summary_language: { language: 'en', storage: 'local_fallback' } });
    expect(await readMeetingSummaryLanguage('m1')).toEqual({ language: 'ja', storage: 'local_fallback' });

    answers({ api_get_meeting_summary_language: 'en' });
    expect(await readMeetingSummaryLanguage('m1')).toEqual({ language: 'en', storage: 'metadata' });
    expect(localStorage.getItem('summaryLanguageFallback:m1')).toBeNull();
  });

  it('fails when the fallback is asked for and local storage refuses', async () => {
    answers({ api_save_meeting_summary_language: { storage: 'local_fallback' } });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    await expect(saveMeetingSummaryLanguage('m1', 'fr')).rejects.toThrow('Failed to save summary language on this device');
  });

  it('saving with metadata answers the back end’s language, else the code, and clears the local entry', async () => {
    localStorage.setItem('summaryLanguageFallback:m2', 'de');
    answers({ api_save_meeting_summary_language: { storage: 'metadata' } });
    expect(await saveMeetingSummaryLanguage('m2', 'fr')).toEqual({ language: 'fr', storage: 'metadata' });
    expect(localStorage.getItem('summaryLanguageFallback:m2')).toBeNull();
  });

  it('applies the default only when one is set', async () => {
    answers({ api_save_meeting_summary_language: 'zh-tw' });
    expect(await applyDefaultSummaryLanguage('m3')).toBeNull();
    expect(bridge.calls).toEqual([]);
    localStorage.setItem('summaryLanguageDefault', 'zh_TW');
    expect(await applyDefaultSummaryLanguage('m3')).toBe('zh-tw');
    calledWith(Command.api_save_meeting_summary_language, { meetingId: 'm3', summaryLanguage: 'zh-tw' });
  });
});

describe('the default summary language', () => {
  it.each([
    ['ko', 'en', 'ko'],
    [null, 'en', 'en'],
    [null, 'fr', 'fr'],
    [null, 'zh-CN', 'zh-cn'],
    [null, 'ja', 'zh-tw'],
  ])('set %j in the %s interface tells the back end %s', async (code, ui, sent) => {
    localStorage.setItem('summaryLanguageDefault', 'de');
    answers({ output_language_set: new Error('not yet') });
    await setDefaultSummaryLanguage(code, ui);
    calledWith(Command.output_language_set, { language: sent });
    expect(readDefaultSummaryLanguage()).toBe(code);
  });
});

describe('the detected summary language', () => {
  it('is kept after detection; a failing save is only logged', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    answers({
      api_detect_transcript_summary_language: { language: 'EN', reason: 'mostly latin' },
      api_save_meeting_detected_summary_language: new Error('disk full'),
    });
    expect(await detectAndKeepSummaryLanguage('m4', ['hello'])).toEqual({ language: 'en', reason: 'mostly latin' });
    calledWith(Command.api_save_meeting_detected_summary_language, { meetingId: 'm4', detectedSummaryLanguage: 'en' });
    expect(warn).toHaveBeenCalledWith('Failed to cache detected summary language:', expect.any(Error));
  });

  it('falls back to the meeting’s local key and drops it once metadata answers', async () => {
    answers({
      api_detect_transcript_summary_language: { language: 'ja' },
      api_save_meeting_detected_summary_language: { storage: 'local_fallback' },
      api_get_meeting_detected_summary_language: { language: null, storage: 'local_fallback' },
    });
    await detectAndKeepSummaryLanguage('m5', ['こんにちは']);
    expect(localStorage.getItem('detectedSummaryLanguageFallback:m5')).toBe('ja');
    expect(await readDetectedSummaryLanguage('m5')).toBe('ja');

    answers({ api_get_meeting_detected_summary_language: { language: 'ko', storage: 'metadata' } });
    expect(await readDetectedSummaryLanguage('m5')).toBe('ko');
    expect(localStorage.getItem('detectedSummaryLanguageFallback:m5')).toBeNull();
  });
});

describe('the language of a summary run', () => {
  it('takes the chosen language, else the kept detection, else detects and keeps', async () => {
    answers({ api_get_meeting_summary_language: { language: 'fr', storage: 'metadata' } });
    expect(await settleRunSummaryLanguage('m1', ['x'])).toEqual({ language: 'fr', bilingual: false });

    answers({
      api_get_meeting_summary_language: { language: null, storage: 'metadata' },
      api_get_meeting_detected_summary_language: { language: 'de', storage: 'metadata' },
    });
    expect(await settleRunSummaryLanguage('m1', ['x'])).toEqual({ language: 'de', bilingual: false });

    answers({
      api_get_meeting_summary_language: { language: null, storage: 'metadata' },
      api_get_meeting_detected_summary_language: { language: null, storage: 'metadata' },
      api_detect_transcript_summary_language: { language: 'en', reason: 'detected' },
      api_save_meeting_detected_summary_language: { language: 'en', storage: 'metadata' },
    });
    expect(await settleRunSummaryLanguage('m1', ['hello there'])).toEqual({ language: 'en', bilingual: false });
    calledWith(Command.api_save_meeting_detected_summary_language, { meetingId: 'm1', detectedSummaryLanguage: 'en' });
  });

  it('warns of a bilingual transcript and asks for no language', async () => {
    answers({
      api_get_meeting_summary_language: { language: null, storage: 'metadata' },
      api_get_meeting_detected_summary_language: { language: null, storage: 'metadata' },
      api_detect_transcript_summary_language: { language: null, reason: 'tie' },
    });
    expect(await settleRunSummaryLanguage('m1', ['a', 'b'])).toEqual({ language: null, bilingual: true });
    expect(bridge.calls.map((call) => call.command)).not.toContain(Command.api_save_meeting_detected_summary_language);
  });
});
