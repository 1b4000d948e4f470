import { describe, expect, it } from 'vitest';
import { badgeText, firstAudioPath, shortVersion } from './format';
import { filterTechnicalText } from './technicalText';

describe('shortVersion', () => {
  it.each([
    ['2.0.0', 'V2.0'],
    ['2.1.9', 'V2.1.9'],
    ['1.8.11-rc.2', 'V1.8.11 rc2'],
    ['1.8.11-rc2', 'V1.8.11 rc2'],
    ['2.0.0-rc.1', 'V2.0 rc1'],
    ['3.4', 'V3.4'],
    ['2.0.0-beta.1', 'V2.0'],
    ['dev-build', 'dev-build'],
    ['', ''],
  ])('%j shows as %j', (version, shown) => {
    expect(shortVersion(version)).toBe(shown);
  });
});

describe('badgeText', () => {
  it.each([
    [0, null],
    [-3, null],
    [Number.NaN, null],
    [1, '1'],
    [99, '99'],
    [100, '99+'],
    [5000, '99+'],
  ])('%d open items show %j', (count, text) => {
    expect(badgeText(count)).toBe(text);
  });
});

describe('firstAudioPath', () => {
  it('takes the first audio file by its lower-cased extension and ignores the rest', () => {
    expect(firstAudioPath(['/a/notes.txt', '/a/Talk.MP3', '/a/b.wav'])).toBe('/a/Talk.MP3');
    expect(firstAudioPath(['/a/notes.txt', '/a/mp3', '/a/dir.wav/readme'])).toBeNull();
    expect(firstAudioPath([])).toBeNull();
  });
});

describe('technical-text filter', () => {
  const generic = 'A problem occurred.';
  it.each([
    ['Failed to load whisper model', true],
    ['SenseVoice crashed', true],
    ['sense voice crashed', true],
    ['sense_voice crashed', true],
    ['llama.cpp failed', true],
    ['Ollama is not running', false],
    ['Out of VRAM', true],
    ['GPU busy', true],
    ['cpu-only mode', true],
    ['gpus', false],
    ['The file could not be saved', false],
    ['download from huggingface.co failed', true],
    ['cam++ model missing', true],
    ['   ', true],
  ])('%j technical: %s', (text, technical) => {
    expect(filterTechnicalText(text, undefined, generic).title).toBe(technical ? generic : text);
  });

  it('leaves an empty title and non-text values alone but treats an empty description as blank', () => {
    expect(filterTechnicalText('', 'Disk full', generic)).toEqual({ title: '', description: 'Disk full' });
    expect(filterTechnicalText('Saved?', '', generic)).toEqual({ title: 'Saved?', description: generic });
    expect(filterTechnicalText(42, undefined, generic)).toEqual({ title: 42, description: undefined });
  });

  it('drops a description that ends up equal to the title', () => {
    expect(filterTechnicalText('CUDA error', 'whisper failed', generic)).toEqual({ title: generic, description: undefined });
    expect(filterTechnicalText('Same', 'Same', generic)).toEqual({ title: 'Same', description: undefined });
  });
});
