import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge } from '../bridge/fake.testkit';

// What the back end answers to `ui_language_choice`: a value, or a promise the test settles later.
let choiceAnswer: unknown = null;
// What the back end answers to `ui_language_set`, the same way.
let languageSetAnswer: unknown = null;
vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const calls = bridge.calls;

import { LanguageProvider, useDateFormat, useLanguage, useT } from './LanguageProvider';
import { getActiveLanguage } from './translate';
import { Command } from '../bridge/names';

function setBrowserLanguage(tag: string) {
  vi.spyOn(window.navigator, 'language', 'get').mockReturnValue(tag);
}

let context: ReturnType<typeof useLanguage>;
function Probe() {
  context = useLanguage();
  const t = useT();
  const { date } = useDateFormat();
  return (
    <p>
      <span data-testid="lang">{context.lang}</span>
      <span data-testid="text">{t('tray.quit')}</span>
      <span data-testid="date">{date(new Date(2025, 0, 5))}</span>
    </p>
  );
}

async function mount() {
  await act(async () => {
    render(
      <LanguageProvider>
        <Probe />
      </LanguageProvider>,
    );
  });
}

function lastCall(command: string) {
  const matching = calls.filter((call) => call.command === command);
  return matching[matching.length - 1]?.args;
}

describe('LanguageProvider', () => {
  beforeEach(() => {
    calls.length = 0;
    choiceAnswer = null;
    languageSetAnswer = null;
    bridge.answers = { ui_language_choice: () => choiceAnswer, ui_language_set: () => languageSetAnswer, output_language_set: null };
    localStorage.clear();
    document.title = 'Mirola';
  });
  afterEach(() => {
    cleanup();
    localStorage.clear();
  });

  it('follows the browser language and tells the back end', async () => {
    setBrowserLanguage('pt-PT');
    await mount();
    expect(screen.getByTestId('lang').textContent).toBe('pt-BR');
    expect(screen.getByTestId('text').textContent).toBe('Sair');
    expect(screen.getByTestId('date').textContent).toBe('5 de jan. de 2025');
    expect(lastCall(Command.ui_language_choice)).toEqual({ choice: null });
    expect(lastCall(Command.ui_language_set)).toEqual({ language: 'pt-BR' });
    expect(lastCall(Command.output_language_set)).toEqual({ language: 'pt' });
    expect(document.documentElement.lang).toBe('pt-BR');
    expect(document.title).toBe('Mirola AI Assistant');
    expect(getActiveLanguage()).toBe('pt-BR');
  });

  it('sends the stored default summary language as the output language', async () => {
    setBrowserLanguage('en-US');
    localStorage.setItem('summaryLanguageDefault', 'ja');
    await mount();
    expect(lastCall(Command.ui_language_set)).toEqual({ language: 'en' });
    expect(lastCall(Command.output_language_set)).toEqual({ language: 'ja' });
  });

  it.each([
    // [stored, browser, shown, choice sent]
    ['fr', 'ja-JP', 'fr', 'fr'],
    ['klingon', 'de-DE', 'de', null],
  ])('with %s stored and the browser in %s shows %s', async (stored, tag, shown, choice) => {
    setBrowserLanguage(tag);
    localStorage.setItem('tovrinax.uiLanguage', stored);
    await mount();
    expect(screen.getByTestId('lang').textContent).toBe(shown);
    expect(lastCall(Command.ui_language_choice)).toEqual({ choice });
  });

  it('takes back the choice the back end kept when the page storage lost it', async () => {
    setBrowserLanguage('en-US');
    choiceAnswer = 'ko';
    await mount();
    expect(screen.getByTestId('lang').textContent).toBe('ko');
    expect(localStorage.getItem('tovrinax.uiLanguage')).toBe('ko');
    // The browser's language is never written over the kept choice while it was being read.
    const told = (command: string) => calls.filter((call) => call.command === command).map((call) => call.args);
    expect(told(Command.ui_language_set)).toEqual([{ language: 'ko' }]);
    expect(told(Command.output_language_set)).toEqual([{ language: 'ko' }]);
  });

  it.each([
    ['in this window', () => context.setSetting('fr')],
    [
      'in another window',
      () => {
        localStorage.setItem('tovrinax.uiLanguage', 'fr');
        window.dispatchEvent(new StorageEvent('storage', { key: 'tovrinax.uiLanguage' }));
      },
    ],
  ])('keeps a choice made %s while the back end was still answering', async (_where, chooseFrench) => {
    setBrowserLanguage('en-US');
    let answer: (value: unknown) => void = () => {};
    choiceAnswer = new Promise((resolve) => (answer = resolve));
    await mount();
    await act(async () => chooseFrench());
    await act(async () => answer('ko'));
    expect(screen.getByTestId('lang').textContent).toBe('fr');
    expect(localStorage.getItem('tovrinax.uiLanguage')).toBe('fr');
  });

  it('tells the back end a language only after the one before it was taken', async () => {
    setBrowserLanguage('en-US');
    localStorage.setItem('tovrinax.uiLanguage', 'zh-TW');
    let taken: (value: unknown) => void = () => {};
    languageSetAnswer = new Promise((resolve) => (taken = resolve));
    await mount();
    await act(async () => context.setSetting('en'));
    expect(screen.getByTestId('lang').textContent).toBe('en');
    const told = () => calls.filter((call) => call.command === Command.ui_language_set).map((call) => call.args?.language);
    expect(told()).toEqual(['zh-TW']);
    languageSetAnswer = null;
    await act(async () => taken(null));
    expect(told()).toEqual(['zh-TW', 'en']);
    expect(lastCall(Command.output_language_set)).toEqual({ language: 'en' });
  });

  it('stores a choice, and choosing the system language removes it', async () => {
    setBrowserLanguage('de-DE');
    await mount();

    await act(async () => context.setSetting('zh-CN'));
    expect(localStorage.getItem('tovrinax.uiLanguage')).toBe('zh-CN');
    expect(screen.getByTestId('text').textContent).toBe('结束');
    expect(lastCall(Command.ui_language_choice)).toEqual({ choice: 'zh-CN' });
    expect(lastCall(Command.output_language_set)).toEqual({ language: 'zh-cn' });
    // The brand title follows the language; a page's own title would be left alone.
    expect(document.title).toBe('Mirola AI Assistant 澄岫');
    document.title = 'Weekly sync';
    await act(async () => context.setSetting('en'));
    expect(document.title).toBe('Weekly sync');

    await act(async () => context.setSetting('system'));
    expect(localStorage.getItem('tovrinax.uiLanguage')).toBeNull();
    expect(lastCall(Command.ui_language_choice)).toEqual({ choice: 'system' });
    expect(screen.getByTestId('lang').textContent).toBe('de');
  });

  it('follows a change made in another window', async () => {
    setBrowserLanguage('en-US');
    await mount();
    await act(async () => {
      localStorage.setItem('tovrinax.uiLanguage', 'hi');
      window.dispatchEvent(new StorageEvent('storage', { key: 'tovrinax.uiLanguage', newValue: 'hi' }));
    });
    expect(screen.getByTestId('lang').textContent).toBe('hi');
    // Another window clearing the whole storage clears the choice too.
    await act(async () => {
      localStorage.clear();
      window.dispatchEvent(new StorageEvent('storage', { key: null }));
    });
    expect(screen.getByTestId('lang').textContent).toBe('en');
  });

  it('reads Traditional Chinese outside a provider', () => {
    render(<Probe />);
    expect(context.lang).toBe('zh-TW');
    expect(context.setting).toBe('system');
    expect(context.t('tray.quit')).toBe('結束');
  });
});
