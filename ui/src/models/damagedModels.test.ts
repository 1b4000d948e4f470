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

  it('are listed while being copied in too, and say what their tensors tell', () => {
    const list = [
      { name: 'tiny', size_mb: 74, path: '/d/ggml-tiny.bin', status: { Corrupted: { file_size: 73 * MIB, expected_min_size: 66 * MIB, problem: 'cut' } } },
      { name: 'base', size_mb: 142, path: '/d/ggml-base.bin', status: { Copying: { file_size: 20 * MIB } } },
    ];
    expect(damagedFromList(list)).toEqual([
      { name: 'tiny', file: 'ggml-tiny.bin', fileSize: 73 * MIB, expectedMinSize: 66 * MIB, problem: 'cut', sizeMb: 74 },
      { name: 'base', file: 'ggml-base.bin', fileSize: 20 * MIB, expectedMinSize: 0, sizeMb: 142, copying: true },
    ]);
  });

  it.each([
    ['cut short', { fileSize: 3 * MIB, expectedMinSize: 66 * MIB }, 'speechFiles.damagedShort {"file":"ggml-tiny.bin","size":"3 MB","min":"66 MB"}'],
    ['large enough but not a model file', { fileSize: 70 * MIB, expectedMinSize: 66 * MIB }, 'speechFiles.damagedHeader {"file":"ggml-tiny.bin"}'],
    ['cut inside its last tensors', { fileSize: 73 * MIB, expectedMinSize: 66 * MIB, problem: 'cut', sizeMb: 74 }, 'speechFiles.damagedCut {"file":"ggml-tiny.bin","size":"73 MB","expected":"74 MB"}'],
    ['with a header no model has', { fileSize: 70 * MIB, expectedMinSize: 66 * MIB, problem: 'bad_header' }, 'speechFiles.damagedBadHeader {"file":"ggml-tiny.bin"}'],
    ['another, smaller model whole under its name', { fileSize: 41 * MIB, expectedMinSize: 66 * MIB, problem: 'other_model', sizeMb: 74 },
      'speechFiles.damagedOtherModel {"file":"ggml-tiny.bin","model":"tiny","size":"41 MB","min":"66 MB"}'],
    ['still being copied in', { fileSize: 20 * MIB, expectedMinSize: 0, copying: true }, 'speechFiles.copying {"file":"ggml-tiny.bin","size":"20 MB"}'],
  ])('say what is wrong when %s', (_case, found, text) => {
    expect(damageText(t, 'en', { name: 'tiny', file: 'ggml-tiny.bin', ...found })).toBe(text);
  });
});
