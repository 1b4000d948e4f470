// The model download toasts' reading of the download events.
import { describe, expect, it, vi } from 'vitest';
import { downloadFigures, readModelDownload } from './ModelNotices';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);

describe('model download events', () => {
  it('read the status, the sizes and the error the toast shows', () => {
    expect(readModelDownload({ progress: 50 }, t)).toBeNull();
    const running = readModelDownload({ model: 'qwen3.5:2b', progress: 140.2, downloaded_mb: 10, speed_mbps: 'fast' }, t)!;
    expect(running).toMatchObject({ status: 'completed', progress: 100, totalMb: 1221, speedMbps: 0, error: null });
    expect(running.displayName).toBe('v187.files.of {"feature":"v187.models.summary"}');
    // The kind beside the error picks the sentence.
    const failed = readModelDownload({ model: 'other', status: 'error', progress: 3, total_mb: 500, error: 'Error writing to file: No space left on device', kind: 'diskFull' }, t)!;
    expect(failed).toMatchObject({ status: 'error', totalMb: 500, error: 'models.fail.disk' });
    const mismatch = readModelDownload({ model: 'other', status: 'error', error: 'Error writing to file: No space left on device', kind: 'digestMismatch' }, t)!;
    expect(mismatch.error).toBe('models.fail.mismatch');
    expect(readModelDownload({ model: 'other', status: 'cancelled', progress: 3 }, t)).toMatchObject({ status: 'cancelled', totalMb: 0, error: null });
    expect(readModelDownload({ model: 'other', status: 'odd', progress: -5 }, t)).toMatchObject({ status: 'downloading', progress: 0 });
  });

  it.each([
    ['en', '12.3 / 138.0 MiB', '1.5 MiB/s', '45%'],
    ['es', '12,3 / 138,0 MiB', '1,5 MiB/s', '45\u00a0%'],
    ['de', '12,3 / 138,0 MiB', '1,5 MiB/s', '45\u00a0%'],
    ['hi', '12.3 / 138.0 MiB', '1.5 MiB/s', '45%'],
  ])('write the sizes, the speed and the share done as %s writes numbers', (lang, sizes, speed, percent) => {
    const download = readModelDownload({ model: 'other', progress: 45.7, downloaded_mb: 12.34, total_mb: 138, speed_mbps: 1.46 }, t)!;
    expect(downloadFigures(download, lang)).toEqual({ sizes, speed, percent });
  });
});
