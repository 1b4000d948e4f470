// Every text of the dictionaries has a reader, and every text a page asks for is in them. The page
// sources are read as the compiler reads them: a key counts as used where it stands as a string, or
// where a template or a "+" builds keys from its start (`v1811.share.l${level}`). Texts only the back
// end reads are listed with the place that reads them, and the test checks that they are still read
// there. The texts that no page shows yet are listed too: a new one, or one that a page now shows
// and the list still holds, fails the test, so the list only shrinks.
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { DICTIONARIES } from './translate';

/** Texts the back end reads from the dictionaries: whole keys, or a family the back end builds keys of (ends in "."). */
const BACK_END_KEYS = [
  // The tray menu of the desktop program.
  ...['downloadingModel', 'startRecording', 'starting', 'pause', 'stop', 'pausing', 'resume', 'resuming', 'stopping', 'captions', 'open', 'settings', 'quit'].map(
    (name) => `tray.${name}`,
  ),
  // The names of the built-in meeting types (the classification's answers name their type by them).
  'meetingType.',
];

/** Texts whose page is not built yet; each goes once its page shows it. */
const NOT_SHOWN_YET = [
  // The program's name as a text (the window title comes from appTitle).
  'app.x1',
  // The recovery dialog's outcome, and the checks before a recording starts.
  'v187.recover.withAudio',
  'v187.recover.noAudio',
  'x151.model_download_in_progress',
  'x151.please_download_a_transcription_model_be',
  'x151.please_wait_for_the_transcription_model_',
  'x151.transcription_model_not_ready',
  'recordingNotice.audioKept',
  // The summary settings' model line, the voiceprints page and the calendar settings.
  'v187.sum.localReady',
  'voiceUi.s3',
  'calendar.add',
  'calendar.importFile',
];

// Read as text at collection time; the pages without their tests, the back end without its tests.
const pageSources = Object.entries(
  import.meta.glob(['../**/*.{ts,tsx}', '!../**/*.test.{ts,tsx}', '!../**/*testkit*', '!./locales/**', '!./messageKeys.ts'], { query: '?raw', import: 'default', eager: true }) as Record<string, string>,
);
const backEndSources = Object.entries(
  import.meta.glob(['../../../app/**/*.{cpp,hpp}', '!../../../app/**/*_test.cpp'], { query: '?raw', import: 'default', eager: true }) as Record<string, string>,
);

const keyLike = /^[A-Za-z][A-Za-z0-9_]*(\.[A-Za-z0-9_-]+)*\.?$/;

/** The strings of the pages, the starts of keys they build, and the keys they translate by name. */
function readPages() {
  const strings = new Set<string>();
  const starts = new Set<string>();
  const translated = new Map<string, string>();
  for (const [file, text] of pageSources) {
    const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, file.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
    const visit = (node: ts.Node) => {
      if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) strings.add(node.text);
      else if (ts.isTemplateExpression(node) && node.head.text.includes('.') && keyLike.test(node.head.text)) starts.add(node.head.text);
      else if (ts.isBinaryExpression(node) && node.operatorToken.kind === ts.SyntaxKind.PlusToken && ts.isStringLiteral(node.left) && node.left.text.includes('.') && keyLike.test(node.left.text))
        starts.add(node.left.text);
      if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && ['t', 'tr', 'translateActiveMessage'].includes(node.expression.text)) {
        const first = node.arguments[0];
        if (first && ts.isStringLiteral(first)) translated.set(first.text, file);
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  }
  return { strings, starts: [...starts], translated };
}

const pages = readPages();
const dictionary = DICTIONARIES.en;
const keys = Object.keys(dictionary);
const usedByPages = (key: string) => pages.strings.has(key) || pages.starts.some((start) => key.startsWith(start));
const backEnd = backEndSources.map(([, text]) => text).join('\n');
const readByBackEnd = (key: string) => BACK_END_KEYS.some((entry) => (entry.endsWith('.') ? key.startsWith(entry) : key === entry));

describe('the texts in use', () => {
  it('reads the pages', () => {
    expect(pageSources.length).toBeGreaterThan(100);
    expect(backEndSources.length).toBeGreaterThan(100);
    expect(pages.strings.has('summaryUi.generate')).toBe(true);
    expect(pages.starts).toContain('v1811.share.l');
  });

  it('has a reader for every text of the dictionaries, apart from those whose page is not built yet', () => {
    const unread = keys.filter((key) => !usedByPages(key) && !readByBackEnd(key));
    expect(unread.filter((key) => !NOT_SHOWN_YET.includes(key)), 'texts no page and no back-end code reads').toEqual([]);
    expect(NOT_SHOWN_YET.filter((key) => !unread.includes(key)), 'texts that are shown now or gone: take them off the list').toEqual([]);
  });

  it.each(BACK_END_KEYS)('finds %s where the back end reads it', (entry) => {
    expect(backEnd.includes(`"${entry}"`), entry).toBe(true);
    expect(keys.some((key) => (entry.endsWith('.') ? key.startsWith(entry) : key === entry))).toBe(true);
  });

  it('has every text a page translates by name', () => {
    const missing = [...pages.translated].filter(([key]) => !(key in dictionary)).map(([key, file]) => `${key} (${file})`);
    expect(missing).toEqual([]);
  });
});
