// The dictionaries as sources: the same keys in every language, the same placeholders per key,
// only keys of the vocabulary, and a line form the back end can read.
import { describe, expect, it } from 'vitest';
import { UI_LANGUAGES } from './languages';
import { ADDED_MESSAGE_KEYS, MESSAGE_KEYS, SHARED_MESSAGE_KEYS } from './messageKeys';
import { DICTIONARIES, translateMessage } from './translate';

const sources = import.meta.glob('./locales/*.ts', { query: '?raw', import: 'default', eager: true }) as Record<
  string,
  string
>;

// Plural forms repeat a placeholder; each name counts once.
const placeholders = (text: string) => [...new Set([...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]))].sort();

// The back end's reading of a source: a line that starts with a quote, the key up to "': ", then
// one JSON string and any number of trailing commas.
function readLikeBackEnd(source: string): Map<string, string> {
  const entries = new Map<string, string>();
  for (const raw of source.split('\n')) {
    const line = raw.trim();
    if (!line.startsWith("'")) continue;
    const cut = line.indexOf("': ", 1);
    if (cut < 0) continue;
    const value = line.slice(cut + 3).replace(/,+$/, '');
    try {
      const parsed: unknown = JSON.parse(value);
      if (typeof parsed === 'string') entries.set(line.slice(1, cut), parsed);
    } catch {
      // not readable by the back end
    }
  }
  return entries;
}

describe('dictionaries', () => {
  const reference = Object.keys(DICTIONARIES['zh-TW']).sort();

  it('has the vocabulary of 3239 keys, 2312 of them shared with the back end, and the 358 this program adds', () => {
    expect(MESSAGE_KEYS).toHaveLength(3239 + 358);
    expect(new Set(MESSAGE_KEYS).size).toBe(3239 + 358);
    expect(SHARED_MESSAGE_KEYS).toHaveLength(2312);
    expect(ADDED_MESSAGE_KEYS).toEqual([
      'dialog.ok',
      'dialog.yes',
      'dialog.no',
      'short.report',
      'short.expected',
      'shell.notYet',
      'shell.moreFor',
      'shell.audioOff',
      'shell.regenerateEdited',
      'shell.regenerateAnyway',
      'shell.programGone',
      'shell.reconnect',
      'shell.programRestarted',
      'shell.programBack',
      'shell.filePath',
      'shell.notAFile',
      'shell.filePaths',
      'models.byHand',
      'models.noChecksum',
      'models.fail.offline',
      'models.fail.goOnline',
      'models.fail.noConnection',
      'models.fail.connection',
      'models.fail.server',
      'models.fail.disk',
      'models.fail.mismatch',
      'models.fail.invalidFile',
      'models.fail.size',
      'modelName.calf',
      'modelName.young',
      'modelName.grown',
      'modelName.king',
      'modelName.found',
      'calendar.offlineSync',
      'calendar.outsideRead',
      'lcUi.offHint',
      'builtinModel.ready',
      'builtinModel.needed',
      'builtinModel.tooLarge',
      'builtinModel.otherModels',
      'builtinModel.chooseOther',
      'modelForm.probe.badAddress',
      'modelForm.probe.unreachable',
      'modelForm.probe.httpError',
      'modelForm.probe.notOpenAi',
      'modelForm.probe.offline',
      'recordingNotice.audioKept',
      'recordingNotice.folderFallback',
      'recordingNotice.saveFailed',
      'recordingNotice.audioHeld',
      'recordingNotice.audioSavedLater',
      'recordingNotice.audioError',
      'recordingNotice.audioRestored',
      'recordingNotice.storageFailing',
      'recordingNotice.storageOk',
      'recordingNotice.quitLoses',
      'recordingNotice.importFolderFallback',
      'recordingNotice.folderGone',
      'recordingNotice.quitLosesFolder',
      'recordingNotice.storageRefused',
      'recordingNotice.quitLosesRefused',
      'recordingNotice.audioHeldFolder',
      'recordingNotice.audioHeldRefused',
      'recordingNotice.keptOnDisk',
      'recordingNotice.audioHeldOnDisk',
      'recordingNotice.filesNotSaved',
      'recordingNotice.detailsNotSaved',
      'recordingNotice.ffmpegMissing',
      'recordingNotice.ffmpegMissingHint',
      'recordingNotice.audioHeldFfmpeg',
      'resume.reason.partFiles',
      'resume.reason.unsavedPart',
      'merge.lostWork',
      'merge.kind.speakers',
      'merge.kind.summary',
      'merge.kind.transcript',
      'merge.kind.notes',
      'merge.kind.details',
      'merge.kind.other',
      'merge.leftOut',
      'merge.err.noRecording',
      'v1810.err.quota',
      'v1810.err.loginUnverified',
      'v1810.err.locked',
      'accountKeyring.title',
      'accountKeyring.body',
      'accountKeyring.unlock',
      'summaryPanel.madeBy',
      'onlineSummary.localOnlySent',
      'export.pdfNoTranscript',
      'speechFiles.readyWith',
      'speechFiles.inUse',
      'speechFiles.downloadBetter',
      'speechFiles.damagedShort',
      'speechFiles.damagedHeader',
      'speechFiles.delete',
      'speechFiles.deleted',
      'speechFiles.deleteFailed',
      'speechFiles.noModelTitle',
      'speechFiles.noModelBody',
      'speechFiles.noModelDownload',
      'speechFiles.noModelDownloading',
      'speechFiles.recordWithout',
      'speechFiles.recordWithoutHint',
      'speechFiles.savedNoTranscript',
      'speechFiles.retranscribing',
      'recovered.audioAndLines',
      'recovered.audioOnly',
      'recovered.transcribing',
      'recovered.transcribed',
      'recovered.transcribeFailed',
      'recovered.noModel',
      'recovered.linesNoAudio',
      'recovered.linesAudioKept',
      'recovered.tailTranscribing',
      'recovered.tailTranscribed',
      'recovered.tailAdded',
      'recovered.tailFailed',
      'recovered.tailNoModel',
      'qvpkg.inTrash',
      'qvpkg.skippedInTrash',
      'qvpkg.repaired',
      'qvpkg.repair.not_a_time',
      'qvpkg.repair.not_a_number',
      'qvpkg.repair.not_a_text',
      'qvpkg.repair.too_long',
      'qvpkg.repair.missing',
      'qvpkg.repair.row_refused',
      'qvpkg.repair.untitled',
      'qvpkg.repair.projects',
      'qvpkg.repair.empty',
      'qvpkg.repair.more',
      'qvpkg.err.tooLarge',
      'qvpkg.progress.start',
      'qvpkg.progress.read',
      'qvpkg.progress.check',
      'qvpkg.progress.write',
      'qvpkg.progress.playable',
      'qvpkg.stop',
      'qvpkg.stopping',
      'qvpkg.stopped',
      'meetingType.general',
      'meetingType.standup',
      'meetingType.project_sync',
      'meetingType.client',
      'meetingType.retro',
      'meetingType.interview',
      'meetingType.one_on_one',
      'meetingType.training',
      ...['text', 'heading1', 'heading2', 'heading3', 'heading3Hint', 'bullet', 'check', 'checkHint', 'placeholder', 'blockMenu'].map((name) => `blockEditor.${name}`),
      'sectionsEditor.copyBlocks',
      'sectionsEditor.deleteBlocks',
      'collab.comment.replyingTo',
      'collab.comment.cancelReply',
      ...['noTranscript', 'transcriptTitle', 'summaryTitle', 'idLabel', 'dateLabel', 'copiedLabel', 'emptySummary'].map((name) => `meetingText.${name}`),
      ...['initFailed', 'pauseFailed', 'resumeFailed', 'startFailed', 'listenerFailed', 'runtimeFailed'].map((name) => `recAlert.${name}`),
      ...['bothTitle', 'micTitle', 'systemTitle', 'noSystem', 'noSystemEither'].map((name) => `permission.${name}`),
      ...['noneSelected', 'detailsFailed', 'noFolder', 'folderFailed', 'gone', 'inTrash'].map((name) => `meetingPage.${name}`),
      'recStatus.finalizing',
      'recStatus.saving',
      ...['high', 'good', 'medium', 'low', 'label'].map((name) => `confidence.${name}`),
      'recovered.unknownError',
      'notFound.text',
      'lineText.silence',
      'phoneLink.notRunning',
      ...['gone', 'goneFromFolder', 'useInstead', 'downloadInstead', 'sizeCheck', 'failed', 'cancel', 'onDisk', 'deleteConfirm', 'deleted', 'deleteFailed'].map((name) => `builtinModel.${name}`),
      ...['title', 'placeholder', 'button', 'progress', 'done', 'notRunning', 'already', 'failed'].map((name) => `ollamaPull.${name}`),
      ...['button', 'listening', 'ok', 'quiet', 'silent', 'failed'].map((name) => `micCheck.${name}`),
      ...['title', 'tags', 'notesEnrichment', 'summaryTranslation'].map((name) => `usage.task.${name}`),
      ...['offline', 'noNetwork', 'nameNotResolved', 'refused', 'connectionLost', 'redirectRefused', 'serverError', 'serverErrorPlain', 'notOffered', 'diskFull', 'noPermission',
        'readOnly', 'folderMissing', 'notAFolder', 'digestMismatch', 'fileDamaged', 'busyLibrary', 'libraryFailed', 'notAudio', 'tooLong', 'badValue', 'meetingMissing', 'ffmpegMissing', 'noSummary', 'alreadyRecording', 'retranscriptionRunning', 'microphoneFailed', 'systemAudioFailed', 'notChat', 'speakerModelMissing', 'diskFailed', 'fileUnreadable', 'unexpected', 'localServerDown', 'localAddressDown'].map((name) => `failure.${name}`),
      'frame.notifications',
      'frame.closeNotice',
      'cleanup.hintNoSummary',
      'batch.untitled',
      'batch.removeFile',
      'ask.unchoose',
      'merge.buttonMany',
      'summaryFailure.largerModel',
      'summaryFailure.downloadAgain',
      'summaryFailure.largerModelForSummary',
      'summaryFailure.otherModel',
      'speakerFailure.getModels',
      'meetingLang.auto',
      'meetingLang.autoTranslate',
      ...['noMatch', 'noWords', 'inTrash', 'sourceGone', 'chipTrash', 'chipGone', 'filterNoneLeft', 'filterSomeLeft', 'filterMerged', 'filterMergedAway', 'filterNoneSearchable', 'mergedInto', 'mergedAway', 'chipMerged'].map((name) => `askPage.${name}`),
      'transcriptView.loaded',
      'transcriptView.playFrom',
      ...['deviceDisconnected', 'streamFailed', 'processingFailed', 'transcriptionFailed', 'channelClosed', 'initializationFailed',
        'configurationError', 'permissionDenied', 'bufferOverflow', 'sampleRateUnsupported'].map((name) => `audioError.${name}`),
      'calendarRules.unread',
      'calendarRules.retry',
      'confirm.tooLate',
      'importNotice.unfinished',
      'importNotice.unfinishedHint',
      'importNotice.packageUnfinished',
      'importNotice.packageKeptOf',
      'importNotice.packageNothingKept',
      'importNotice.finishPackage',
      'merge.err.expired',
      'promptDialog.gone',
      'summaryEdit.newerStored',
      'summaryEdit.newerKept',
      'summaryEdit.newerShown',
      'summaryPanel.regenInterrupted',
      'copilotPanel.projectDeleted',
      'copilotPanel.projectUnknown',
      'models.fail.openFolder',
      'models.fail.chooseOther',
      'speechFiles.damagedCut',
      'speechFiles.damagedBadHeader',
      'speechFiles.damagedOtherModel',
      'speechFiles.copying',
      'builtinModel.damagedCut',
      'builtinModel.damagedCutShort',
      'builtinModel.damagedNotModel',
      'builtinModel.damagedHeader',
      'builtinModel.copying',
      'builtinModel.damagedFiles',
      'builtinModel.unsupported',
      'builtinModel.partsMissing',
      'recordingNotice.micLostTrying',
      'recordingNotice.micGone',
      'recordingNotice.endedByAudio',
      'recordingNotice.endedByAudioSaved',
      'recordingNotice.endedByAudioUnsaved',
      'collab.bookmark.kind',
      'merge.choose',
      'recipesUi.name',
      'emptyTranscript.heardNothingTitle',
      'emptyTranscript.heardNothingHint',
      'emptyTranscript.again',
      'player.preparing',
      'talkChart.pointTitle',
      'talkChart.shareTitle',
      'peopleCard.talk',
      'projectPage.sourceTitle',
      'projectPage.sourceQuote',
      'projectPage.sourceDay',
      'projectPage.line',
      'retranscribe.noRecording',
      'retranscribe.recordingGone',
      'summaryStage.sections',
      'summaryStage.combining',
      'summaryStage.report',
      'summaryStage.translating',
      'summaryStage.english',
      'summaryStage.sectionsAgain',
      'summaryStage.waiting',
      'summaryStage.loading',
      'summaryStage.waitingPart',
      'summaryStage.loadingPart',
      'appendedPart.noLines',
      'appendedPart.noLinesHint',
    ]);
  });

  // The fixed vocabulary keeps the release families it was written with ("v187.", "x151.", "up."); a key
  // this program adds says where its text is shown instead. Only the online service's failures keep
  // the family the sign-in and sharing pages know them by.
  it('names the keys it adds after where they are shown, not after a release', () => {
    const afterRelease = ADDED_MESSAGE_KEYS.filter((key) => /^(?:up|v\d+|x\d+)\./.test(key) && !key.startsWith('v1810.err.'));
    expect(afterRelease).toEqual([]);
  });

  it('uses only keys of the vocabulary', () => {
    const known = new Set(MESSAGE_KEYS);
    expect(reference.filter((key) => !known.has(key))).toEqual([]);
    expect(reference.length).toBeGreaterThan(80);
  });

  it.each(UI_LANGUAGES)('%s holds the reference keys with the same placeholders', (code) => {
    const dictionary = DICTIONARIES[code];
    expect(Object.keys(dictionary).sort()).toEqual(reference);
    for (const key of reference) {
      expect(placeholders(dictionary[key]), `${code} ${key}`).toEqual(placeholders(DICTIONARIES['zh-TW'][key]));
      expect(dictionary[key].trim(), `${code} ${key}`).not.toBe('');
    }
  });

  it.each(Object.keys(sources))('%s is written one entry a line in double quotes', (path) => {
    const code = path.replace('./locales/', '').replace('.ts', '');
    const own = (DICTIONARIES as Record<string, Record<string, string>>)[code];
    const read = readLikeBackEnd(sources[path]);
    expect(Object.fromEntries(read)).toEqual(Object.fromEntries(reference.map((key) => [key, own[key]])));
  });

  // A count picks its form only from "n" or "count"; a language with a singular and a plural keeps
  // both forms wherever English has them (the same text twice where the words do not change).
  const counted = (text: string) => /\{(n|count)\}/.test(text);
  const forms = (text: string) => text.split('|').length;
  const pluralKeys = reference.filter((key) => key !== 'glossaryUi.s19' && DICTIONARIES.en[key].includes('|'));

  it.each(UI_LANGUAGES)('%s counts its plural texts by n or count', (code) => {
    const dictionary = DICTIONARIES[code];
    const uncounted = reference.filter((key) => key !== 'glossaryUi.s19' && dictionary[key].includes('|') && !counted(dictionary[key]));
    expect(uncounted).toEqual([]);
  });

  it.each(['fr', 'es', 'pt-BR', 'de', 'hi'] as const)('%s has both forms wherever English has them', (code) => {
    expect(pluralKeys.length).toBeGreaterThan(30);
    expect(pluralKeys.filter((key) => forms(DICTIONARIES[code][key]) !== 2)).toEqual([]);
  });

  // French, Portuguese and Hindi take a count of none in the singular form: a singular that does not
  // say its count would tell of one thing where there is none ("the meeting imported is kept"). A
  // block's menu acts on one block at least.
  const neverNone = new Set(['sectionsEditor.copyBlocks', 'sectionsEditor.deleteBlocks']);
  it.each(UI_LANGUAGES.filter((code) => new Intl.PluralRules(code).select(0) === 'one'))('%s says the count in a singular that also stands for none', (code) => {
    const dictionary = DICTIONARIES[code];
    const uncountedSingular = pluralKeys.filter((key) => {
      if (neverNone.has(key)) return false;
      const [singular, ...rest] = dictionary[key].split('|');
      return rest.length > 0 && counted(rest[rest.length - 1]) && !counted(singular);
    });
    expect(uncountedSingular).toEqual([]);
  });

  // Only n chooses a text's form: a second count beside it ("skipped") is said in a form that fits
  // one as well as many, where a plural word after it read "1 ignoradas".
  it.each([
    ['pt-BR', 2, 1, '2 reuniões importadas; reuniões ignoradas: 1'],
    ['pt-BR', 1, 3, '1 reunião importada; reuniões ignoradas: 3'],
    ['es', 2, 1, 'Se importaron 2 reuniones; reuniones omitidas: 1'],
    ['hi', 2, 1, '2 मीटिंग आयात की गईं; छोड़ी गई मीटिंग: 1'],
  ] as const)('%s says a package import of %i meetings with %i skipped', (code, n, skipped, said) => {
    expect(translateMessage(code, 'qvpkg.imported', { n, skipped })).toBe(said);
  });

  it('keeps the texts the back end and the shell rely on', () => {
    expect(DICTIONARIES.fr['tray.quit']).toBe('Quitter');
    expect(DICTIONARIES['zh-CN']['tray.quit']).toBe('结束');
    expect(DICTIONARIES.en['app.x1']).toBe('Mirola');
    expect(DICTIONARIES.fr['v19.colon']).toBe(' : ');
    expect(DICTIONARIES['zh-TW']['v187.models.listSeparator']).toBe('、');
  });
});

// The library's group of meetings without a project is named the same wherever a text points to it:
// the project page says where a deleted project's meetings go, the calendar labels an event that no
// rule files.
describe('the group of meetings without a project', () => {
  it.each(UI_LANGUAGES)('has one name in %s', (code) => {
    const dictionary = DICTIONARIES[code];
    const name = dictionary['sidebar.unassigned'];
    expect(dictionary['calendar.noProject']).toBe(name);
    for (const key of ['projectPage.s14', 'projectPage.s36']) {
      for (const form of dictionary[key].split('|')) expect(form, `${key}: ${form}`).toContain(name);
    }
  });
});

// Buttons shown side by side are told apart by their names in every language: the summary's model
// settings and its template menu sit next to each other above the summary.
describe('buttons side by side', () => {
  const neighbours = [['up.SummaryGeneratorButtonGroup.x1', 'up.SummaryGeneratorButtonGroup.x8']];
  it.each(UI_LANGUAGES)('have different names in %s', (code) => {
    const dictionary = DICTIONARIES[code];
    for (const [left, right] of neighbours) expect(dictionary[left], `${left} and ${right}`).not.toBe(dictionary[right]);
  });
});

// The German pages address the user as "Sie" throughout, as most of their texts do: no "du" form of
// a pronoun, and no sentence that opens with a verb in its "du" command form.
describe('the German dictionary', () => {
  const informalPronoun = /\b(du|dich|dir|dein|deine|deinem|deinen|deiner|deines)\b/i;
  const informalCommand =
    /(?:^|[.!?:;]\s+|,\s+(?:oder|und|dann)\s+|\b(?:oder|und|dann)\s+)(Öffne|Klicke|Wähle|Kopiere|Füge|Scrolle|Starte|Benenne|Abonniere|Importiere|Prüfe|Versuche|Lege|Gib|Nimm|Lade|Schalte|Melde|Trage|Tippe|Drücke|Sprich|Speichere|Lösche|Verbinde|Richte|Scanne|Nutze|Verwende|Schreibe|Aktiviere)\b/i;

  it('says "Sie" to the user in every text', () => {
    const informal = Object.entries(DICTIONARIES.de).filter(([, text]) => informalPronoun.test(text) || informalCommand.test(text));
    expect(informal).toEqual([]);
  });
});

// The Spanish pages say "tú" to the user, as most of their texts do ("Elige otro modelo", "Conecta
// uno"): no command in the "usted" form, and no "usted" past of the user's own choice ("el modelo
// que eligió"); an impersonal "se eligió" and a subjunctive ("en cuanto vuelva la carpeta") stay.
describe('the Spanish dictionary', () => {
  const formalCommand = /(?<!\p{L})(pulse|elija|seleccione|compruebe|asegúrese|inténtelo|haga clic|usted|copie|pegue|péguelo|péguela|suba|transcríbalo|revise|instale)(?!\p{L})/iu;
  const formalChoice = /(?<!\p{L}se |\p{L})eligió(?!\p{L})/iu;

  it('says "tú" to the user in every text', () => {
    const formal = Object.entries(DICTIONARIES.es).filter(([, text]) => formalCommand.test(text) || formalChoice.test(text));
    expect(formal).toEqual([]);
  });
});

// A hint that sends the user to a button names it as the button reads, in every language: the
// people page sent them to "Analyze speakers" on a bar whose button says "Tell speakers apart".
describe('hints that name a button', () => {
  const hints: [hint: string, button: string][] = [['people.s4', 'speakerBar.s7']];

  it('quote the button\'s own text', () => {
    const missing = UI_LANGUAGES.flatMap((language) =>
      hints
        .filter(([hint, button]) => !translateMessage(language, hint).includes(translateMessage(language, button)))
        .map(([hint]) => `${language} ${hint}`),
    );
    expect(missing).toEqual([]);
  });
});

// The progress line under a running summary speaks of the summary in the word the summary's other
// status lines use ("正在重新生成摘要…"), never in the catalogue's word for the meeting: French
// "Réunion des parties" read as "the parts' meeting".
describe('the summary progress line', () => {
  const words: Record<string, [summary: string, meeting: RegExp]> = {
    en: ['summary', /meeting/i],
    de: ['Zusammenfassung', /Meeting|Besprechung/i],
    fr: ['résumé', /réunion/i],
    es: ['resumen', /reunión/i],
    'pt-BR': ['resumo', /reunião/i],
    hi: ['सारांश', /मीटिंग/],
    ja: ['要約', /会議/],
    ko: ['요약', /회의/],
    'zh-CN': ['摘要', /会议/],
    'zh-TW': ['摘要', /會議/],
  };
  const aboutTheSummary = ['summaryStage.combining', 'summaryStage.report', 'summaryStage.translating', 'summaryStage.english'];

  it.each(UI_LANGUAGES)('names the summary as its status lines do in %s', (code) => {
    const [summary, meeting] = words[code];
    expect(DICTIONARIES[code]['v186.summaryStatus.regenerating']).toContain(summary);
    const stray = aboutTheSummary.filter((key) => !DICTIONARIES[code][key].toLowerCase().includes(summary.toLowerCase()));
    const meetings = [...aboutTheSummary, 'summaryStage.sections'].filter((key) => meeting.test(DICTIONARIES[code][key]));
    expect({ stray, meetings }).toEqual({ stray: [], meetings: [] });
  });
});

const backEndCatalogues = import.meta.glob('../../../app/text/catalogue/*.json', { import: 'default', eager: true }) as Record<
  string,
  Record<string, string>
>;

// The batch import has one name in each language: on its dialog's title, the project page's button
// and hint, the notice at its end and the back end's texts that send the user to it. The Spanish
// project page offered "Importación en lote" for the dialog titled "Importación por lotes".
describe('the batch import', () => {
  const pageTexts = ['projectPage.s22', 'projectPage.s25', 'batch.s2'];
  const backEndTexts = ['fileDialog.batchFiles', 'phone.importFailed'];

  it('has one name in every language', () => {
    const faults = UI_LANGUAGES.flatMap((language) => {
      const lower = (text: string) => text.toLocaleLowerCase(language);
      const name = lower(translateMessage(language, 'batch.x1'));
      const catalogue = backEndCatalogues[`../../../app/text/catalogue/${language}.json`] ?? {};
      const texts: [string, string][] = [
        ...pageTexts.map((key): [string, string] => [key, translateMessage(language, key)]),
        ...backEndTexts.filter((key) => key in catalogue).map((key): [string, string] => [key, catalogue[key]]),
      ];
      return texts.filter(([, text]) => !lower(text).includes(name)).map(([key, text]) => `${language} ${key}: ${text}`);
    });
    expect(faults).toEqual([]);
  });

  // A title left empty in the dialog gives the job the back end's fallback name, which the dialog
  // shows in the empty field: the two are one text in every language (the back end's Simplified
  // Chinese is its Traditional text converted).
  it('shows the fallback title under the name the back end gives the job', () => {
    const faults = UI_LANGUAGES.filter((language) => {
      const catalogue = backEndCatalogues[`../../../app/text/catalogue/${language}.json`] ?? {};
      return 'batch.untitled' in catalogue && translateMessage(language, 'batch.untitled') !== catalogue['batch.untitled'];
    });
    expect(faults).toEqual([]);
  });

  // The dialog's description puts the bold recording time between two texts and adds nothing of
  // its own, so each language spaces and punctuates the sentence as it writes it.
  it.each([
    ['es', 'Revisa en cada archivo la hora de grabación: decide la fecha'],
    ['pt-BR', 'Confira em cada arquivo o horário da gravação: ele define'],
    ['fr', "Vérifiez pour chaque fichier l'heure d'enregistrement : elle fixe"],
    ['en', "Check each file's Recording time — it decides"],
    ['de', 'Prüfen Sie bei jeder Datei die Aufnahmezeit – sie bestimmt'],
    ['hi', 'हर फ़ाइल का रिकॉर्डिंग समय जाँचें — इसी से'],
    ['ja', '各ファイルの録音日時を確認してください。'],
    ['ko', '각 파일의 녹음 시간을 확인하세요.'],
    ['zh-TW', '請確認每個檔案的錄音時間——它決定'],
    ['zh-CN', '请确认每个文件的录音时间——它决定'],
  ] as const)('reads as one sentence around the recording time in %s', (language, expected) => {
    const sentence = ['batch.x2', 'batch.s6', 'batch.x3'].map((key) => translateMessage(language, key)).join('');
    expect(sentence).toContain(expected);
  });
});

// The live assistant's folded line of a meeting it took nothing down for (a file imported as a
// meeting, a recording made with the assistant off) sits above that meeting's recording and
// transcript, so it says the assistant's part is empty, as the Chinese texts do, and never that
// nothing was recorded.
describe('the live assistant of a meeting it has nothing for', () => {
  it.each([
    ['en', 'Live assistant · empty'],
    ['de', 'Live-Assistent · leer'],
    ['es', 'Asistente en vivo · vacío'],
    ['fr', 'Assistant en direct · vide'],
    ['hi', 'लाइव सहायक · खाली'],
    ['ja', 'ライブアシスタント · 内容なし'],
    ['ko', '실시간 어시스턴트 · 내용 없음'],
    ['pt-BR', 'Assistente ao vivo · vazio'],
    ['zh-CN', 'Pip 助理 · 没有内容'],
    ['zh-TW', 'Pip 助理 · 沒有內容'],
  ] as const)('says it is empty in %s', (language, expected) => {
    expect(`${translateMessage(language, 'copilotSection.s6')} · ${translateMessage(language, 'copilotSection.s7')}`).toBe(expected);
  });
});
