// The batch re-transcription dialog against a table-answered back end: a batch already running is
// shown on opening, each meeting by its title, an untitled one as untitled and never by its id.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import { bridge } from '../bridge/fake.testkit';
import { LanguageProvider } from '../i18n';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
vi.mock('../config/ConfigContext', () => ({ useConfig: () => ({ selectedLanguage: 'en' }) }));
vi.mock('../runs/RunModelChoice', () => ({
  useRunModelChoice: () => ({ models: [], chosen: null, choose: () => {}, fits: true }),
  RunLanguageSelect: () => null,
  MissingModelNotice: () => null,
  RunModelSelect: () => null,
}));
const { RetranscribeBatchDialog } = await import('./RetranscribeBatchDialog');

beforeEach(() => {
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  bridge.calls = [];
  bridge.handlers.clear();
});
afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe('batch re-transcription dialog', () => {
  it('lists a running batch by meeting titles, an untitled meeting as untitled', async () => {
    bridge.answers = {
      retranscribe_batch_status: {
        running: true,
        items: [
          { meeting_id: 'meeting-7f3a', title: '', status: 'running', error: null },
          { meeting_id: 'meeting-91c2', title: 'Budget review', status: 'waiting', error: null },
        ],
      },
    };
    render(
      <LanguageProvider>
        <RetranscribeBatchDialog open meetingIds={['meeting-7f3a', 'meeting-91c2']} onClose={() => {}} onFinished={() => {}} />
      </LanguageProvider>,
    );
    await screen.findByTestId('retranscribe-batch-progress');
    const rows = [...screen.getByTestId('retranscribe-batch').querySelectorAll('li')].map((li) => li.textContent);
    expect(rows).toEqual(['Untitled meeting', 'Budget review']);
  });
});
