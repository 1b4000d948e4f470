import { afterEach, describe, expect, it } from 'vitest';
import { DICTIONARIES, formatMessage, getActiveLanguage, setActiveLanguage, translateActiveMessage, translateMessage } from './translate';

describe('formatMessage', () => {
  it.each([
    ['{count} meetings', { count: 3 }, '3 meetings'],
    ['{a}{b}', { a: '{b}', b: 'B' }, '{b}B'],
    ['{a} and {missing}', { a: 1 }, '1 and {missing}'],
    ['{n}/{n}', { n: 2 }, '2/2'],
    ['{not a name} {x_1}', { x_1: 'ok' }, '{not a name} ok'],
    ['{a}', { a: null }, 'null'],
    ['{a}', undefined, '{a}'],
    ['{toString}', {}, '{toString}'],
  ])('%s with %j gives %s', (text, values, expected) => {
    expect(formatMessage(text, values as Record<string, unknown> | undefined)).toBe(expected);
  });
});

describe('translateMessage', () => {
  const added: [Record<string, string>, string][] = [];
  function addText(code: keyof typeof DICTIONARIES, key: string, text: string) {
    const dictionary = DICTIONARIES[code] as Record<string, string>;
    dictionary[key] = text;
    added.push([dictionary, key]);
  }
  afterEach(() => {
    for (const [dictionary, key] of added.splice(0)) delete dictionary[key];
  });

  // A count is written as the language writes its numbers, as the sizes and shares beside it are:
  // grouped in thousands by its own sign (a narrow space in French, none below 10,000 in Spanish,
  // lakhs in Hindi). Texts, fractions and small numbers are filled as given.
  it.each([
    ['ko', 'calendar.events', { count: 4021 }, '일정 4,021개'],
    ['fr', 'calendar.events', { count: 4021 }, '4\u202f021 événements'],
    ['zh-TW', 'calendar.events', { count: 1234567 }, '1,234,567 個活動'],
    ['es', 'calendar.events', { count: 4021 }, '4021 eventos'],
    ['es', 'calendar.events', { count: 40210 }, '40.210 eventos'],
    ['hi', 'calendar.events', { count: 1234567 }, '12,34,567 कार्यक्रम'],
    ['en', 'calendar.events', { count: 1 }, '1 event'],
    ['en', 'calendar.events', { count: '4021' }, '4021 events'],
    ['fr', 'speakerLib.x1', { n: 1.5 }, 'Locuteur 1.5'],
  ])('%s %s with %j gives %s', (code, key, values, expected) => {
    expect(translateMessage(code, key, values)).toBe(expected);
  });

  it('gives the text of the language with its placeholders filled', () => {
    expect(translateMessage('fr', 'speakerLib.x1', { n: 2 })).toBe('Locuteur 2');
    expect(translateMessage('zh-CN', 'tray.open')).toBe('打开主窗口');
    expect(translateMessage('ja', 'common.save')).toBe('保存');
  });

  it.each([
    ['en', 1, '1 turn'],
    ['en', 0, '0 turns'],
    ['en', 2, '2 turns'],
    ['fr', 0, '0 prise de parole'],
    ['fr', 1, '1 prise de parole'],
    ['de', 1, '1 Beitrag'],
    ['de', 3, '3 Beiträge'],
    ['ja', 1, '1 回'],
  ] as const)('chooses the plural form of %s for %d', (code, n, text) => {
    expect(translateMessage(code, 'layout.statsTurns', { n })).toBe(text);
  });

  it.each([
    ['en', 'ask.x9', { n: 1 }, '1 meeting indexed'],
    ['en', 'transcriptPanel.trash', { count: 1 }, '1 deleted line in the trash'],
    ['en', 'trashUi.x1', { n: 1 }, 'Trash (1 line)'],
    ['en', 'trashUi.x1', { n: 4 }, 'Trash (4 lines)'],
    ['en', 'x151.retx_done', { n: 1 }, 'Retranscribed: 1 line'],
    ['en', 'projectPage.x11', { n: 1 }, '1 meeting has no summary yet; it joins the project summary once summarized'],
    ['en', 'export.doneMany', { count: 1 }, 'Exported 1 file'],
    ['de', 'trashUi.x1', { n: 1 }, 'Papierkorb (1 Zeile)'],
    ['fr', 'ask.x9', { n: 0 }, '0 réunion indexée'],
    ['pt-BR', 'people.x2', { n: 2 }, '2 reuniões'],
    ['en', 'trash.s1', { n: 1 }, 'Restored 1 line'],
    ['en', 'v187.recover.showing', { shown: 1, count: 1 }, 'Showing 1 of 1 line'],
    ['de', 'batch.s1', { n: 1 }, 'Stapelimport abgeschlossen; 1 Datei fehlgeschlagen'],
    ['fr', 'trash.s5', { n: 1, v1: 30 }, 'Supprimer définitivement de la corbeille de cette réunion 1 ligne supprimée il y a plus de 30 jours ? Elle ne pourra pas être récupérée.'],
    ['hi', 'ask.x9', { n: 1 }, '1 मीटिंग इंडेक्स हुई'],
    ['hi', 'ask.x9', { n: 2 }, '2 मीटिंग इंडेक्स हुईं'],
    ['ja', 'people.s13', { n: 1 }, '音声サンプル 1 件'],
    ['fr', 'people.x1', { n: 1 }, '1 personne'],
    ['en', 'people.x1', { n: 3 }, '3 people'],
    ['en', 'calendar.events', { count: 1 }, '1 event'],
    ['de', 'calWiz.testOk', { count: 1 }, 'Link funktioniert: 1 Termin.'],
    ['fr', 'watch.scanFound', { n: 1 }, '1 nouvel enregistrement trouvé'],
    ['es', 'watch.processing', { n: 1 }, 'Importando 1 archivo…'],
    ['pt-BR', 'voiceUi.x5', { n: 1, time: '5 s' }, '1 amostra · 5 s'],
    ['en', 'qvpkg.imported', { n: 1, skipped: 0 }, 'Imported 1 meeting, skipped 0'],
    ['de', 'up.ImportAudioDialog.x1', { n: 1 }, 'Import abgeschlossen: 1 Transkriptzeile'],
    ['de', 'qvpkg.exportTitle', { n: 2 }, '2 Besprechungen als Paket exportieren'],
    ['fr', 'qvpkg.importTitle', { n: 1 }, 'Importer 1 réunion'],
    ['es', 'qvpkg.conflictQuestion', { n: 1 }, '1 de estas reuniones ya existe. ¿Qué hacer con ella?'],
    ['en', 'trash.confirmAll', { count: 1 }, 'Delete the 1 meeting in the trash and its recording for good? This cannot be undone.'],
    ['pt-BR', 'retxBatch.title', { n: 1 }, 'Transcrever de novo 1 reunião'],
    ['hi', 'v187.recover.more', { count: 1 }, '…और 1 पंक्ति'],
    ['en', 'v187.recover.more', { count: 4 }, '…and 4 more lines'],
    ['en', 'ask.s20', { n: 1 }, '1 meeting chosen'],
    ['fr', 'ask.s20', { n: 3 }, '3 réunions choisies'],
    ['pt-BR', 'ask.s20', { n: 1 }, '1 reunião escolhida'],
    ['de', 'v1810.err.busyMin', { n: 1 }, 'Der Online-Dienst ist ausgelastet. Bitte versuchen Sie es in 1 Minute erneut.'],
    ['es', 'v1810.err.busyMin', { n: 2 }, 'El servicio en línea está ocupado. Inténtalo en 2 minutos.'],
    ['en', 'trashUi.x8', { n: 1 }, '1 day ago'],
    ['de', 'trashUi.x8', { n: 3 }, 'vor 3 Tagen'],
    ['de', 'export.todosCopied', { count: 1 }, '1 Aufgabe kopiert'],
    ['fr', 'export.conflictIntro', { count: 1 }, '1 note diffère de cet export et n’a pas été touchée :'],
    ['en', 'qvpkg.repaired', { n: 1 }, '1 value in the package could not be used as it was and was repaired:'],
    ['es', 'collabLocal.action.imported', { n: 1 }, 'Se importó 1 tarea'],
    ['pt-BR', 'projectPage.x7', { n: 1 }, '1 trecho da resposta do modelo foi corrigido ou ignorado'],
    ['en', 'cleanup.chars', { count: 1 }, '1 character'],
    ['de', 'transcriptView.loaded', { shown: 100, count: 250 }, '100 von 250 Abschnitten angezeigt'],
  ] as const)('counts the pages show take the plural rules of %s: %s', (code, key, values, text) => {
    expect(translateMessage(code, key, values)).toBe(text);
  });

  it('shows a text given no count whole, its bars included', () => {
    expect(translateMessage('en', 'glossaryUi.s19')).toMatch(/^One term per line: correct \| misheard1, misheard2 \| category \| note\n/);
    expect(translateMessage('en', 'layout.statsTurns', { n: 'x' })).toBe('x turns');
  });

  it('falls back to English and never shows Traditional Chinese to a reader of another language', () => {
    addText('en', 'test.onlyEnglish', 'English only');
    addText('zh-TW', 'test.onlyChinese', '只有中文');
    expect(translateMessage('fr', 'test.onlyEnglish')).toBe('English only');
    expect(translateMessage('zh-CN', 'test.onlyEnglish')).toBe('English only');
    expect(translateMessage('de', 'test.onlyEnglish')).toBe('English only');
    expect(translateMessage('zh-TW', 'test.onlyChinese')).toBe('只有中文');
    for (const code of ['fr', 'zh-CN', 'es', 'klingon']) expect(translateMessage(code, 'test.onlyChinese')).toBe('test.onlyChinese');
    // A code that is no language is not looked up as a property of the table.
    expect(translateMessage('constructor', 'name')).toBe('name');
  });

  it('shows a key that no dictionary has as itself', () => {
    expect(translateMessage('es', 'no.suchKey')).toBe('no.suchKey');
    expect(translateMessage('en', 'no.suchKey', { n: 1 })).toBe('no.suchKey');
  });

  it('translates outside the component tree in the active language', () => {
    const before = getActiveLanguage();
    setActiveLanguage('de');
    expect(translateActiveMessage('recbar.pause')).toBe('Pausieren');
    setActiveLanguage(before);
  });
});
