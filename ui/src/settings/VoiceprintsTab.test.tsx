// The Voiceprints tab against a table of answers: the speaker models and their download, the
// library's rows and actions, and enrolment joining a person named in another letter case. The
// page speaks its default language, Traditional Chinese.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { matchingPerson, speechTime, VoiceprintsTab } from './VoiceprintsTab';
import { AppEvent, Command, type VoiceprintListEntry } from '../bridge/names';
import { pasteInto } from '../lib/chars.testkit';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

const ALICE: VoiceprintListEntry = { id: 'a', name: 'Alice', sampleCount: 3, totalSeconds: 75.4, otherModelSamples: 0, lastSeenAt: '2026-12-01 10:00:00' };
const OLD: VoiceprintListEntry = { id: 'o', name: 'Old Bob', sampleCount: 0, totalSeconds: 0, otherModelSamples: 2, lastSeenAt: null };
const calls = (command: string) => bridge.calls.filter((c) => c.command === command);

beforeEach(() => {
  bridge.answers = {
    voiceprint_list: [ALICE, OLD],
    diarization_models_status: {
      modelsRoot: '/models',
      models: [
        { id: 'segmentation', label: 'seg', present: true },
        { id: 'embedding', label: 'emb', present: false },
      ],
      helperAvailable: true,
      activeModel: 'campplus_zh_en_16k_advanced@1',
    },
    diarization_download_models: null,
    voiceprint_merge: null,
    [Command.plugin_dialog_message]: 'Ok',
  };
  bridge.calls.length = 0;
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(cleanup);

describe('the voiceprints tab', () => {
  it('shows the models, downloads the missing one with its progress, and lists the people', async () => {
    render(<VoiceprintsTab expert={false} />);
    const rows = await screen.findAllByTestId('voiceprint-row');
    expect(rows[0].textContent).toContain('Alice');
    expect(rows[0].textContent).toContain('3 個樣本 · 1 分 15 秒');
    expect(rows[0].textContent).toContain('上次出現 2026年12月1日');
    expect(rows[1].textContent).toContain('需要重新學習');
    expect(screen.getByTestId('speaker-model-embedding').textContent).toContain('缺少');

    fireEvent.click(screen.getByTestId('speaker-models-download'));
    emitEvent(AppEvent.diarization_model_download, { id: 'embedding', downloaded: 512, total: 1024 });
    await waitFor(() => expect(calls(Command.diarization_download_models)).toHaveLength(1));

    fireEvent.change(within(rows[1]).getByTestId('voiceprint-merge'), { target: { value: 'a' } });
    await waitFor(() => expect(calls(Command.voiceprint_merge)[0]?.args).toEqual({ fromId: 'o', intoId: 'a' }));
  });

  it('says under the button what stopped the download, in the interface language, with what can help', async () => {
    bridge.answers.net_mode_get = { online: true };
    // Refused as the bridge gives it: the back end's text, and the kind beside it.
    const refused = (text: string, kind: string) => Promise.reject(Object.assign(new Error(text), { kind }));
    bridge.answers.diarization_download_models = () => refused('這台電腦查不到伺服器的位址', 'nameNotResolved');
    render(<VoiceprintsTab expert={false} />);
    fireEvent.click(await screen.findByTestId('speaker-models-download'));
    const failure = await screen.findByTestId('speaker-models-failure');
    expect(failure.textContent).toContain('這台電腦連不上下載伺服器');
    expect(failure.textContent).not.toMatch(/resolve|error sending|connect:/);
    expect(within(failure).getByRole('button').textContent).toBe('重試');

    // In Offline mode the switch is offered, and the download starts again once it is on.
    bridge.answers.net_mode_get = { online: false };
    bridge.answers.net_mode_set = { online: true };
    bridge.answers.diarization_download_models = () => refused('You are offline (red). Switch to green first to use the network.', 'offline');
    fireEvent.click(within(failure).getByRole('button'));
    await waitFor(() => expect(screen.getByTestId('speaker-models-failure').textContent).toContain('程式目前是離線模式'));
    bridge.answers.diarization_download_models = null;
    fireEvent.click(within(screen.getByTestId('speaker-models-failure')).getByRole('button', { name: '切換到「可同步」' }));
    await waitFor(() => expect(calls(Command.diarization_download_models)).toHaveLength(3));
    await waitFor(() => expect(screen.queryByTestId('speaker-models-failure')).toBeNull());
  });

  it('offers no download for a missing model that cannot be downloaded, and says why', async () => {
    const status = bridge.answers.diarization_models_status as { models: Record<string, unknown>[] };
    status.models[1].downloadable = false;
    render(<VoiceprintsTab expert={false} />);
    expect((await screen.findByTestId('speaker-models-by-hand')).textContent).toBe(
      '這個檔案無法下載：沒有公開的校驗值可以檢查它。若仍要使用，請自己把它放進模型資料夾。',
    );
    expect(screen.getByTestId('speaker-model-embedding').textContent).toContain('缺少');
    expect(screen.queryByTestId('speaker-models-download')).toBeNull();

    // With the other model missing as well, the button fetches what can come.
    status.models[0].present = false;
    cleanup();
    render(<VoiceprintsTab expert={false} />);
    expect(await screen.findByTestId('speaker-models-download')).toBeTruthy();
    expect(screen.getByTestId('speaker-models-by-hand')).toBeTruthy();
  });

  it('offers no merge for a single person and no download without a models folder', async () => {
    bridge.answers.voiceprint_list = [ALICE];
    (bridge.answers.diarization_models_status as { modelsRoot: string | null }).modelsRoot = null;
    render(<VoiceprintsTab expert={false} />);
    await screen.findAllByTestId('voiceprint-row');
    expect(screen.queryByTestId('voiceprint-merge')).toBeNull();
    await waitFor(() => expect((screen.getByTestId('speaker-models-download') as HTMLButtonElement).disabled).toBe(true));
  });

  // The back end takes 50 characters, counted by code point: a name of emoji or of rare Chinese
  // characters, two UTF-16 units each, is not cut at 25 by the fields.
  it('renames a person and names an enrolment with 50 rare characters whole, cutting a 51st', async () => {
    bridge.answers.voiceprint_rename = null;
    render(<VoiceprintsTab expert={false} />);
    const name = '😀𠮷'.repeat(25);
    const rows = await screen.findAllByTestId('voiceprint-row');
    fireEvent.click(within(rows[0]).getAllByRole('button')[0]);
    pasteInto(screen.getByTestId('voiceprint-rename-input'), `${name}😀`);
    expect((screen.getByTestId('voiceprint-rename-input') as HTMLInputElement).value).toBe(name);
    fireEvent.click(screen.getByTestId('voiceprint-rename-save'));
    await waitFor(() => expect(calls(Command.voiceprint_rename)).toHaveLength(1));
    expect(calls(Command.voiceprint_rename)[0].args).toEqual({ id: 'a', name });

    pasteInto(screen.getByTestId('voiceprint-enroll-name'), `${name}😀`);
    expect((screen.getByTestId('voiceprint-enroll-name') as HTMLInputElement).value).toBe(name);
  });

  it('joins an enrolment to the person of the same name in any letter case', () => {
    expect(matchingPerson(' alice ', [ALICE, OLD])).toBe('a');
    expect(matchingPerson('Carol', [ALICE, OLD])).toBeNull();
    const t = (key: string, values?: Record<string, unknown>) => `${key}:${JSON.stringify(values)}`;
    expect(speechTime(59.6, t)).toBe('voiceUi.s2:{"s":60}');
    expect(speechTime(60, t)).toBe('voiceUi.s1:{"m":1,"s":0}');
  });
});
