// The speed-up pack section with the back end answered by a table: the buttons each health
// offers, a command's answer and its failure message, the progress, and the install from a file.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { DICTIONARIES, LanguageProvider, formatMessage } from '../i18n';
import type { PackStatus } from '../bridge/names';
import { AppEvent, Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const { GpuRuntimeSection } = await import('./GpuRuntimeSection');

const en = DICTIONARIES.en;
const status = (extra: Partial<PackStatus> = {}): PackStatus => ({
  id: 'gpu-pack-cuda13-r1',
  health: 'missing',
  pack_dir: null,
  bad_files: [],
  nvidia: true,
  whisper_gpu: false,
  size_mb: 869,
  download_url: 'https://download.example/pack.zip',
  download_requested: false,
  other_packs: [],
  restart_recommended: false,
  busy: false,
  ...extra,
});
const calls = (command: string) => bridge.calls.filter((c) => c.command === command);
const button = (id: string) => screen.queryByTestId(id) as HTMLButtonElement | null;

async function show(answer: PackStatus) {
  bridge.answers.gpu_runtime_status = answer;
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  render(
    <LanguageProvider>
      <GpuRuntimeSection />
    </LanguageProvider>,
  );
  await screen.findByTestId('gpu-health');
}

beforeEach(() => {
  bridge.calls = [];
  bridge.answers = {};
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(cleanup);

describe('the speed-up pack section', () => {
  it.each([
    ['missing', {}, ['gpu-download', 'gpu-from-file', 'gpu-open-folder', 'gpu-redetect'], en['gpu.download'].replace('{mb}', '869')],
    ['broken', { health: 'broken' }, ['gpu-download', 'gpu-from-file', 'gpu-verify', 'gpu-open-folder', 'gpu-redetect'], en['gpu.repair']],
    ['ready with older packs', { health: 'ready', other_packs: ['gpu-runtime-a', 'gpu-runtime-b'] },
      ['gpu-from-file', 'gpu-verify', 'gpu-open-folder', 'gpu-delete', 'gpu-redetect', 'gpu-remove-old'], null],
    ['pending restart', { health: 'pending_restart', restart_recommended: true }, ['gpu-from-file', 'gpu-verify', 'gpu-open-folder', 'gpu-redetect'], null],
    ['not needed', { health: 'not_needed', nvidia: false }, ['gpu-from-file', 'gpu-open-folder', 'gpu-redetect'], null],
  ] as const)('offers what a %s pack needs', async (_name, extra, buttons, download) => {
    await show(status(extra as Partial<PackStatus>));
    const shown = [...screen.getAllByRole('button')].map((b) => b.dataset.testid);
    expect(shown).toEqual(buttons);
    if (download) expect(button('gpu-download')!.textContent).toBe(download);
    expect(screen.getByTestId('gpu-health').textContent).toBe(en[`gpu.h.${(extra as Partial<PackStatus>).health ?? 'missing'}`]);
    expect(screen.queryByTestId('gpu-restart') !== null).toBe((extra as Partial<PackStatus>).restart_recommended === true);
    if (buttons.includes('gpu-remove-old' as never)) expect(button('gpu-remove-old')!.textContent).toBe(formatMessage(en['gpu.removeOld'], { n: 2 }));
  });

  it('disables the download without an address and every command but the folder while the pack is busy', async () => {
    await show(status({ download_url: '' }));
    expect(button('gpu-download')!.disabled).toBe(true);
    expect(button('gpu-from-file')!.disabled).toBe(false);
    cleanup();
    await show(status({ busy: true }));
    for (const id of ['gpu-download', 'gpu-from-file', 'gpu-redetect']) expect(button(id)!.disabled, id).toBe(true);
    expect(button('gpu-open-folder')!.disabled).toBe(false);
  });

  it.each([
    ['http|404', en['v186.dl.gpuNotFound']],
    ['http| 410', en['v186.dl.gpuNotFound']],
    ['http|500', formatMessage(en['gpu.err.http'], { detail: '500' })],
    ['network|no data arrived for 30 s', formatMessage(en['gpu.err.network'], { detail: 'no data arrived for 30 s' })],
    ['open_failed|No such file or directory', en['gpu.err.bad_zip']],
    ['hash_mismatch|ossory-cuda', formatMessage(en['gpu.err.hash_mismatch'], { detail: 'ossory-cuda' })],
    ['no_root|', formatMessage(en['gpu.err.disk'], { detail: '' })],
    ['no_url|', en['gpu.err.no_url']],
    ['busy|', en['gpu.err.busy']],
    ['the task panicked', formatMessage(en['gpu.err.other'], { detail: 'the task panicked' })],
    // A failure of a kind every page knows says itself.
    ['connectionLost|The connection to the server broke off.', 'The connection to the server broke off.'],
  ])('shows the failure %s as its message', async (error, text) => {
    bridge.answers.gpu_runtime_download = () => Promise.reject(new Error(error));
    await show(status());
    fireEvent.click(button('gpu-download')!);
    expect((await screen.findByTestId('gpu-error')).textContent).toBe(text);
  });

  // The back end's own sentence (the folder and the way round it) stands alone; the pack's code
  // and a failure of a known kind are said as everywhere.
  it.each([
    ['the desktop could not show it', 'The folder “/home/u/.local/share/tovrinax/gpu” could not be opened in the file manager. Open it there yourself.', null],
    ['the desktop could not show it, in Japanese', 'フォルダー「/home/u/.local/share/tovrinax/gpu」をファイルマネージャーで開けませんでした。ご自分で開いてください。', null],
    ['no folder for the pack', 'no_root|', formatMessage(en['gpu.err.disk'], { detail: '' })],
    ['a read-only disk', 'readOnly|The folder could not be made: the disk is read-only.', 'The folder could not be made: the disk is read-only.'],
  ])('says why the pack’s folder could not be shown: %s', async (_, error, text) => {
    bridge.answers.gpu_runtime_open_folder = () => Promise.reject(new Error(error));
    await show(status());
    fireEvent.click(button('gpu-open-folder')!);
    expect((await screen.findByTestId('gpu-error')).textContent).toBe(text ?? error);
  });

  it('shows the progress while a download runs and takes the answered status', async () => {
    let finish: (value: PackStatus) => void = () => {};
    bridge.answers.gpu_runtime_download = () => new Promise((resolve) => (finish = resolve));
    await show(status());
    fireEvent.click(button('gpu-download')!);
    await waitFor(() => expect(button('gpu-download')!.disabled).toBe(true));
    act(() => emitEvent(AppEvent.gpu_runtime_progress, { phase: 'download', done: 100 * 1_048_576, total: 0 }));
    expect(screen.getByTestId('gpu-progress').textContent).toBe(formatMessage(en['gpu.phase.download'], { done: 100, total: '?' }));
    act(() => emitEvent(AppEvent.gpu_runtime_progress, { phase: 'install', done: 434 * 1_048_576, total: 869 * 1_048_576 }));
    expect(screen.getByTestId('gpu-progress').textContent).toBe(formatMessage(en['gpu.phase.install'], { done: 434, total: 869 }));
    await act(async () => finish(status({ health: 'ready' })));
    await waitFor(() => expect(screen.getByTestId('gpu-health').textContent).toBe(en['gpu.h.ready']));
    expect(screen.queryByTestId('gpu-progress')).toBeNull();
    expect(button('gpu-delete')!.disabled).toBe(false);
  });

  it('installs the chosen file, and nothing when the choice is cancelled', async () => {
    bridge.answers.gpu_runtime_pick_zip = null;
    bridge.answers.gpu_runtime_install_zip = status({ health: 'ready' });
    await show(status());
    fireEvent.click(button('gpu-from-file')!);
    await waitFor(() => expect(calls(Command.gpu_runtime_pick_zip)).toHaveLength(1));
    expect(calls(Command.gpu_runtime_install_zip)).toEqual([]);
    bridge.answers.gpu_runtime_pick_zip = '/home/u/Tovrinax_gpu-pack-cuda13-r1.zip';
    fireEvent.click(button('gpu-from-file')!);
    await waitFor(() => expect(calls(Command.gpu_runtime_install_zip)).toEqual([
      { command: Command.gpu_runtime_install_zip, args: { path: '/home/u/Tovrinax_gpu-pack-cuda13-r1.zip' } },
    ]));
    await waitFor(() => expect(screen.getByTestId('gpu-health').textContent).toBe(en['gpu.h.ready']));
  });
});
