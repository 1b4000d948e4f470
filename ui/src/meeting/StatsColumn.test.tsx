import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import { bridge } from '../bridge/fake.testkit';
import { LanguageProvider } from '../i18n';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const { StatsColumn } = await import('./StatsColumn');

beforeEach(() => {
  bridge.calls = [];
  localStorage.setItem('tovrinax.uiLanguage', 'en');
});
afterEach(cleanup);

const show = () =>
  render(
    <LanguageProvider>
      <StatsColumn meetingId="m1" rows={[]} recordingSeconds={null} totalCount={0} nameOf={(k) => k ?? ''} namesVersion=""
        filter={null} onFilter={() => {}} onRename={() => {}} />
    </LanguageProvider>,
  );

const answer = (needsAnalysis: boolean, legacy: boolean) => ({
  lengthSeconds: 60, speechSeconds: 30, legacy, needsAnalysis,
  speakers: [{ speakerKey: 'system', talkSeconds: 30, share: 1, segments: 2 }],
});

describe('the meeting statistics', () => {
  it('notes unanalysed speakers only for a meeting that has speaker keys', async () => {
    bridge.answers = { talk_stats_meeting: answer(true, false) };
    show();
    expect((await screen.findByTestId('stats-unanalysed')).textContent).toBe('Speakers not analyzed; several people count as one');
    expect(bridge.calls[0].args).toEqual({ meetingId: 'm1', minSilenceSecs: 5 });
    cleanup();
    bridge.answers = { talk_stats_meeting: answer(false, false) };
    show();
    await screen.findAllByTestId('stats-speaker');
    expect(screen.queryByTestId('stats-unanalysed')).toBeNull();
  });

  // A figure that rounds up to the next unit is read in that unit: 59.6 s is "about 1 min", not
  // "about 60 s", and an hour less a minute's fraction is "about 1 h", not "about 60 min".
  it.each([
    ['en', 59.6, 3599.6, 'about 1 min', 'about 1 h'],
    ['es', 59.6, 3599.6, 'aprox. 1 min', 'aprox. 1 h'],
    ['en', 7199, 59.4, 'about 2 h', 'about 59 s'],
    ['ja', 59.5, 5399.9, '約1分', '約1時間30分'],
  ])('reads the speech time in %s: %d s and %d s', async (lang, speech, talk, speechText, talkText) => {
    localStorage.setItem('tovrinax.uiLanguage', lang);
    bridge.answers = {
      talk_stats_meeting: {
        lengthSeconds: 7200, speechSeconds: speech, legacy: false, needsAnalysis: false,
        speakers: [{ speakerKey: 'system', talkSeconds: talk, share: 1, segments: 2 }],
      },
    };
    show();
    const speaker = await screen.findByTestId('stats-speaker');
    expect(screen.getByText(speechText)).toBeTruthy();
    expect(speaker.textContent).toContain(talkText);
  });
});
