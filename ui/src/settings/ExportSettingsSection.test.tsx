// The export part of the data tab: a change of the Obsidian settings is written into the record as
// stored then, so the format, content switches and folder an export stored since stay.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { bridge } from '../bridge/fake.testkit';
import { Command } from '../bridge/names';
import { DEFAULT_OPTIONS } from '../export/exportOptions';
import { ExportSettingsSection } from './ExportSettingsSection';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const shown: string[] = [];
vi.mock('../components/toast', async (original) => ({
  ...(await original<typeof import('../components/toast')>()),
  toast: { error: (title: string) => shown.push(title) },
}));

const STORED = {
  format: 'docx',
  options: { ...DEFAULT_OPTIONS },
  lastDir: '/home/ann/Documents',
  obsidian: { vault: '/home/ann/Vault', subfolder: 'Meetings', wikilinks: false, autoExport: false },
};
let stored: typeof STORED;
const saved = () => bridge.calls.filter((c) => c.command === Command.export_save_settings).map((c) => c.args?.settings);
const wikilinks = () => screen.getByTestId('settings-export-wikilinks') as HTMLInputElement;

beforeEach(() => {
  stored = structuredClone(STORED);
  bridge.calls.length = 0;
  shown.length = 0;
  bridge.answers = {
    export_get_settings: () => structuredClone(stored),
    export_save_settings: (args?: Record<string, unknown>) => {
      stored = args?.settings as typeof STORED;
      return null;
    },
  };
});
afterEach(cleanup);

it('keeps what an export stored after the section was read when a switch changes', async () => {
  render(<ExportSettingsSection />);
  await waitFor(() => expect(wikilinks().checked).toBe(false));
  // A PDF export without the transcript, saved into another folder, while the section stayed open.
  const exported = { ...STORED, format: 'pdf', options: { ...DEFAULT_OPTIONS, transcript: false }, lastDir: '/home/ann/Exports' };
  stored = structuredClone(exported);
  fireEvent.click(wikilinks());
  await waitFor(() => expect(saved()).toHaveLength(1));
  expect(saved()[0]).toEqual({ ...exported, obsidian: { ...STORED.obsidian, wikilinks: true } });
  expect(wikilinks().checked).toBe(true);
});

it('writes nothing and shows the switch as it was when the record cannot be read again', async () => {
  render(<ExportSettingsSection />);
  await waitFor(() => expect(wikilinks().checked).toBe(false));
  bridge.answers.export_get_settings = () => Promise.reject(new Error('disk gone'));
  fireEvent.click(wikilinks());
  await waitFor(() => expect(shown).toEqual(['disk gone']));
  expect(saved()).toEqual([]);
  expect(wikilinks().checked).toBe(false);
});
