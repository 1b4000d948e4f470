// What each release brought, in Traditional and Simplified Chinese, English and French (every
// other interface language reads the English notes), and how the pages read them: versions
// compared by their numbers, items for the web edition left out, "{app}" filled in.
import { appTitle } from '../i18n/languages';

type NotesLanguage = 'zh-TW' | 'zh-CN' | 'en' | 'fr';

/** A list item: a text, or one that belongs to one edition only. */
export type ReleaseItem = string | { text: string; only: 'desktop' | 'web' };

export interface ReleaseTexts {
  title: string;
  new?: ReleaseItem[];
  improved?: ReleaseItem[];
  fixed?: ReleaseItem[];
}

interface Release {
  version: string;
  date: string;
  notes: Record<NotesLanguage, ReleaseTexts>;
}

// Newest first.
const RELEASES: Release[] = [
  {
    version: '2.1.9',
    date: '2026-12-08',
    notes: {
      en: {
        title: 'Settings within reach',
        new: [
          'Pin the language summaries are written in on the Summary settings, and see each meeting follow it.',
          'Choose the sharing level every new meeting gets.',
          'Choose the microphone and system audio to record from in the recording settings.',
          'The About window and these release notes, from the logo on the left.',
        ],
        improved: [
          'The recording language list offers all 99 languages of the speech model.',
          'Batch import takes several files from one file dialog.',
          'Short recordings without a recorded length are measured from their audio files.',
        ],
      },
      'zh-TW': {
        title: '設定一次到位',
        new: [
          '在摘要設定釘選摘要語言，之後每場會議都照著寫。',
          '選擇每場新會議預設的分享範圍。',
          '在錄音設定中選擇要錄的麥克風與系統聲音。',
          '點左上角的標誌，就能看到「關於」視窗與這份更新說明。',
        ],
        improved: ['錄音語言清單提供語音模型的全部 99 種語言。', '批次匯入可在同一個檔案對話框一次選多個檔案。', '沒有記錄長度的短錄音，改從音訊檔量出長度。'],
      },
      'zh-CN': {
        title: '设置一步到位',
        new: [
          '在摘要设置里固定摘要语言，之后每场会议都按它来写。',
          '选择每场新会议默认的分享范围。',
          '在录音设置中选择要录制的麦克风和系统声音。',
          '点左上角的标志，就能看到“关于”窗口和这份更新说明。',
        ],
        improved: ['录音语言列表提供语音模型的全部 99 种语言。', '批量导入可以在同一个文件对话框里一次选多个文件。', '没有记录时长的短录音，改为从音频文件测出时长。'],
      },
      fr: {
        title: 'Des réglages à portée de main',
        new: [
          'Épinglez la langue des résumés dans les réglages du résumé : chaque réunion la suit.',
          'Choisissez le partage que reçoit chaque nouvelle réunion.',
          'Choisissez le micro et le son du système à enregistrer dans les réglages d’enregistrement.',
          'La fenêtre À propos et ces notes de version, depuis le logo à gauche.',
        ],
        improved: [
          'La liste des langues d’enregistrement propose les 99 langues du modèle vocal.',
          'L’importation groupée prend plusieurs fichiers dans une seule boîte de dialogue.',
          'Les enregistrements courts sans durée notée sont mesurés à partir de leurs fichiers audio.',
        ],
      },
    },
  },
  {
    version: '2.0.0',
    date: '2026-12-01',
    notes: {
      en: {
        title: '{app} 2.0',
        new: ['Pip, the live assistant, keeps notes, suggestions and answers beside the live transcript.'],
        improved: ['Software updates are checked, shown and installed from the program itself.', { text: 'The web edition opens shared meetings.', only: 'web' }],
      },
      'zh-TW': {
        title: '{app} 2.0',
        new: ['即時助理 Pip 在即時逐字稿旁記筆記、給建議、回答問題。'],
        improved: ['程式本身就能檢查、顯示並安裝軟體更新。', { text: '網頁版可開啟分享的會議。', only: 'web' }],
      },
      'zh-CN': {
        title: '{app} 2.0',
        new: ['实时助理 Pip 在实时转写旁记笔记、给建议、回答问题。'],
        improved: ['程序本身就能检查、显示并安装软件更新。', { text: '网页版可打开分享的会议。', only: 'web' }],
      },
      fr: {
        title: '{app} 2.0',
        new: ['Pip, l’assistant en direct, prend des notes, fait des suggestions et répond à côté de la transcription en direct.'],
        improved: ['Les mises à jour sont cherchées, présentées et installées depuis le programme.', { text: 'L’édition web ouvre les réunions partagées.', only: 'web' }],
      },
    },
  },
  release('1.9.0', '2026-11-29', {
    en: ['Phone link', 'Pair a phone on your network and upload its recordings as meetings.'],
    'zh-TW': ['手機連線', '在同一個網路配對手機，把手機的錄音上傳成會議。'],
    'zh-CN': ['手机连接', '在同一网络中配对手机，把手机的录音上传为会议。'],
    fr: ['Lien avec le téléphone', 'Associez un téléphone sur votre réseau et envoyez ses enregistrements comme réunions.'],
  }),
  release('1.8.11', '2026-11-27', {
    en: ['Watched folders', 'Recordings saved into a watched folder become meetings by themselves.'],
    'zh-TW': ['監看資料夾', '存進監看資料夾的錄音會自動成為會議。'],
    'zh-CN': ['监视文件夹', '存入监视文件夹的录音会自动成为会议。'],
    fr: ['Dossiers surveillés', 'Les enregistrements placés dans un dossier surveillé deviennent des réunions d’eux-mêmes.'],
  }),
  release('1.8.10', '2026-11-27', {
    en: ['Batch import', 'Import many recordings at once, each dated from its file name.'],
    'zh-TW': ['批次匯入', '一次匯入多個錄音，日期取自檔名。'],
    'zh-CN': ['批量导入', '一次导入多个录音，日期取自文件名。'],
    fr: ['Importation groupée', 'Importez de nombreux enregistrements d’un coup, chacun daté d’après son nom de fichier.'],
  }),
  release('1.8.9', '2026-11-27', {
    en: ['Clean-up', 'Very short or silent recordings are offered for the trash, which keeps them for 30 days.'],
    'zh-TW': ['整理', '太短或幾乎無聲的錄音會建議移到垃圾桶，垃圾桶保留 30 天。'],
    'zh-CN': ['整理', '太短或几乎无声的录音会建议移到回收站，回收站保留 30 天。'],
    fr: ['Nettoyage', 'Les enregistrements très courts ou silencieux sont proposés pour la corbeille, qui les garde 30 jours.'],
  }),
  release('1.8.8', '2026-11-26', {
    en: ['Meeting packages', 'Move meetings to another computer as one package file.'],
    'zh-TW': ['會議封包', '把會議打包成一個檔案，帶到另一台電腦。'],
    'zh-CN': ['会议包', '把会议打包成一个文件，带到另一台电脑。'],
    fr: ['Paquets de réunions', 'Emportez des réunions sur un autre ordinateur dans un seul fichier.'],
  }),
  release('1.8.7', '2026-11-25', {
    en: ['Sharing', 'Choose who may see each meeting; you are asked before more people can.'],
    'zh-TW': ['分享', '為每場會議選擇誰能看；要讓更多人看到前會先問你。'],
    'zh-CN': ['分享', '为每场会议选择谁能看；要让更多人看到之前会先问你。'],
    fr: ['Partage', 'Choisissez qui peut voir chaque réunion ; on vous demande avant que d’autres le puissent.'],
  }),
  release('1.8.6', '2026-11-24', {
    en: ['Online account', 'Sign in through your browser to use the online features.'],
    'zh-TW': ['線上帳號', '透過瀏覽器登入，即可使用線上功能。'],
    'zh-CN': ['在线账号', '通过浏览器登录，即可使用在线功能。'],
    fr: ['Compte en ligne', 'Connectez-vous depuis votre navigateur pour utiliser les fonctions en ligne.'],
  }),
  release('1.8.5', '2026-11-24', {
    en: ['Calendar', 'Subscribe to your calendars, get a reminder when a meeting starts and file it by its event.'],
    'zh-TW': ['行事曆', '訂閱行事曆，會議開始時提醒你，並依活動歸檔。'],
    'zh-CN': ['日历', '订阅日历，会议开始时提醒你，并按日程归档。'],
    fr: ['Agenda', 'Abonnez-vous à vos agendas, soyez prévenu au début d’une réunion et classez-la selon son événement.'],
  }),
  release('1.8.4', '2026-11-24', {
    en: ['Meeting detection', 'When a meeting app starts using the microphone, {app} offers to record.'],
    'zh-TW': ['會議偵測', '會議軟體開始使用麥克風時，{app} 會提議開始錄音。'],
    'zh-CN': ['会议检测', '会议软件开始使用麦克风时，{app} 会提议开始录音。'],
    fr: ['Détection des réunions', 'Quand une application de réunion prend le micro, {app} propose d’enregistrer.'],
  }),
  release('1.8.3', '2026-11-24', {
    en: ['Speed-up pack', 'Transcription and the built-in model use an NVIDIA graphics card once its pack is installed.'],
    'zh-TW': ['加速包', '安裝加速包後，轉寫與內建模型會使用 NVIDIA 顯示卡。'],
    'zh-CN': ['加速包', '安装加速包后，转写和内置模型会使用 NVIDIA 显卡。'],
    fr: ['Pack d’accélération', 'La transcription et le modèle intégré utilisent une carte graphique NVIDIA une fois son pack installé.'],
  }),
  release('1.8.2', '2026-11-24', {
    en: ['Ask your meetings', 'Ask a question and get an answer with the passages it came from.', 'AI tools can read your meetings through the MCP server.'],
    'zh-TW': ['向會議提問', '提出問題，答案附上出處段落。', 'AI 工具可透過 MCP 伺服器讀取你的會議。'],
    'zh-CN': ['向会议提问', '提出问题，答案附带出处段落。', 'AI 工具可以通过 MCP 服务器读取你的会议。'],
    fr: ['Interrogez vos réunions', 'Posez une question et obtenez une réponse avec les passages d’où elle vient.', 'Les outils d’IA lisent vos réunions par le serveur MCP.'],
  }),
  release('1.8.1', '2026-11-23', {
    en: ['To-dos and bookmarks', 'To-dos from summaries gather on one page; bookmarks and clips mark what mattered.'],
    'zh-TW': ['待辦與書籤', '摘要裡的待辦集中在一頁；書籤與片段標出重點。'],
    'zh-CN': ['待办与书签', '摘要里的待办集中在一页；书签和片段标出重点。'],
    fr: ['Tâches et signets', 'Les tâches des résumés se retrouvent sur une page ; signets et extraits marquent l’essentiel.'],
  }),
  release('1.8.0', '2026-11-23', {
    en: ['Recipes', 'Run a ready-made recipe, or your own, over a meeting or a project.'],
    'zh-TW': ['食譜', '對會議或專案套用現成的食譜，或你自己的食譜。'],
    'zh-CN': ['配方', '对会议或项目运行现成的配方，或你自己的配方。'],
    fr: ['Recettes', 'Appliquez une recette toute faite, ou la vôtre, à une réunion ou un projet.'],
  }),
  release('1.7.4', '2026-11-23', {
    en: ['Voiceprints', 'Voices you have named are recognised in the next meetings.'],
    'zh-TW': ['聲紋', '你命名過的聲音，會在之後的會議中被認出來。'],
    'zh-CN': ['声纹', '你命名过的声音，会在之后的会议中被认出来。'],
    fr: ['Empreintes vocales', 'Les voix que vous avez nommées sont reconnues dans les réunions suivantes.'],
  }),
  release('1.7.3', '2026-11-23', {
    en: ['People', 'See everyone who spoke in your meetings, rename and merge them.'],
    'zh-TW': ['人物', '查看在會議中發言過的每個人，可改名與合併。'],
    'zh-CN': ['人物', '查看在会议中发言过的每个人，可以改名与合并。'],
    fr: ['Personnes', 'Voyez toutes les personnes qui ont parlé dans vos réunions, renommez-les et fusionnez-les.'],
  }),
  release('1.7.2', '2026-11-23', {
    en: ['Glossary', 'Names and terms of a project are corrected in its transcripts before the summary.'],
    'zh-TW': ['詞彙表', '專案的人名與術語，會在摘要前於逐字稿中校正。'],
    'zh-CN': ['词汇表', '项目的人名和术语，会在摘要前在转写中校正。'],
    fr: ['Glossaire', 'Les noms et termes d’un projet sont corrigés dans ses transcriptions avant le résumé.'],
  }),
  release('1.7.1', '2026-11-23', {
    en: ['Live translation', 'Captions translate what is said while you record.'],
    'zh-TW': ['即時翻譯', '錄音時，字幕即時翻譯說出的內容。'],
    'zh-CN': ['实时翻译', '录音时，字幕实时翻译说出的内容。'],
    fr: ['Traduction en direct', 'Des sous-titres traduisent ce qui se dit pendant l’enregistrement.'],
  }),
  release('1.7.0', '2026-11-23', {
    en: ['Automatic filing', 'Meetings are filed into their projects by themselves, and you can undo it.'],
    'zh-TW': ['自動歸檔', '會議會自動歸入所屬專案，也可以復原。'],
    'zh-CN': ['自动归档', '会议会自动归入所属项目，也可以撤销。'],
    fr: ['Classement automatique', 'Les réunions rejoignent leur projet d’elles-mêmes, et vous pouvez annuler.'],
  }),
  release('1.6.2', '2026-11-23', {
    en: ['Recovery', 'A recording cut short by a crash comes back with its audio and lines.'],
    'zh-TW': ['救回錄音', '因當機中斷的錄音，會連同音訊與逐字稿一起救回。'],
    'zh-CN': ['找回录音', '因崩溃中断的录音，会连同音频和转写一起找回。'],
    fr: ['Récupération', 'Un enregistrement interrompu par un plantage revient avec son audio et ses lignes.'],
  }),
  release('1.6.1', '2026-11-23', {
    en: ['Record only', 'Record a meeting without transcribing it, and transcribe it later.'],
    'zh-TW': ['只錄音', '錄下會議但先不轉寫，之後再轉寫。'],
    'zh-CN': ['只录音', '录下会议但先不转写，之后再转写。'],
    fr: ['Enregistrer seulement', 'Enregistrez une réunion sans la transcrire, et transcrivez-la plus tard.'],
  }),
  release('1.4.2', '2026-11-23', {
    en: ['Floating recording bar', 'A small bar keeps the time and the controls in sight while you record.'],
    'zh-TW': ['浮動錄音列', '錄音時，一條小工具列讓時間與控制按鈕一直看得到。'],
    'zh-CN': ['悬浮录音条', '录音时，一条小工具栏让时间和控制按钮一直可见。'],
    fr: ['Barre d’enregistrement flottante', 'Une petite barre garde la durée et les commandes en vue pendant l’enregistrement.'],
  }),
  release('1.4.0', '2026-11-23', {
    en: ['Summary languages', 'Write a summary in another language, or beside its translation.'],
    'zh-TW': ['摘要語言', '用另一種語言寫摘要，或與翻譯並列。'],
    'zh-CN': ['摘要语言', '用另一种语言写摘要，或与翻译并列。'],
    fr: ['Langues des résumés', 'Rédigez un résumé dans une autre langue, ou à côté de sa traduction.'],
  }),
  release('1.3.1', '2026-11-23', {
    en: ['Transcript editing', 'Edit a transcript line, revert it, or restore a deleted one.'],
    'zh-TW': ['編輯逐字稿', '編輯逐字稿的句子、還原修改，或救回刪掉的句子。'],
    'zh-CN': ['编辑转写', '编辑转写中的句子、还原修改，或找回删掉的句子。'],
    fr: ['Modification des transcriptions', 'Modifiez une ligne, revenez en arrière ou restaurez une ligne supprimée.'],
  }),
  release('1.3.0', '2026-11-23', {
    en: ['Projects', 'Group meetings into projects, each with a summary that grows with every meeting.'],
    'zh-TW': ['專案', '把會議分成專案，每個專案的摘要隨每場會議更新。'],
    'zh-CN': ['项目', '把会议分成项目，每个项目的摘要随每场会议更新。'],
    fr: ['Projets', 'Regroupez les réunions en projets, chacun avec un résumé qui s’enrichit à chaque réunion.'],
  }),
  release('1.2.0', '2026-11-23', {
    en: ['Speakers', 'Who spoke when, and how long each person talked.'],
    'zh-TW': ['說話者', '誰在什麼時候說話，每個人說了多久。'],
    'zh-CN': ['说话人', '谁在什么时候说话，每个人说了多久。'],
    fr: ['Intervenants', 'Qui a parlé quand, et combien de temps chacun a parlé.'],
  }),
  release('1.1.0', '2026-11-22', {
    en: ['Import and export', 'Turn audio and video files into meetings; export meetings to PDF, Word and Markdown.'],
    'zh-TW': ['匯入與匯出', '把音訊與影片檔轉成會議；把會議匯出成 PDF、Word 與 Markdown。'],
    'zh-CN': ['导入与导出', '把音频和视频文件转成会议；把会议导出为 PDF、Word 和 Markdown。'],
    fr: ['Importer et exporter', 'Transformez des fichiers audio et vidéo en réunions ; exportez-les en PDF, Word et Markdown.'],
  }),
  release('1.0.0', '2026-11-22', {
    en: ['The first {app}', 'Record meetings with a live transcript and summarise them, all on this computer.'],
    'zh-TW': ['第一版 {app}', '錄下會議、即時逐字稿並產生摘要，全部在這台電腦上完成。'],
    'zh-CN': ['第一版 {app}', '录下会议、实时转写并生成摘要，全部在这台电脑上完成。'],
    fr: ['Le premier {app}', 'Enregistrez vos réunions avec une transcription en direct et résumez-les, le tout sur cet ordinateur.'],
  }),
];

/** A release whose items are all new: its title, then its items. */
function release(version: string, date: string, texts: Record<NotesLanguage, string[]>): Release {
  const notes = {} as Record<NotesLanguage, ReleaseTexts>;
  for (const [language, [title, ...items]] of Object.entries(texts) as [NotesLanguage, string[]][]) notes[language] = { title, new: items };
  return { version, date, notes };
}

export interface PreparedRelease {
  version: string;
  date: string;
  title: string;
  new: string[];
  improved: string[];
  fixed: string[];
}

const notesLanguage = (lang: string): NotesLanguage => (lang === 'zh-TW' || lang === 'zh-CN' || lang === 'fr' ? lang : 'en');

/** The first "1.2" or "1.2.3" in a version text as "1.2.0" / "1.2.3"; empty when there is none. */
export function normalizeVersion(text: string | null | undefined): string {
  const match = /(\d+)\.(\d+)(?:\.(\d+))?/.exec(text ?? '');
  if (!match) return '';
  return [match[1], match[2], match[3] ?? '0'].map(Number).join('.');
}

/** Below 0 when `a` is older than `b`, 0 when the same, above 0 when newer; versions normalised first. */
export function compareVersions(a: string, b: string): number {
  const [x, y] = [normalizeVersion(a), normalizeVersion(b)].map((v) => (v ? v.split('.').map(Number) : [0, 0, 0]));
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] - y[i];
  return 0;
}

/** The release notes of an interface language: the desktop program's items, "{app}" filled in, newest first. */
export function preparedReleaseNotes(lang: string, releases: readonly Release[] = RELEASES): PreparedRelease[] {
  const app = appTitle(lang);
  const fill = (text: string) => text.split('{app}').join(app);
  const items = (list: ReleaseItem[] | undefined) =>
    (list ?? []).flatMap((item) => (typeof item === 'string' ? [item] : item.only === 'desktop' ? [item.text] : [])).map(fill);
  return releases
    .map((entry) => {
      const texts = entry.notes[notesLanguage(lang)];
      return { version: entry.version, date: entry.date, title: fill(texts.title), new: items(texts.new), improved: items(texts.improved), fixed: items(texts.fixed) };
    })
    .filter((entry) => entry.new.length + entry.improved.length + entry.fixed.length > 0)
    .sort((a, b) => compareVersions(b.version, a.version));
}

/** The notes of one version, when there are any. */
export function releaseFor(lang: string, version: string): PreparedRelease | null {
  const wanted = normalizeVersion(version);
  if (!wanted) return null;
  return preparedReleaseNotes(lang).find((entry) => normalizeVersion(entry.version) === wanted) ?? null;
}
