// A settings section open while another window (or a program through the bridge) changes the same
// record: the user then changes another field here, and the change made elsewhere is still stored
// afterwards. The back end keeps each record in a table that the page's read and write go through.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { bridge } from '../bridge/fake.testkit';
import { forgetSharedAnswers } from '../bridge/shared';
import { Command, type CommandName } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const { App } = await import('../App');
const { LanguageProvider } = await import('../i18n');
const { ClassifySettings } = await import('../settings/ClassifySettings');
const { SpeakerThreads } = await import('../settings/RecordingDevices');
const { CalendarTab } = await import('../settings/CalendarTab');

const SLOW = { timeout: 30_000 };
type Record = { [key: string]: unknown };

const show = (node: ReactNode) => render(<LanguageProvider>{node}</LanguageProvider>);
const openSettings = async (tab: string) => {
  localStorage.setItem('tovrinax.expertMode', '1');
  window.history.replaceState(null, '', `/settings?tab=${tab}`);
  render(<App />);
  await screen.findByTestId('settings-page');
};

interface Case {
  name: string;
  read: CommandName;
  write: CommandName;
  /** The record as the write's arguments carry it. */
  sent: (args: Record) => Record;
  stored: Record;
  /** Shows the section; resolves once it shows the stored record. */
  open: () => Promise<unknown>;
  elsewhere: Record;
  /** The user's change of another field, up to the save. */
  change: () => unknown;
  expected: Record;
}

const CUSTOM_SERVER = { endpoint: 'http://gpu-box:8000/v1', apiKey: null, model: 'qwen', maxTokens: 2048, temperature: 0.2, topP: 0.9 };

const CASES: Case[] = [
  {
    name: 'automatic classification',
    read: Command.classify_get_settings,
    write: Command.classify_set_settings,
    sent: (args) => args.settings as Record,
    stored: { autoClassify: false, autoTags: true, onlyExistingTags: false },
    open: async () => {
      show(<ClassifySettings />);
      await screen.findByTestId('classify-auto');
    },
    elsewhere: { onlyExistingTags: true },
    change: async () => fireEvent.click(screen.getByTestId('classify-auto')),
    expected: { autoClassify: true, autoTags: true, onlyExistingTags: true },
  },
  {
    name: 'speaker analysis threads',
    read: Command.diarization_get_settings,
    write: Command.diarization_set_settings,
    sent: (args) => args.settings as Record,
    stored: { useCpu: false, threads: 6 },
    open: async () => {
      show(<SpeakerThreads />);
      await screen.findByTestId('settings-speaker-threads');
    },
    elsewhere: { useCpu: true },
    change: async () => fireEvent.change(screen.getByTestId('settings-speaker-threads'), { target: { value: '2' } }),
    expected: { useCpu: true, threads: 2 },
  },
  {
    name: 'calendar options',
    read: Command.calendar_get_settings,
    write: Command.calendar_set_settings,
    sent: (args) => args.settings as Record,
    stored: { syncMinutes: 60, remind: true, remindLeadMinutes: 5 },
    open: async () => {
      show(<CalendarTab />);
      await screen.findByTestId('calendar-sync-minutes');
    },
    elsewhere: { remind: false },
    change: async () => fireEvent.change(screen.getByTestId('calendar-sync-minutes'), { target: { value: '15' } }),
    expected: { syncMinutes: 15, remind: false, remindLeadMinutes: 5 },
  },
  {
    name: 'model swap',
    read: Command.llm_swap_get_settings,
    write: Command.llm_swap_set_settings,
    sent: (args) => args.settings as Record,
    stored: { autoSwap: true, recordingModel: 'small', keepAliveMin: 10, liveUsesBigModel: false },
    open: async () => {
      await openSettings('summaryModels');
      await screen.findByTestId('swap-live-big');
    },
    elsewhere: { keepAliveMin: 30 },
    change: async () => fireEvent.click(screen.getByTestId('swap-live-big')),
    expected: { autoSwap: true, recordingModel: 'small', keepAliveMin: 30, liveUsesBigModel: true },
  },
  {
    // The form has no fields for the answer length and sampling; they are kept as stored.
    name: 'own chat server',
    read: Command.api_get_custom_openai_config,
    write: Command.api_save_custom_openai_config,
    sent: ({ endpoint, apiKey, model, maxTokens, temperature, topP }) => ({ endpoint, apiKey, model, maxTokens, temperature, topP }),
    stored: CUSTOM_SERVER,
    open: async () => {
      bridge.answers.api_get_model_config = { provider: 'custom-openai', model: 'qwen', whisperModel: 'large-v3' };
      await openSettings('summaryModels');
      await waitFor(() => expect((screen.getByTestId('model-form-model') as HTMLInputElement).value).toBe('qwen'));
    },
    elsewhere: { temperature: 0.5 },
    change: async () => {
      fireEvent.change(screen.getByTestId('model-form-model'), { target: { value: 'qwen-72b' } });
      fireEvent.click(screen.getByTestId('model-form-save'));
    },
    expected: { ...CUSTOM_SERVER, model: 'qwen-72b', temperature: 0.5 },
  },
];

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  sessionStorage.clear();
  forgetSharedAnswers();
  bridge.calls.length = 0;
  bridge.answers = {
    get_onboarding_status: { completed: true },
    check_first_launch: false,
    api_get_meetings: [],
    get_recording_state: { is_recording: false, is_paused: false, is_active: false },
    is_recording: false,
    get_recording_preferences: { auto_save: true, record_only: false },
    api_get_transcript_config: { provider: 'sherpa', model: 'sensevoice-int8' },
    api_get_model_config: { provider: 'lmstudio', model: 'big', whisperModel: 'large-v3' },
    api_save_model_config: null,
    api_test_custom_openai_connection: null,
    builtin_ai_get_recommended_model: 'gemma4:e2b',
    builtin_ai_is_model_ready: false,
    builtin_ai_list_models: [],
    [Command.plugin_event_emit]: null,
    calendar_list: [],
    calendar_rules_list: [],
    project_list: [],
    classify_list_types: [],
    api_list_templates: [],
    tag_list_all: [],
  };
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(cleanup);

describe('a save from a settings section', SLOW, () => {
  it.each(CASES)('keeps a change made elsewhere since the section opened: $name', async (c) => {
    let stored: Record = { ...c.stored };
    bridge.answers[c.read] = () => ({ ...stored });
    bridge.answers[c.write] = (args?: Record) => {
      stored = c.sent(args ?? {});
      return null;
    };
    await c.open();
    stored = { ...stored, ...c.elsewhere };
    await c.change();
    await waitFor(() => expect(bridge.calls.some((call) => call.command === c.write)).toBe(true));
    expect(stored).toEqual(c.expected);
  });
});
