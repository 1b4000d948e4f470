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
});
