// The folder buttons of Settings › Data and of a failed download against a fake bridge: a folder
// the desktop could not show is said in the words the back end gives, not left to the console.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { bridge } from '../bridge/fake.testkit';
import { Command } from '../bridge/names';
import type { QueueState } from '../models/downloadQueue';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

const toasts: { kind: string; title: ReactNode }[] = [];
vi.mock('../components/toast', async () => {
  const real = await vi.importActual<typeof import('../components/toast')>('../components/toast');
  const show = (kind: string) => (title: ReactNode) => void toasts.push({ kind, title });
  return { ...real, toast: { success: show('success'), info: show('info'), message: show('message'), error: show('error'), warning: show('warning'), dismiss: () => {} } };
});

const { DataTab } = await import('./DataTab');
const { failureReport } = await import('../models/ModelDownloads');
const { LanguageProvider, translateMessage } = await import('../i18n');

const summary = { kind: 'summary' as const, id: 'gemma4:e2b', sizeMb: 2499, ready: false, languages: [] };
const failed: QueueState = {
  keys: ['summary:gemma4:e2b'],
  items: { 'summary:gemma4:e2b': summary },
  active: null,
  progress: {},
  failures: { 'summary:gemma4:e2b': { kind: 'server', status: 404, text: 'The download server refused the file (HTTP 404).' } },
  unavailable: [],
  noChecksum: [],
};

beforeEach(() => {
  bridge.calls.length = 0;
  toasts.length = 0;
  localStorage.setItem('tovrinax.uiLanguage', 'de');
});
afterEach(cleanup);

describe('a folder the desktop could not show', () => {
  const told = (folder: string) => `Der Ordner „${folder}“ konnte nicht im Dateimanager geöffnet werden. Öffnen Sie ihn dort selbst.`;
  it.each([
    [
      'Settings › Data’s data folder',
      Command.open_database_folder,
      '/home/u/.local/share/tovrinax',
      async () => {
        render(
          <LanguageProvider>
            <DataTab expert />
          </LanguageProvider>,
        );
        await act(async () => fireEvent.click(screen.getByTestId('settings-open-data-folder')));
      },
    ],
    [
      'a failed download’s models folder',
      Command.open_models_folder,
      '/home/u/.local/share/tovrinax/models',
      async () => {
        const t = (key: string, values?: Record<string, unknown>) => translateMessage('de', key, values);
        const report = failureReport(t, failed, ['summary:gemma4:e2b'], [summary]);
        const step = report?.actions.find((action) => action.id === 'openFolder');
        expect(step?.label).toBe(t('models.fail.openFolder'));
        await act(async () => step?.onClick());
      },
    ],
  ])('%s is said in the toast', async (_, command, folder, press) => {
    bridge.answers = { ...bridge.answers, [command]: () => Promise.reject(new Error(told(folder))) };
    await press();
    await waitFor(() => expect(toasts).toContainEqual({ kind: 'error', title: told(folder) }));
    expect(bridge.calls.filter((call) => call.command === command)).toHaveLength(1);
  });
});
