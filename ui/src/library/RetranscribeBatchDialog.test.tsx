// The batch re-transcription dialog against a table-answered back end: a batch already running is
// shown on opening, each meeting by its title, an untitled one as untitled and never by its id.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { bridge } from '../bridge/fake.testkit';
import { LanguageProvider } from '../i18n';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const config = vi.hoisted(() => ({ selectedLanguage: 'en' }));
vi.mock('../config/ConfigContext', () => ({ useConfig: () => ({ selectedLanguage: config.selectedLanguage }) }));
vi.mock('../runs/RunModelChoice', () => ({
  useRunModelChoice: () => ({ models: [], chosen: null, choose: () => {}, fits: true }),
  // The language choice as a plain list, so that a test can choose.
  RunLanguageSelect: ({ language, onChoose }: { language: string; onChoose: (code: string) => void }) => (
    <select data-testid="retranscribe-batch-language" value={language} onChange={(event) => onChoose(event.target.value)}>
      {['en', 'de', 'fr', 'ja'].map((code) => (
        <option key={code} value={code}>
          {code}
        </option>
      ))}
    </select>
  ),
  MissingModelNotice: () => null,
  RunModelSelect: () => null,
}));
const { RetranscribeBatchDialog } = await import('./RetranscribeBatchDialog');

beforeEach(() => {
  config.selectedLanguage = 'en';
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

  it('keeps the language chosen when the interface or meeting language changes while it is open, and starts from the meeting language at the next opening', async () => {
    bridge.answers = { retranscribe_batch_status: { running: false, items: [] } };
    const dialog = (open: boolean) => (
      <LanguageProvider>
        <RetranscribeBatchDialog open={open} meetingIds={['m1', 'm2']} onClose={() => {}} onFinished={() => {}} />
      </LanguageProvider>
    );
    const { rerender } = render(dialog(true));
    const choice = () => screen.getByTestId('retranscribe-batch-language') as HTMLSelectElement;
    expect(choice().value).toBe('en');
    fireEvent.change(choice(), { target: { value: 'ja' } });

    // Another window switches the interface to German, and the meeting language to French.
    localStorage.setItem('tovrinax.uiLanguage', 'de');
    await act(async () => window.dispatchEvent(new StorageEvent('storage', { key: 'tovrinax.uiLanguage' })));
    config.selectedLanguage = 'fr';
    rerender(dialog(true));
    await act(async () => {});
    expect(choice().value).toBe('ja');

    rerender(dialog(false));
    rerender(dialog(true));
    await act(async () => {});
    expect(choice().value).toBe('fr');
  });
});
