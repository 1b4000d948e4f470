// Fields limited in characters as the back end counts them: a name of emoji or of rare Chinese
// characters (two UTF-16 units each) takes as many of them as one of letters, and a text that an
// input method is still composing is left whole until it is composed.
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { LimitedInput, LimitedTextarea } from './LimitedText';
import { charCount, clipChars } from '../lib/chars';
import { pasteInto } from '../lib/chars.testkit';

afterEach(cleanup);

function Field({ area }: { area?: boolean }) {
  const [text, setText] = useState('');
  return area ? <LimitedTextarea data-testid="field" limit={50} value={text} onText={setText} /> : <LimitedInput data-testid="field" limit={50} value={text} onText={setText} />;
}

describe('a field of at most 50 characters', () => {
  for (const area of [false, true]) {
    it.each([
      ['emoji', '😀'],
      ['rare Chinese characters', '𠮷'],
      ['letters', 'a'],
    ])(`${area ? 'a text area' : 'a line'} takes 50 ${'%s'} and cuts the 51st`, (_, character) => {
      render(<Field area={area} />);
      const field = screen.getByTestId('field') as HTMLInputElement;
      pasteInto(field, character.repeat(50));
      expect(field.value).toBe(character.repeat(50));
      pasteInto(field, character.repeat(51));
      expect(field.value).toBe(character.repeat(50));
    });
  }

  it('leaves a text being composed whole and cuts it once composed', () => {
    render(<Field />);
    const field = screen.getByTestId('field') as HTMLInputElement;
    const long = `${'字'.repeat(49)}ㄗˋ`;
    fireEvent.input(field, { target: { value: long }, isComposing: true });
    expect(field.value).toBe(long);
    fireEvent.compositionEnd(field, { target: { value: `${'字'.repeat(49)}𠮷字` } });
    expect(field.value).toBe(`${'字'.repeat(49)}𠮷`);
  });
});

describe('characters', () => {
  it('are counted and cut by code point, never inside one', () => {
    expect(charCount('a😀𠮷')).toBe(3);
    expect(clipChars('a😀𠮷b', 2)).toBe('a😀');
    expect(clipChars('😀', 0)).toBe('');
    expect(clipChars('ab', 5)).toBe('ab');
  });
});
