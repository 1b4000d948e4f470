// The main window's speed-up pack check: the automatic download only when the back end asks for
// it on a machine with a card, the verdict's notice, and the message of a failed download.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge } from '../bridge/fake.testkit';
import { forgetSharedAnswers } from '../bridge/shared';
import { Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const toasts = vi.hoisted(() => ({ info: vi.fn(), success: vi.fn(), error: vi.fn(), warning: vi.fn() }));
vi.mock('../components/toast', async (original) => ({ ...(await original<typeof import('../components/toast')>()), toast: toasts }));
const { checkSpeedUpPack } = await import('./PackNotices');

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);
const pack = (extra: Record<string, unknown> = {}) => ({ id: 'p', health: 'missing', size_mb: 869, download_requested: true, ...extra });
const card = { cards: [{ index: 0 }], reason: 'pack_missing', notice: null };

beforeEach(() => {
  bridge.calls = [];
  forgetSharedAnswers();
  bridge.answers = { gpu_runtime_download: pack({ health: 'ready' }) };
  for (const f of Object.values(toasts)) f.mockReset();
});

describe('the speed-up pack check of the main window', () => {
  it.each([
    ['a card, a missing pack and the request', pack(), card, true],
    ['a broken pack', pack({ health: 'broken' }), card, true],
    ['no request', pack({ download_requested: false }), card, false],
    ['a ready pack', pack({ health: 'ready' }), { ...card, reason: 'ok' }, false],
    ['no card', pack(), { cards: [], reason: 'no_card' }, false],
    ['an old driver', pack(), { ...card, reason: 'driver_old' }, false],
  ])('with %s downloads: %s', async (_name, status, verdict, downloads) => {
    bridge.answers.gpu_runtime_status = status;
    bridge.answers.gpu_state_get = verdict;
    await checkSpeedUpPack(t);
    expect(bridge.calls.some((c) => c.command === Command.gpu_runtime_download)).toBe(downloads);
    if (downloads) expect(toasts.success).toHaveBeenCalledWith('gpu.done');
  });

  it('tells a failed download by its code, and shows the verdict notice first', async () => {
    bridge.answers.gpu_runtime_status = pack();
    bridge.answers.gpu_state_get = { ...card, notice: 'lost' };
    bridge.answers.gpu_state_take_notice = ['lost', { reason: 'pack_missing' }];
    bridge.answers.gpu_runtime_download = () => Promise.reject(new Error('http|404'));
    await checkSpeedUpPack(t);
    expect(toasts.info.mock.calls[0]).toEqual([
      'v186.gpu.lostTitle',
      { description: 'v186.gpu.lostBody {"reason":"v186.gpu.reason.pack_missing"}', duration: 15_000 },
    ]);
    expect(toasts.error).toHaveBeenCalledWith('v186.dl.gpuNotFound', { duration: 15_000 });
  });

  it('does nothing when the status cannot be read', async () => {
    await checkSpeedUpPack(t);
    expect(bridge.calls.map((c) => c.command)).toEqual([Command.gpu_runtime_status]);
  });
});
