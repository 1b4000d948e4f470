// The release notes as the pages read them, and when the notice after an update is due.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { appTitle, LanguageProvider, UI_LANGUAGES } from '../i18n';
import { LAST_SEEN_VERSION_KEY, openingSet, WhatsNewNotice, whatsNewDue } from './About';
import { compareVersions, normalizeVersion, preparedReleaseNotes, releaseFor } from './releaseNotes';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

const shown = vi.hoisted(() => [] as { title: unknown; options: unknown }[]);
vi.mock('../components/toast', () => ({
  toast: { info: (title: unknown, options: unknown) => shown.push({ title, options }) },
  errorText: String,
}));

describe('release notes', () => {
  it('compares versions by their numbers, whatever surrounds them', () => {
    const cases: [string, string, number][] = [
      ['1.8.11', '2.0.0', -1],
      ['1.8.9', '1.8.11', -1],
      ['2.0', '2.0.0', 0],
      ['v2.1.9-rc1', '2.1.9', 0],
      ['2.1.10', '2.1.9', 1],
      ['garbage', '0.0.0', 0],
    ];
    for (const [a, b, sign] of cases) expect(Math.sign(compareVersions(a, b)), `${a} vs ${b}`).toBe(sign);
    expect(normalizeVersion('Mirola 2.1')).toBe('2.1.0');
    expect(normalizeVersion(null)).toBe('');
  });

  it('are newest first, fill in the product name and leave out what only the web edition has', () => {
    const english = preparedReleaseNotes('en');
    const versions = english.map((entry) => entry.version);
    expect([...versions].sort((a, b) => compareVersions(b, a))).toEqual(versions);
    expect(english.some((entry) => `${entry.title} ${entry.new.join(' ')}`.includes('{app}'))).toBe(false);
    expect(english.find((entry) => entry.version === '1.0.0')!.title).toBe(`The first ${appTitle('en')}`);
    const two = english.find((entry) => entry.version === '2.0.0')!;
    expect(two.improved.some((item) => item.includes('web edition'))).toBe(false);
    expect(two.improved).toHaveLength(1);
  });

  it('are written in every interface language, each release with every item', () => {
    const titles = new Set(UI_LANGUAGES.map((lang) => releaseFor(lang, '2.1.9')!.title));
    expect(titles.size).toBe(UI_LANGUAGES.length);
    const counts = (lang: string) => preparedReleaseNotes(lang).map((entry) => [entry.version, entry.new.length, entry.improved.length]);
    for (const lang of UI_LANGUAGES) expect(counts(lang), lang).toEqual(counts('en'));
    expect(releaseFor('en', '9.9.9')).toBeNull();
  });

  it('open the three newest, the running version and the one asked for', () => {
    const entries = preparedReleaseNotes('en');
    const open = openingSet(entries, '1.8.5', '1.0');
    expect([...open]).toEqual([...entries.slice(0, 3).map((entry) => entry.version), '1.8.5', '1.0.0']);
    expect(openingSet(entries, '', null).size).toBe(3);
  });
});

describe('the notice after an update', () => {
  it.each([
    // running, stored, first run shown, has notes → store, toast
    ['2.1.9', '2.0.0', false, true, true, true],
    ['2.1.9', null, false, true, true, false], // a first start
    ['2.1.9', '2.0.0', true, true, true, false], // right after the first run
    ['2.1.9', '2.0.0', false, false, true, false], // no notes for this version
    ['2.0.0', '2.1.9', false, true, true, false], // a step back
    ['2.1.9', '2.1.9', false, true, false, false], // already seen
    ['', '2.0.0', false, true, false, false], // version not known yet
  ])('running %s after %s (first run %s, notes %s)', (running, stored, firstRun, notes, store, toast) => {
    expect(whatsNewDue(running, stored, firstRun, notes)).toEqual({ store, toast });
  });

  beforeEach(() => {
    localStorage.clear();
    shown.length = 0;
    vi.useFakeTimers();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  const start = async () => {
    render(
      <LanguageProvider>
        <WhatsNewNotice enabled firstRunShown={false} />
      </LanguageProvider>,
    );
    // The version arrives first; the notice waits 1.5 s after it.
    for (let step = 0; step < 2; step++)
      await act(async () => {
        await vi.advanceTimersByTimeAsync(2000);
      });
  };

  it('tells once what is new after an update, then never again for that version', async () => {
    localStorage.setItem('tovrinax.uiLanguage', 'en');
    localStorage.setItem(LAST_SEEN_VERSION_KEY, '2.0.0');
    await start();
    expect(shown).toHaveLength(1);
    expect(shown[0].title).toBe('Updated to V2.1.9');
    expect(localStorage.getItem(LAST_SEEN_VERSION_KEY)).toBe('2.1.9');
    cleanup();
    await start();
    expect(shown).toHaveLength(1);
  });
});
