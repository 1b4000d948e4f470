// A text that tells the way to a setting ("Settings → Summary → Built-in model") names each step
// as the page in the same language shows it: the sidebar's name of the settings page, then one of
// its tabs, then an entry of that tab. Both the interface's and the back end's texts are read.
import { describe, expect, it } from 'vitest';
import type { TabId } from './tabs';
import { TABS } from './tabs';
import { UI_LANGUAGES } from '../i18n/languages';
import { DICTIONARIES } from '../i18n/translate';

const backEnd = import.meta.glob('../../../app/text/catalogue/*.json', { import: 'default', eager: true }) as Record<
  string,
  Record<string, string>
>;

// The entries of a tab that a way may name after the tab, by the key of their heading or label.
const ENTRIES: Partial<Record<TabId, string[]>> = {
  summaryModels: ['up.ModelSettingsModal.x11'],
  data: ['export.settings.title'],
};

// Texts whose arrows are no way through this page: another program's settings, or a meeting type
// leading to its summary template.
const NOT_WAYS = new Set(['perf.hint.sysmemFallback', 'lmstudio.unreachable', 'classify.types.title']);

const QUOTES = /^[\s"“”„«»「」『』'‘’]+|[\s"“”„«»「」『』'‘’]+$/g;

type Texts = Record<string, string>;

/** What is wrong with the ways to a setting in `text`, given that language's page texts. */
function wrongSteps(text: string, page: Texts): string[] {
  const settings = page['sidebar.settings'];
  const tabs = TABS.map((tab) => ({ id: tab.id, name: page[tab.label] })).sort((a, b) => b.name.length - a.name.length);
  const parts = text.split('→').map((part) => part.replace(QUOTES, ''));
  const faults: string[] = [];
  for (let i = 0; i + 1 < parts.length; i++) {
    const before = parts[i];
    const after = parts[i + 1];
    const tab = tabs.find((entry) => after.startsWith(entry.name));
    if (tab) {
      if (!before.endsWith(settings)) faults.push(`"${before.slice(-20)} → ${tab.name}" does not start at "${settings}"`);
      continue;
    }
    if (before.endsWith(settings)) {
      faults.push(`"${settings} → ${after.slice(0, 20)}" names no tab of the page`);
      continue;
    }
    const previous = tabs.find((entry) => before === entry.name);
    if (previous && i > 0 && parts[i - 1].endsWith(settings)) {
      const entries = (ENTRIES[previous.id] ?? []).map((key) => page[key]);
      if (!entries.some((name) => after.startsWith(name)))
        faults.push(`"${previous.name} → ${after.slice(0, 20)}" names no entry of that tab (${entries.join(', ') || 'none listed'})`);
    }
  }
  return faults;
}

describe('ways to a setting', () => {
  it('finds the faults it is meant to find', () => {
    const en = DICTIONARIES.en as Texts;
    expect(wrongSteps('Choose one in Settings → Summary → Built-in model.', en)).toEqual([]);
    expect(wrongSteps('Pick it in „Settings“ → „Summary“ first.', en)).toEqual([]);
    expect(wrongSteps('Download it in Settings → Summary → Built-in AI.', en)).toHaveLength(1);
    expect(wrongSteps('See Preferences → Summary.', en)).toHaveLength(1);
    expect(wrongSteps('See Settings → Summaries.', en)).toHaveLength(1);
    expect(wrongSteps('See Settings → Voiceprints → Export.', en)).toHaveLength(1);
    expect(wrongSteps('type → summary template, {a} → {b}', en)).toEqual([]);
  });

  it('names the steps as the page shows them, in every language and both catalogues', () => {
    const faults: string[] = [];
    for (const language of UI_LANGUAGES) {
      const page = DICTIONARIES[language] as Texts;
      const catalogues: [string, Texts][] = [
        ['interface', page],
        ['back end', backEnd[`../../../app/text/catalogue/${language}.json`]],
      ];
      for (const [where, texts] of catalogues) {
        expect(texts, `${where} catalogue of ${language}`).toBeDefined();
        for (const [key, text] of Object.entries(texts)) {
          if (NOT_WAYS.has(key) || !text.includes('→')) continue;
          for (const fault of wrongSteps(text, page)) faults.push(`${language} ${where} ${key}: ${fault}`);
        }
      }
    }
    expect(faults).toEqual([]);
  });

  // A model that answers nothing is told with where to choose a larger one: the tab where the
  // model that answered is chosen.
  it('tells, for an empty answer of a model, the tab where a larger one is chosen', () => {
    const tabOf: Record<string, TabId> = {
      'ask.emptyReply': 'summaryModels',
      'copilot.emptyAnswer': 'summaryModels',
      'summary.emptyReply': 'summaryModels',
      'translate.emptyReply': 'liveTranslation',
    };
    const faults: string[] = [];
    for (const language of UI_LANGUAGES) {
      const page = DICTIONARIES[language] as Texts;
      const texts = backEnd[`../../../app/text/catalogue/${language}.json`];
      for (const [key, tab] of Object.entries(tabOf)) {
        const way = `${page['sidebar.settings']} → ${page[TABS.find((entry) => entry.id === tab)!.label]}`;
        if (!texts[key].replace(/[“”„«»「」『』‘’"]/g, '').includes(way)) faults.push(`${language} ${key}: no "${way}"`);
      }
    }
    expect(faults).toEqual([]);
  });

  it('calls the settings page by the name of its sidebar entry', () => {
    for (const language of UI_LANGUAGES) {
      const page = DICTIONARIES[language] as Texts;
      expect(page['up.settingsPage.x2'], language).toBe(page['sidebar.settings']);
    }
  });
});
