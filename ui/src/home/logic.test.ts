import { describe, expect, it } from 'vitest';
import {
  clampPanelWidth,
  defaultMeetingTitle,
  expectedParticipantsValid,
  greetingKey,
  isMarkerShortcut,
  parseMeetingLink,
  startErrorKind,
  stopSavePath,
} from './logic';

describe('meeting link', () => {
  it.each([
    ['https://meet.google.com/abc-defg-hij', 'meet'],
    ['  HTTPS://meet.google.com/abc-defg-hij/  ', 'meet'],
    ['https://teams.microsoft.com/l/meetup-join/19%3ameeting', 'teams'],
    ['https://teams.live.com/meet/9391234', 'teams'],
    ['https://teams.cloud.microsoft/meet/123', 'teams'],
  ])('accepts %s', (link, platform) => {
    expect(parseMeetingLink(link)?.platform).toBe(platform);
  });

  it.each([
    ['', 'empty'],
    ['   ', 'blank'],
    ['http://meet.google.com/abc', 'plain http'],
    ['https://meet.google.com:8443/abc', 'a port'],
    ['https://user@meet.google.com/abc', 'a user name'],
    ['https://user:pw@meet.google.com/abc', 'a password'],
    ['https://zoom.us/j/123', 'another host'],
    ['https://evil.meet.google.com/abc', 'a sub-domain of an accepted host'],
    ['https://meet.google.com.evil.com/abc', 'an accepted host as a prefix'],
    ['https://meet.google.com/', 'no path'],
    ['https://meet.google.com//', 'only slashes'],
    ['https://meet.google.com/a b', 'white space'],
    ['https://meet.google.com/a\u0007b', 'a control character'],
    ['https://meet.google.com/a\\b', 'a backslash'],
    ['meet.google.com/abc', 'no scheme'],
    [`https://meet.google.com/${'a'.repeat(2000)}`, 'over 2000 characters'],
  ])('refuses %s (%s)', (link) => {
    expect(parseMeetingLink(link)).toBeNull();
  });

  it('answers the link in normalised form', () => {
    expect(parseMeetingLink('HTTPS://Meet.Google.com/abc-defg-hij')?.url).toBe('https://meet.google.com/abc-defg-hij');
  });
});

describe('expected participants', () => {
  it.each(['', '   ', '3', ' 3 ', '20', '1', '2-5', '2 - 5', '2~5', '2～5', '2–5', '2到5', '2 至 5', '5-5', '1 20'])('"%s" is valid', (text) => {
    expect(expectedParticipantsValid(text)).toBe(true);
  });
  it.each(['0', '21', '5-2', '0-3', '3-21', '100', 'abc', '2-', '-2', '2-5-7', '2,5', '1.5'])('"%s" is invalid', (text) => {
    expect(expectedParticipantsValid(text)).toBe(false);
  });
});

describe('default meeting title', () => {
  it.each([
    [new Date(2026, 0, 5, 0, 7), 'en', '5-Jan-2026 12:07am PC'],
    [new Date(2026, 11, 17, 12, 30), 'en', '17-Dec-2026 12:30pm PC'],
    [new Date(2026, 6, 9, 15, 4), 'en', '9-Jul-2026 3:04pm PC'],
    [new Date(2026, 0, 5, 0, 7), 'zh-TW', '會議 2026-01-05 00:07 PC'],
    [new Date(2026, 11, 17, 15, 4), 'zh-TW', '會議 2026-12-17 15:04 PC'],
  ])('%s in %s', (date, lang, title) => {
    expect(defaultMeetingTitle(date, lang, lang === 'en' ? 'Meeting' : '會議')).toBe(title);
  });
});

describe('start failure kind', () => {
  it.each([
    ['Your saved microphone "USB" is not connected. Choose a device in Recording Settings.', undefined, 'savedDevice'],
    ['Your saved microphone is gone.', undefined, 'microphone'],
    ['Failed to open microphone stream', undefined, 'microphone'],
    ['no input device', undefined, 'microphone'],
    ['system audio capture failed', undefined, 'systemAudio'],
    ['output device busy', undefined, 'systemAudio'],
    ['permission denied', undefined, 'permission'],
    ['Recording start timed out after 120s', 'other', 'other'],
    // The back end's refusals in the interface language, told by their kind.
    ['Die Aufnahme konnte nicht gestartet werden: Das Mikrofon konnte nicht geöffnet werden. Prüfen Sie, ob es verbunden ist …', 'microphoneFailed', 'microphone'],
    ['錄音啟動失敗：無法開啟麥克風。請檢查它已連接且未被其他程式占用。', 'microphoneFailed', 'microphone'],
    ["Impossible de démarrer l'enregistrement : Impossible de capter le son de l'ordinateur. …", 'systemAudioFailed', 'systemAudio'],
    // A kind of its own wins over words that only look like a device's.
    ['The disk is full, so the microphone input could not be saved.', 'diskFull', 'other'],
  ])('%s (%s) → %s', (text, kind, expected) => {
    expect(startErrorKind(text, kind)).toBe(expected);
  });
});

describe('small rules of the page', () => {
  it('greets by the hour', () => {
    expect([4, 5, 11, 12, 17, 18, 23].map(greetingKey)).toEqual([
      'v20.home.hello.evening',
      'v20.home.hello.morning',
      'v20.home.hello.morning',
      'v20.home.hello.afternoon',
      'v20.home.hello.afternoon',
      'v20.home.hello.evening',
      'v20.home.hello.evening',
    ]);
  });

  it('names the stop file in the data folder without ":" or "."', () => {
    expect(stopSavePath('/data/app/', new Date('2026-12-17T11:35:17.123Z'))).toBe('/data/app/recording-2026-12-17T11-35-17-123Z.wav');
  });

  it('keeps the assistant panel within the window', () => {
    expect(clampPanelWidth(1000, 1200)).toBe(720);
    expect(clampPanelWidth(1000, 600)).toBe(280);
    expect(clampPanelWidth(100, 1400)).toBe(280);
    expect(clampPanelWidth(360, 1400)).toBe(360);
  });

  it('takes Ctrl or Meta with Shift and M, without Alt and not repeated', () => {
    const key = { key: 'M', shiftKey: true, ctrlKey: true, metaKey: false, altKey: false, repeat: false };
    expect(isMarkerShortcut(key)).toBe(true);
    expect(isMarkerShortcut({ ...key, ctrlKey: false, metaKey: true })).toBe(true);
    expect(isMarkerShortcut({ ...key, altKey: true })).toBe(false);
    expect(isMarkerShortcut({ ...key, repeat: true })).toBe(false);
    expect(isMarkerShortcut({ ...key, shiftKey: false })).toBe(false);
  });
});
