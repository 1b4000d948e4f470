// The damaged model files as the pages list them: what is wrong, and their deletion, which says
// beside the file when it fails and lists the folder again when it worked. The page speaks its
// default language, Traditional Chinese.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { bridge } from '../bridge/fake.testkit';
import { Command } from '../bridge/names';
import { DICTIONARIES } from '../i18n/translate';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

const { DamagedModels } = await import('./DamagedModels');
const { LanguageProvider } = await import('../i18n');

const MIB = 1_048_576;
const cutOff = { name: 'base', path: '/m/ggml-base.bin', status: { Corrupted: { file_size: 3 * MIB, expected_min_size: 127 * MIB } } };

beforeEach(() => {
  bridge.calls = [];
  bridge.answers = { whisper_init: null, whisper_get_available_models: [cutOff, { name: 'tiny', path: '/m/ggml-tiny.bin', status: 'Available' }] };
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  localStorage.removeItem('tovrinax.uiLanguage');
});

describe('damaged model files', () => {
  it('list a file still being copied in without a delete, and say so', async () => {
    bridge.answers.whisper_get_available_models = [{ name: 'tiny', size_mb: 74, path: '/m/ggml-tiny.bin', status: { Copying: { file_size: 20 * MIB } } }];
    render(<DamagedModels />);
    expect((await screen.findByTestId('damaged-model-text')).textContent).toContain('ggml-tiny.bin');
    expect(screen.getByTestId('damaged-model').getAttribute('data-copying')).toBe('true');
    expect(screen.queryByTestId('damaged-model-delete')).toBeNull();
  });

  it('are listed with what is wrong; a failed deletion says so beside the file, a done one leaves the list', async () => {
    bridge.answers.whisper_delete_corrupted_model = () => Promise.reject(new Error("Failed to delete model: Model 'base' not found"));
    render(<DamagedModels />);
    expect((await screen.findByTestId('damaged-model-text')).textContent).toBe(
      '模型資料夾中的 ggml-base.bin 不完整：只有 3 MB，完整的檔案至少有 127 MB。複製或下載中途停止了。',
    );
    expect(screen.getAllByTestId('damaged-model')).toHaveLength(1);

    fireEvent.click(screen.getByTestId('damaged-model-delete'));
    expect((await screen.findByTestId('damaged-model-failed')).textContent).toBe('無法刪除 ggml-base.bin。');

    bridge.answers.whisper_delete_corrupted_model = () => {
      bridge.answers.whisper_get_available_models = [{ ...cutOff, status: 'Missing' }];
      return "Successfully deleted corrupted model 'base'";
    };
    fireEvent.click(screen.getByTestId('damaged-model-delete'));
    await waitFor(() => expect(screen.queryByTestId('damaged-model')).toBeNull());
    expect(bridge.calls.filter((c) => c.command === Command.whisper_delete_corrupted_model).map((c) => c.args)).toEqual([{ modelName: 'base' }, { modelName: 'base' }]);
  });

  // The models folder on a disk mounted read-only, or one the program may not write: the back end
  // names the kind and its sentence in the interface language, which the page says after its own.
  it.each([
    ['fr', 'readOnly'],
    ['ko', 'readOnly'],
    ['fr', 'noPermission'],
    ['ko', 'noPermission'],
    ['zh-TW', 'readOnly'],
  ] as const)('say why a file could not be deleted, in %s (%s)', async (lang, kind) => {
    localStorage.setItem('tovrinax.uiLanguage', lang);
    const sentence = DICTIONARIES[lang][`failure.${kind}`];
    bridge.answers.whisper_delete_corrupted_model = () => Promise.reject(Object.assign(new Error(sentence), { kind }));
    render(<LanguageProvider><DamagedModels /></LanguageProvider>);
    fireEvent.click(await screen.findByTestId('damaged-model-delete'));
    const failed = await screen.findByTestId('damaged-model-failed');
    const gap = lang === 'zh-TW' ? '' : ' ';  // no space after a full-width full stop
    expect(failed.textContent).toBe(`${DICTIONARIES[lang]['speechFiles.deleteFailed'].replace('{file}', 'ggml-base.bin')}${gap}${sentence}`);
  });
});
