// Damaged speech model files as the whisper engine lists them, and what the pages say of each.
import { describe, expect, it } from 'vitest';
import { damagedFromList, damageText } from './damagedModels';

const MIB = 1_048_576;
const t = (key: string, values?: Record<string, unknown>) => `${key} ${JSON.stringify(values)}`;

describe('damaged speech model files', () => {
  it('are the engine list\'s corrupted entries, named by their own file', () => {
    const list = [
      { name: 'tiny', path: '/d/models/whisper.cpp/ggml-tiny.bin', status: 'Available' },
      { name: 'base', path: '/d/models/ggml-base.bin', status: { Corrupted: { file_size: 3 * MIB, expected_min_size: 127 * MIB } } },
      { name: 'small', path: '/d/models/ggml-small.bin', status: { Downloading: { progress: 40 } } },
      { name: 'medium', path: '/d/models/ggml-medium.bin', status: 'Missing' },
    ];
    expect(damagedFromList(list)).toEqual([{ name: 'base', file: 'ggml-base.bin', fileSize: 3 * MIB, expectedMinSize: 127 * MIB }]);
    expect(damagedFromList(null)).toEqual([]);
  });

  it.each([
    ['cut short', 3 * MIB, 66 * MIB, 'speechFiles.damagedShort {"file":"ggml-tiny.bin","size":"3 MB","min":"66 MB"}'],
    ['large enough but not a model file', 70 * MIB, 66 * MIB, 'speechFiles.damagedHeader {"file":"ggml-tiny.bin"}'],
  ])('say what is wrong when %s', (_case, fileSize, expectedMinSize, text) => {
    expect(damageText(t, 'en', { name: 'tiny', file: 'ggml-tiny.bin', fileSize, expectedMinSize })).toBe(text);
  });
});
