// What each release brought, in every interface language, and how the pages read them: versions
// compared by their numbers, items for the web edition left out, "{app}" filled in.
import { appTitle, isUiLanguage, type UiLanguage } from '../i18n/languages';

type NotesLanguage = UiLanguage;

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
      es: {
        title: 'Ajustes al alcance',
        new: ['Fija el idioma de los resúmenes en los ajustes del resumen y cada reunión lo sigue.', 'Elige el nivel de uso compartido que recibe cada reunión nueva.', 'Elige en los ajustes de grabación el micrófono y el audio del sistema que se graban.', 'La ventana Acerca de y estas notas de la versión, desde el logotipo de la izquierda.'],
        improved: ['La lista de idiomas de grabación ofrece los 99 idiomas del modelo de voz.', 'La importación por lotes toma varios archivos de un solo cuadro de diálogo.', 'Las grabaciones cortas sin duración registrada se miden a partir de sus archivos de audio.'],
      },
      'pt-BR': {
        title: 'Configurações à mão',
        new: ['Fixe o idioma dos resumos nas configurações de resumo, e cada reunião o segue.', 'Escolha o nível de compartilhamento que toda nova reunião recebe.', 'Escolha nas configurações de gravação o microfone e o áudio do sistema a gravar.', 'A janela Sobre e estas notas da versão, pelo logotipo à esquerda.'],
        improved: ['A lista de idiomas de gravação oferece os 99 idiomas do modelo de fala.', 'A importação em lote aceita vários arquivos em uma só caixa de diálogo.', 'Gravações curtas sem duração registrada são medidas pelos arquivos de áudio.'],
      },
      ja: {
        title: '設定がすぐそこに',
        new: ['要約の設定で要約の言語を固定すると、各会議がそれに従います。', '新しい会議ごとの共有範囲を選べます。', '録音の設定で、録音するマイクとシステム音声を選べます。', '左のロゴから「情報」ウィンドウとこのリリースノートを開けます。'],
        improved: ['録音言語の一覧に、音声モデルの 99 言語すべてが並びます。', '一括インポートで、1 つのファイルダイアログから複数のファイルを選べます。', '長さが記録されていない短い録音は、音声ファイルから長さを測ります。'],
      },
      de: {
        title: 'Einstellungen in Reichweite',
        new: ['Legen Sie die Sprache der Zusammenfassungen in den Zusammenfassungseinstellungen fest; jede Besprechung folgt ihr.', 'Wählen Sie die Freigabestufe, die jede neue Besprechung erhält.', 'Wählen Sie in den Aufnahmeeinstellungen Mikrofon und Systemton für die Aufnahme.', 'Das Fenster „Über“ und diese Versionshinweise, über das Logo links.'],
        improved: ['Die Liste der Aufnahmesprachen bietet alle 99 Sprachen des Sprachmodells.', 'Der Stapelimport nimmt mehrere Dateien aus einem Dateidialog.', 'Kurze Aufnahmen ohne gespeicherte Länge werden anhand ihrer Audiodateien gemessen.'],
      },
      ko: {
        title: '손이 닿는 설정',
        new: ['요약 설정에서 요약 언어를 고정하면 모든 회의가 그 언어를 따릅니다.', '새 회의마다 적용할 공유 수준을 고릅니다.', '녹음 설정에서 녹음할 마이크와 시스템 소리를 고릅니다.', '왼쪽 로고에서 정보 창과 이 릴리스 노트를 엽니다.'],
        improved: ['녹음 언어 목록에 음성 모델의 99개 언어가 모두 나옵니다.', '일괄 가져오기에서 파일 대화상자 하나로 여러 파일을 고릅니다.', '녹음 길이가 없는 짧은 녹음은 오디오 파일로 길이를 잽니다.'],
      },
      hi: {
        title: 'सेटिंग पास में',
        new: ['सारांश सेटिंग में सारांश की भाषा तय करें, हर मीटिंग उसी का पालन करेगी।', 'हर नई मीटिंग को मिलने वाला साझा करने का स्तर चुनें।', 'रिकॉर्डिंग सेटिंग में रिकॉर्ड होने वाला माइक्रोफ़ोन और सिस्टम ऑडियो चुनें।', 'बाईं ओर के लोगो से “परिचय” विंडो और ये रिलीज़ नोट्स।'],
        improved: ['रिकॉर्डिंग भाषाओं की सूची में वाक् मॉडल की सभी 99 भाषाएँ हैं।', 'एक साथ आयात एक ही फ़ाइल संवाद से कई फ़ाइलें लेता है।', 'बिना दर्ज अवधि वाली छोटी रिकॉर्डिंग उनकी ऑडियो फ़ाइलों से मापी जाती हैं।'],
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
        new: ['实时助理 Pip 在实时逐字稿旁记笔记、给建议、回答问题。'],
        improved: ['程序本身就能检查、显示并安装软件更新。', { text: '网页版可打开分享的会议。', only: 'web' }],
      },
      fr: {
        title: '{app} 2.0',
        new: ['Pip, l’assistant en direct, prend des notes, fait des suggestions et répond à côté de la transcription en direct.'],
        improved: ['Les mises à jour sont cherchées, présentées et installées depuis le programme.', { text: 'L’édition web ouvre les réunions partagées.', only: 'web' }],
      },
      es: {
        title: '{app} 2.0',
        new: ['Pip, el asistente en directo, toma notas, hace sugerencias y responde junto a la transcripción en directo.'],
        improved: ['Las actualizaciones se buscan, se muestran y se instalan desde el propio programa.', { text: 'La edición web abre reuniones compartidas.', only: 'web' }],
      },
      'pt-BR': {
        title: '{app} 2.0',
        new: ['Pip, o assistente ao vivo, anota, sugere e responde ao lado da transcrição ao vivo.'],
        improved: ['As atualizações são verificadas, mostradas e instaladas pelo próprio programa.', { text: 'A edição web abre reuniões compartilhadas.', only: 'web' }],
      },
      ja: {
        title: '{app} 2.0',
        new: ['リアルタイムアシスタントの Pip が、リアルタイムの文字起こしの横でメモ、提案、回答をします。'],
        improved: ['ソフトウェアの更新を、プログラム自体で確認、表示、インストールできます。', { text: 'Web 版で共有された会議を開けます。', only: 'web' }],
      },
      de: {
        title: '{app} 2.0',
        new: ['Pip, der Live-Assistent, macht Notizen, Vorschläge und Antworten neben dem Live-Transkript.'],
        improved: ['Software-Updates werden im Programm selbst gesucht, angezeigt und installiert.', { text: 'Die Web-Ausgabe öffnet geteilte Besprechungen.', only: 'web' }],
      },
      ko: {
        title: '{app} 2.0',
        new: ['실시간 도우미 Pip이 실시간 대본 옆에서 메모하고, 제안하고, 답합니다.'],
        improved: ['소프트웨어 업데이트를 프로그램 안에서 확인하고 보여 주고 설치합니다.', { text: '웹 버전에서 공유된 회의를 엽니다.', only: 'web' }],
      },
      hi: {
        title: '{app} 2.0',
        new: ['लाइव सहायक Pip लाइव ट्रांसक्रिप्ट के पास नोट्स, सुझाव और जवाब देता है।'],
        improved: ['सॉफ़्टवेयर अपडेट प्रोग्राम में ही जाँचे, दिखाए और इंस्टॉल किए जाते हैं।', { text: 'वेब संस्करण साझा की गई मीटिंग खोलता है।', only: 'web' }],
      },
    },
  },
  release('1.9.0', '2026-11-29', {
    en: ['Phone link', 'Pair a phone on your network and upload its recordings as meetings.'],
    'zh-TW': ['手機連線', '在同一個網路配對手機，把手機的錄音上傳成會議。'],
    'zh-CN': ['手机连接', '在同一网络中配对手机，把手机的录音上传为会议。'],
    fr: ['Lien avec le téléphone', 'Associez un téléphone sur votre réseau et envoyez ses enregistrements comme réunions.'],
    es: ['Conexión con el teléfono', 'Empareja un teléfono de tu red y sube sus grabaciones como reuniones.'],
    'pt-BR': ['Conexão com o celular', 'Pareie um celular na sua rede e envie as gravações dele como reuniões.'],
    ja: ['スマートフォン連携', '同じネットワークのスマートフォンとペアリングし、その録音を会議としてアップロードします。'],
    de: ['Handy-Verbindung', 'Koppeln Sie ein Handy in Ihrem Netzwerk und laden Sie seine Aufnahmen als Besprechungen hoch.'],
    ko: ['휴대폰 연결', '같은 네트워크의 휴대폰을 연결하고 그 녹음을 회의로 올립니다.'],
    hi: ['फ़ोन कनेक्शन', 'अपने नेटवर्क का फ़ोन जोड़ें और उसकी रिकॉर्डिंग मीटिंग के रूप में अपलोड करें।'],
  }),
  release('1.8.11', '2026-11-27', {
    en: ['Watched folders', 'Recordings saved into a watched folder become meetings by themselves.'],
    'zh-TW': ['監看資料夾', '存進監看資料夾的錄音會自動成為會議。'],
    'zh-CN': ['监视文件夹', '存入监视文件夹的录音会自动成为会议。'],
    fr: ['Dossiers surveillés', 'Les enregistrements placés dans un dossier surveillé deviennent des réunions d’eux-mêmes.'],
    es: ['Carpetas vigiladas', 'Las grabaciones guardadas en una carpeta vigilada se convierten solas en reuniones.'],
    'pt-BR': ['Pastas monitoradas', 'As gravações salvas em uma pasta monitorada viram reuniões sozinhas.'],
    ja: ['監視フォルダー', '監視フォルダーに保存した録音が自動で会議になります。'],
    de: ['Überwachte Ordner', 'Aufnahmen in einem überwachten Ordner werden von selbst zu Besprechungen.'],
    ko: ['감시 폴더', '감시 폴더에 저장한 녹음이 저절로 회의가 됩니다.'],
    hi: ['निगरानी वाले फ़ोल्डर', 'निगरानी वाले फ़ोल्डर में सहेजी गई रिकॉर्डिंग अपने आप मीटिंग बन जाती हैं।'],
  }),
  release('1.8.10', '2026-11-27', {
    en: ['Batch import', 'Import many recordings at once, each dated from its file name.'],
    'zh-TW': ['批次匯入', '一次匯入多個錄音，日期取自檔名。'],
    'zh-CN': ['批量导入', '一次导入多个录音，日期取自文件名。'],
    fr: ['Importation groupée', 'Importez de nombreux enregistrements d’un coup, chacun daté d’après son nom de fichier.'],
    es: ['Importación por lotes', 'Importa muchas grabaciones a la vez, cada una con la fecha de su nombre de archivo.'],
    'pt-BR': ['Importação em lote', 'Importe várias gravações de uma vez, cada uma datada pelo nome do arquivo.'],
    ja: ['一括インポート', '複数の録音を一度にインポートし、日付はそれぞれのファイル名から取ります。'],
    de: ['Stapelimport', 'Importieren Sie viele Aufnahmen auf einmal, jede datiert nach ihrem Dateinamen.'],
    ko: ['일괄 가져오기', '여러 녹음을 한 번에 가져오고, 날짜는 각 파일 이름에서 가져옵니다.'],
    hi: ['एक साथ आयात', 'एक साथ कई रिकॉर्डिंग आयात करें, हर एक की तारीख उसके फ़ाइल नाम से।'],
  }),
  release('1.8.9', '2026-11-27', {
    en: ['Clean-up', 'Very short or silent recordings are offered for the trash, which keeps them for 30 days.'],
    'zh-TW': ['整理', '太短或幾乎無聲的錄音會建議移到垃圾桶，垃圾桶保留 30 天。'],
    'zh-CN': ['整理', '太短或几乎无声的录音会建议移到回收站，回收站保留 30 天。'],
    fr: ['Nettoyage', 'Les enregistrements très courts ou silencieux sont proposés pour la corbeille, qui les garde 30 jours.'],
    es: ['Limpieza', 'Las grabaciones muy cortas o silenciosas se proponen para la papelera, que las guarda 30 días.'],
    'pt-BR': ['Limpeza', 'Gravações muito curtas ou silenciosas são sugeridas para a lixeira, que as guarda por 30 dias.'],
    ja: ['整理', 'とても短い録音や無音に近い録音はゴミ箱へ移すよう提案され、ゴミ箱は 30 日間保管します。'],
    de: ['Aufräumen', 'Sehr kurze oder stille Aufnahmen werden für den Papierkorb vorgeschlagen, der sie 30 Tage aufbewahrt.'],
    ko: ['정리', '아주 짧거나 거의 무음인 녹음은 휴지통으로 옮기도록 제안되며, 휴지통은 30일 동안 보관합니다.'],
    hi: ['सफ़ाई', 'बहुत छोटी या चुप रिकॉर्डिंग को ट्रैश में भेजने का सुझाव मिलता है, जहाँ वे 30 दिन रहती हैं।'],
  }),
  release('1.8.8', '2026-11-26', {
    en: ['Meeting packages', 'Move meetings to another computer as one package file.'],
    'zh-TW': ['會議封包', '把會議打包成一個檔案，帶到另一台電腦。'],
    'zh-CN': ['会议包', '把会议打包成一个文件，带到另一台电脑。'],
    fr: ['Paquets de réunions', 'Emportez des réunions sur un autre ordinateur dans un seul fichier.'],
    es: ['Paquetes de reuniones', 'Lleva reuniones a otro equipo en un solo archivo de paquete.'],
    'pt-BR': ['Pacotes de reuniões', 'Leve reuniões para outro computador em um único arquivo de pacote.'],
    ja: ['会議パッケージ', '会議を 1 つのパッケージファイルにまとめて別のコンピューターへ移せます。'],
    de: ['Besprechungspakete', 'Bringen Sie Besprechungen als eine Paketdatei auf einen anderen Computer.'],
    ko: ['회의 패키지', '회의를 하나의 패키지 파일로 묶어 다른 컴퓨터로 옮깁니다.'],
    hi: ['मीटिंग पैकेज', 'मीटिंग को एक पैकेज फ़ाइल में दूसरे कंप्यूटर पर ले जाएँ।'],
  }),
  release('1.8.7', '2026-11-25', {
    en: ['Sharing', 'Choose who may see each meeting; you are asked before more people can.'],
    'zh-TW': ['分享', '為每場會議選擇誰能看；要讓更多人看到前會先問你。'],
    'zh-CN': ['分享', '为每场会议选择谁能看；要让更多人看到之前会先问你。'],
    fr: ['Partage', 'Choisissez qui peut voir chaque réunion ; on vous demande avant que d’autres le puissent.'],
    es: ['Compartir', 'Elige quién puede ver cada reunión; se te pregunta antes de que la vea más gente.'],
    'pt-BR': ['Compartilhamento', 'Escolha quem pode ver cada reunião; você é consultado antes que mais pessoas possam ver.'],
    ja: ['共有', '会議ごとに閲覧できる人を選べます。より多くの人が見られるようにする前に確認があります。'],
    de: ['Teilen', 'Wählen Sie, wer jede Besprechung sehen darf; Sie werden gefragt, bevor mehr Personen sie sehen können.'],
    ko: ['공유', '회의마다 볼 수 있는 사람을 고르며, 더 많은 사람이 보게 되기 전에 확인합니다.'],
    hi: ['साझा करना', 'चुनें कि हर मीटिंग कौन देख सकता है; ज़्यादा लोगों को दिखाने से पहले आपसे पूछा जाता है।'],
  }),
  release('1.8.6', '2026-11-24', {
    en: ['Online account', 'Sign in through your browser to use the online features.'],
    'zh-TW': ['線上帳號', '透過瀏覽器登入，即可使用線上功能。'],
    'zh-CN': ['在线账号', '通过浏览器登录，即可使用在线功能。'],
    fr: ['Compte en ligne', 'Connectez-vous depuis votre navigateur pour utiliser les fonctions en ligne.'],
    es: ['Cuenta en línea', 'Inicia sesión desde tu navegador para usar las funciones en línea.'],
    'pt-BR': ['Conta on-line', 'Entre pelo navegador para usar os recursos on-line.'],
    ja: ['オンラインアカウント', 'ブラウザーでサインインして、オンライン機能を使えます。'],
    de: ['Online-Konto', 'Melden Sie sich über Ihren Browser an, um die Online-Funktionen zu nutzen.'],
    ko: ['온라인 계정', '브라우저로 로그인해 온라인 기능을 사용합니다.'],
    hi: ['ऑनलाइन खाता', 'ऑनलाइन सुविधाएँ इस्तेमाल करने के लिए अपने ब्राउज़र से साइन इन करें।'],
  }),
  release('1.8.5', '2026-11-24', {
    en: ['Calendar', 'Subscribe to your calendars, get a reminder when a meeting starts and file it by its event.'],
    'zh-TW': ['行事曆', '訂閱行事曆，會議開始時提醒你，並依活動歸檔。'],
    'zh-CN': ['日历', '订阅日历，会议开始时提醒你，并按日程归档。'],
    fr: ['Agenda', 'Abonnez-vous à vos agendas, soyez prévenu au début d’une réunion et classez-la selon son événement.'],
    es: ['Calendario', 'Suscríbete a tus calendarios, recibe un aviso cuando empieza una reunión y archívala por su evento.'],
    'pt-BR': ['Agenda', 'Assine suas agendas, receba um aviso quando uma reunião começar e arquive-a pelo evento.'],
    ja: ['カレンダー', 'カレンダーを購読し、会議の開始時に通知を受け、予定ごとに整理できます。'],
    de: ['Kalender', 'Abonnieren Sie Ihre Kalender, werden Sie beim Beginn einer Besprechung erinnert und legen Sie sie nach ihrem Termin ab.'],
    ko: ['캘린더', '캘린더를 구독하고, 회의가 시작되면 알림을 받고, 일정에 따라 정리합니다.'],
    hi: ['कैलेंडर', 'अपने कैलेंडर की सदस्यता लें, मीटिंग शुरू होने पर याद दिलाया जाए और उसे उसके इवेंट के अनुसार रखें।'],
  }),
  release('1.8.4', '2026-11-24', {
    en: ['Meeting detection', 'When a meeting app starts using the microphone, {app} offers to record.'],
    'zh-TW': ['會議偵測', '會議軟體開始使用麥克風時，{app} 會提議開始錄音。'],
    'zh-CN': ['会议检测', '会议软件开始使用麦克风时，{app} 会提议开始录音。'],
    fr: ['Détection des réunions', 'Quand une application de réunion prend le micro, {app} propose d’enregistrer.'],
    es: ['Detección de reuniones', 'Cuando una aplicación de reuniones empieza a usar el micrófono, {app} ofrece grabar.'],
    'pt-BR': ['Detecção de reuniões', 'Quando um aplicativo de reunião começa a usar o microfone, o {app} oferece gravar.'],
    ja: ['会議の検出', '会議アプリがマイクを使い始めると、{app} が録音を提案します。'],
    de: ['Besprechungserkennung', 'Wenn eine Besprechungs-App das Mikrofon nutzt, bietet {app} die Aufnahme an.'],
    ko: ['회의 감지', '회의 앱이 마이크를 쓰기 시작하면 {app}이(가) 녹음을 제안합니다.'],
    hi: ['मीटिंग की पहचान', 'जब कोई मीटिंग ऐप माइक्रोफ़ोन इस्तेमाल करने लगता है, तो {app} रिकॉर्ड करने की पेशकश करता है।'],
  }),
  release('1.8.3', '2026-11-24', {
    en: ['Speed-up pack', 'Transcription and the built-in model use an NVIDIA graphics card once its pack is installed.'],
    'zh-TW': ['加速包', '安裝加速包後，轉錄與內建模型會使用 NVIDIA 顯示卡。'],
    'zh-CN': ['加速包', '安装加速包后，转录和内置模型会使用 NVIDIA 显卡。'],
    fr: ['Pack d’accélération', 'La transcription et le modèle intégré utilisent une carte graphique NVIDIA une fois son pack installé.'],
    es: ['Paquete de aceleración', 'La transcripción y el modelo integrado usan una tarjeta gráfica NVIDIA una vez instalado su paquete.'],
    'pt-BR': ['Pacote de aceleração', 'A transcrição e o modelo integrado usam uma placa de vídeo NVIDIA depois que o pacote é instalado.'],
    ja: ['高速化パック', 'パックをインストールすると、文字起こしと内蔵モデルが NVIDIA のグラフィックカードを使います。'],
    de: ['Beschleunigungspaket', 'Transkription und eingebautes Modell nutzen eine NVIDIA-Grafikkarte, sobald ihr Paket installiert ist.'],
    ko: ['가속 팩', '팩을 설치하면 받아쓰기와 내장 모델이 NVIDIA 그래픽 카드를 사용합니다.'],
    hi: ['गति पैक', 'पैक इंस्टॉल होने पर ट्रांसक्रिप्शन और अंतर्निहित मॉडल NVIDIA ग्राफ़िक्स कार्ड का उपयोग करते हैं।'],
  }),
  release('1.8.2', '2026-11-24', {
    en: ['Ask your meetings', 'Ask a question and get an answer with the passages it came from.', 'AI tools can read your meetings through the MCP server.'],
    'zh-TW': ['向會議提問', '提出問題，答案附上出處段落。', 'AI 工具可透過 MCP 伺服器讀取你的會議。'],
    'zh-CN': ['向会议提问', '提出问题，答案附带出处段落。', 'AI 工具可以通过 MCP 服务器读取你的会议。'],
    fr: ['Interrogez vos réunions', 'Posez une question et obtenez une réponse avec les passages d’où elle vient.', 'Les outils d’IA lisent vos réunions par le serveur MCP.'],
    es: ['Pregunta a tus reuniones', 'Haz una pregunta y recibe una respuesta con los fragmentos de los que viene.', 'Las herramientas de IA pueden leer tus reuniones a través del servidor MCP.'],
    'pt-BR': ['Pergunte às suas reuniões', 'Faça uma pergunta e receba uma resposta com os trechos de onde ela veio.', 'Ferramentas de IA podem ler suas reuniões pelo servidor MCP.'],
    ja: ['会議に質問', '質問すると、根拠となった箇所とともに答えが返ります。', 'AI ツールが MCP サーバー経由で会議を読み取れます。'],
    de: ['Fragen Sie Ihre Besprechungen', 'Stellen Sie eine Frage und erhalten Sie eine Antwort mit den Stellen, aus denen sie stammt.', 'KI-Werkzeuge können Ihre Besprechungen über den MCP-Server lesen.'],
    ko: ['회의에 질문하기', '질문하면 근거가 된 부분과 함께 답을 받습니다.', 'AI 도구가 MCP 서버를 통해 회의를 읽을 수 있습니다.'],
    hi: ['अपनी मीटिंग से पूछें', 'सवाल पूछें और वे अंश भी पाएँ जिनसे जवाब आया।', 'AI टूल MCP सर्वर के ज़रिए आपकी मीटिंग पढ़ सकते हैं।'],
  }),
  release('1.8.1', '2026-11-23', {
    en: ['To-dos and bookmarks', 'To-dos from summaries gather on one page; bookmarks and clips mark what mattered.'],
    'zh-TW': ['待辦與書籤', '摘要裡的待辦集中在一頁；書籤與片段標出重點。'],
    'zh-CN': ['待办与书签', '摘要里的待办集中在一页；书签和片段标出重点。'],
    fr: ['Tâches et signets', 'Les tâches des résumés se retrouvent sur une page ; signets et extraits marquent l’essentiel.'],
    es: ['Tareas y marcadores', 'Las tareas de los resúmenes se reúnen en una página; marcadores y clips señalan lo importante.'],
    'pt-BR': ['Tarefas e marcadores', 'As tarefas dos resumos ficam juntas em uma página; marcadores e trechos destacam o que importa.'],
    ja: ['ToDo とブックマーク', '要約の ToDo が 1 ページに集まり、ブックマークとクリップで大事な所を示します。'],
    de: ['Aufgaben und Lesezeichen', 'Aufgaben aus Zusammenfassungen sammeln sich auf einer Seite; Lesezeichen und Ausschnitte markieren das Wichtige.'],
    ko: ['할 일과 북마크', '요약의 할 일이 한 페이지에 모이고, 북마크와 클립이 중요한 부분을 표시합니다.'],
    hi: ['काम और बुकमार्क', 'सारांशों के काम एक पेज पर इकट्ठा होते हैं; बुकमार्क और क्लिप ज़रूरी हिस्से दिखाते हैं।'],
  }),
  release('1.8.0', '2026-11-23', {
    en: ['Recipes', 'Run a ready-made recipe, or your own, over a meeting or a project.'],
    'zh-TW': ['Recipe', '對會議或專案套用現成的 Recipe，或你自己的 Recipe。'],
    'zh-CN': ['Recipe', '对会议或项目运行现成的 Recipe，或你自己的 Recipe。'],
    fr: ['Recettes', 'Appliquez une recette toute faite, ou la vôtre, à une réunion ou un projet.'],
    es: ['Recetas', 'Aplica una receta lista, o la tuya, a una reunión o a un proyecto.'],
    'pt-BR': ['Receitas', 'Use uma receita pronta, ou a sua, em uma reunião ou em um projeto.'],
    ja: ['レシピ', '用意されたレシピや自分のレシピを、会議やプロジェクトに使えます。'],
    de: ['Rezepte', 'Wenden Sie ein fertiges Rezept oder Ihr eigenes auf eine Besprechung oder ein Projekt an.'],
    ko: ['레시피', '준비된 레시피나 직접 만든 레시피를 회의나 프로젝트에 적용합니다.'],
    hi: ['रेसिपी', 'किसी मीटिंग या प्रोजेक्ट पर तैयार रेसिपी या अपनी रेसिपी चलाएँ।'],
  }),
  release('1.7.4', '2026-11-23', {
    en: ['Voiceprints', 'Voices you have named are recognised in the next meetings.'],
    'zh-TW': ['聲紋', '你命名過的聲音，會在之後的會議中被認出來。'],
    'zh-CN': ['声纹', '你命名过的声音，会在之后的会议中被认出来。'],
    fr: ['Empreintes vocales', 'Les voix que vous avez nommées sont reconnues dans les réunions suivantes.'],
    es: ['Huellas de voz', 'Las voces que has nombrado se reconocen en las reuniones siguientes.'],
    'pt-BR': ['Impressões de voz', 'As vozes que você nomeou são reconhecidas nas próximas reuniões.'],
    ja: ['声紋', '名前を付けた声は、次の会議から聞き分けられます。'],
    de: ['Stimmprofile', 'Stimmen, die Sie benannt haben, werden in den nächsten Besprechungen erkannt.'],
    ko: ['성문', '이름을 붙인 목소리는 다음 회의부터 알아봅니다.'],
    hi: ['आवाज़ की पहचान', 'जिन आवाज़ों को आपने नाम दिया है, वे अगली मीटिंग में पहचानी जाती हैं।'],
  }),
  release('1.7.3', '2026-11-23', {
    en: ['People', 'See everyone who spoke in your meetings, rename and merge them.'],
    'zh-TW': ['人物', '查看在會議中發言過的每個人，可改名與合併。'],
    'zh-CN': ['人物', '查看在会议中发言过的每个人，可以改名与合并。'],
    fr: ['Personnes', 'Voyez toutes les personnes qui ont parlé dans vos réunions, renommez-les et fusionnez-les.'],
    es: ['Personas', 'Mira a todas las personas que hablaron en tus reuniones, cámbiales el nombre y combínalas.'],
    'pt-BR': ['Pessoas', 'Veja todas as pessoas que falaram nas suas reuniões, renomeie e mescle.'],
    ja: ['人物', '会議で話したすべての人を確認し、名前の変更や統合ができます。'],
    de: ['Personen', 'Sehen Sie alle, die in Ihren Besprechungen gesprochen haben, benennen Sie sie um und führen Sie sie zusammen.'],
    ko: ['사람', '회의에서 말한 모든 사람을 보고, 이름을 바꾸거나 합칩니다.'],
    hi: ['लोग', 'अपनी मीटिंग में बोलने वाले सभी लोगों को देखें, उनका नाम बदलें और उन्हें मिलाएँ।'],
  }),
  release('1.7.2', '2026-11-23', {
    en: ['Glossary', 'Names and terms of a project are corrected in its transcripts before the summary.'],
    'zh-TW': ['詞彙表', '專案的人名與術語，會在摘要前於逐字稿中校正。'],
    'zh-CN': ['词汇表', '项目的人名和术语，会在摘要前在逐字稿中校正。'],
    fr: ['Glossaire', 'Les noms et termes d’un projet sont corrigés dans ses transcriptions avant le résumé.'],
    es: ['Glosario', 'Los nombres y términos de un proyecto se corrigen en sus transcripciones antes del resumen.'],
    'pt-BR': ['Glossário', 'Os nomes e termos de um projeto são corrigidos nas transcrições antes do resumo.'],
    ja: ['用語集', 'プロジェクトの人名や用語が、要約の前に文字起こしの中で修正されます。'],
    de: ['Glossar', 'Namen und Begriffe eines Projekts werden vor der Zusammenfassung in seinen Transkripten korrigiert.'],
    ko: ['용어집', '프로젝트의 이름과 용어가 요약 전에 대본에서 바로잡힙니다.'],
    hi: ['शब्दावली', 'प्रोजेक्ट के नाम और शब्द सारांश से पहले उसकी ट्रांसक्रिप्ट में सुधारे जाते हैं।'],
  }),
  release('1.7.1', '2026-11-23', {
    en: ['Live translation', 'Captions translate what is said while you record.'],
    'zh-TW': ['即時翻譯', '錄音時，字幕即時翻譯說出的內容。'],
    'zh-CN': ['实时翻译', '录音时，字幕实时翻译说出的内容。'],
    fr: ['Traduction en direct', 'Des sous-titres traduisent ce qui se dit pendant l’enregistrement.'],
    es: ['Traducción en directo', 'Los subtítulos traducen lo que se dice mientras grabas.'],
    'pt-BR': ['Tradução ao vivo', 'As legendas traduzem o que é dito enquanto você grava.'],
    ja: ['リアルタイム翻訳', '録音中、話された内容を字幕が翻訳します。'],
    de: ['Live-Übersetzung', 'Untertitel übersetzen, was gesagt wird, während Sie aufnehmen.'],
    ko: ['실시간 번역', '녹음하는 동안 자막이 말한 내용을 번역합니다.'],
    hi: ['लाइव अनुवाद', 'रिकॉर्ड करते समय कैप्शन बोली गई बातों का अनुवाद करते हैं।'],
  }),
  release('1.7.0', '2026-11-23', {
    en: ['Automatic filing', 'Meetings are filed into their projects by themselves, and you can undo it.'],
    'zh-TW': ['自動歸檔', '會議會自動歸入所屬專案，也可以復原。'],
    'zh-CN': ['自动归档', '会议会自动归入所属项目，也可以撤销。'],
    fr: ['Classement automatique', 'Les réunions rejoignent leur projet d’elles-mêmes, et vous pouvez annuler.'],
    es: ['Archivado automático', 'Las reuniones se archivan solas en sus proyectos, y puedes deshacerlo.'],
    'pt-BR': ['Arquivamento automático', 'As reuniões vão sozinhas para seus projetos, e você pode desfazer.'],
    ja: ['自動整理', '会議が自動でプロジェクトに振り分けられ、元に戻すこともできます。'],
    de: ['Automatisches Ablegen', 'Besprechungen werden von selbst in ihre Projekte abgelegt, und Sie können es rückgängig machen.'],
    ko: ['자동 정리', '회의가 저절로 프로젝트에 정리되며, 되돌릴 수도 있습니다.'],
    hi: ['अपने आप फ़ाइल करना', 'मीटिंग अपने आप अपने प्रोजेक्ट में चली जाती हैं, और आप इसे पूर्ववत कर सकते हैं।'],
  }),
  release('1.6.2', '2026-11-23', {
    en: ['Recovery', 'A recording cut short by a crash comes back with its audio and lines.'],
    'zh-TW': ['救回錄音', '因當機中斷的錄音，會連同音訊與逐字稿一起救回。'],
    'zh-CN': ['找回录音', '因崩溃中断的录音，会连同音频和逐字稿一起找回。'],
    fr: ['Récupération', 'Un enregistrement interrompu par un plantage revient avec son audio et ses lignes.'],
    es: ['Recuperación', 'Una grabación interrumpida por un fallo vuelve con su audio y sus líneas.'],
    'pt-BR': ['Recuperação', 'Uma gravação interrompida por uma falha volta com o áudio e as linhas.'],
    ja: ['復元', 'クラッシュで途切れた録音が、音声と文字起こしとともに戻ります。'],
    de: ['Wiederherstellung', 'Eine durch einen Absturz unterbrochene Aufnahme kommt mit Ton und Zeilen zurück.'],
    ko: ['복구', '오류로 끊긴 녹음이 오디오와 대본과 함께 돌아옵니다.'],
    hi: ['बहाली', 'क्रैश से बीच में रुकी रिकॉर्डिंग अपने ऑडियो और पंक्तियों के साथ लौट आती है।'],
  }),
  release('1.6.1', '2026-11-23', {
    en: ['Record only', 'Record a meeting without transcribing it, and transcribe it later.'],
    'zh-TW': ['只錄音', '錄下會議但先不轉錄，之後再轉錄。'],
    'zh-CN': ['只录音', '录下会议但先不转录，之后再转录。'],
    fr: ['Enregistrer seulement', 'Enregistrez une réunion sans la transcrire, et transcrivez-la plus tard.'],
    es: ['Solo grabar', 'Graba una reunión sin transcribirla, y transcríbela después.'],
    'pt-BR': ['Só gravar', 'Grave uma reunião sem transcrever e transcreva depois.'],
    ja: ['録音のみ', '文字起こしせずに会議を録音し、あとで文字起こしできます。'],
    de: ['Nur aufnehmen', 'Nehmen Sie eine Besprechung ohne Transkription auf und transkribieren Sie sie später.'],
    ko: ['녹음만', '받아쓰기 없이 회의를 녹음하고 나중에 받아씁니다.'],
    hi: ['सिर्फ़ रिकॉर्ड', 'मीटिंग को बिना ट्रांसक्राइब किए रिकॉर्ड करें, और बाद में ट्रांसक्राइब करें।'],
  }),
  release('1.4.2', '2026-11-23', {
    en: ['Floating recording bar', 'A small bar keeps the time and the controls in sight while you record.'],
    'zh-TW': ['浮動錄音列', '錄音時，一條小工具列讓時間與控制按鈕一直看得到。'],
    'zh-CN': ['悬浮录音条', '录音时，一条小工具栏让时间和控制按钮一直可见。'],
    fr: ['Barre d’enregistrement flottante', 'Une petite barre garde la durée et les commandes en vue pendant l’enregistrement.'],
    es: ['Barra de grabación flotante', 'Una barra pequeña mantiene a la vista el tiempo y los controles mientras grabas.'],
    'pt-BR': ['Barra de gravação flutuante', 'Uma barra pequena mantém o tempo e os controles à vista enquanto você grava.'],
    ja: ['フローティング録音バー', '録音中、小さなバーが経過時間と操作ボタンを表示し続けます。'],
    de: ['Schwebende Aufnahmeleiste', 'Eine kleine Leiste hält Zeit und Bedienelemente im Blick, während Sie aufnehmen.'],
    ko: ['떠 있는 녹음 막대', '녹음하는 동안 작은 막대가 시간과 조작 버튼을 계속 보여 줍니다.'],
    hi: ['तैरती रिकॉर्डिंग पट्टी', 'रिकॉर्ड करते समय एक छोटी पट्टी समय और नियंत्रण सामने रखती है।'],
  }),
  release('1.4.0', '2026-11-23', {
    en: ['Summary languages', 'Write a summary in another language, or beside its translation.'],
    'zh-TW': ['摘要語言', '用另一種語言寫摘要，或與翻譯並列。'],
    'zh-CN': ['摘要语言', '用另一种语言写摘要，或与翻译并列。'],
    fr: ['Langues des résumés', 'Rédigez un résumé dans une autre langue, ou à côté de sa traduction.'],
    es: ['Idiomas de los resúmenes', 'Escribe un resumen en otro idioma, o junto a su traducción.'],
    'pt-BR': ['Idiomas dos resumos', 'Escreva um resumo em outro idioma, ou ao lado da tradução.'],
    ja: ['要約の言語', '要約を別の言語で書いたり、翻訳と並べたりできます。'],
    de: ['Sprachen der Zusammenfassung', 'Schreiben Sie eine Zusammenfassung in einer anderen Sprache oder neben ihrer Übersetzung.'],
    ko: ['요약 언어', '요약을 다른 언어로 쓰거나 번역과 나란히 둡니다.'],
    hi: ['सारांश की भाषाएँ', 'सारांश दूसरी भाषा में लिखें, या उसके अनुवाद के साथ रखें।'],
  }),
  release('1.3.1', '2026-11-23', {
    en: ['Transcript editing', 'Edit a transcript line, revert it, or restore a deleted one.'],
    'zh-TW': ['編輯逐字稿', '編輯逐字稿的句子、還原修改，或救回刪掉的句子。'],
    'zh-CN': ['编辑逐字稿', '编辑逐字稿中的句子、还原修改，或找回删掉的句子。'],
    fr: ['Modification des transcriptions', 'Modifiez une ligne, revenez en arrière ou restaurez une ligne supprimée.'],
    es: ['Edición de transcripciones', 'Edita una línea de la transcripción, deshaz el cambio o recupera una línea borrada.'],
    'pt-BR': ['Edição de transcrições', 'Edite uma linha da transcrição, desfaça a mudança ou recupere uma linha apagada.'],
    ja: ['文字起こしの編集', '文字起こしの行を編集したり、元に戻したり、削除した行を復元したりできます。'],
    de: ['Transkripte bearbeiten', 'Bearbeiten Sie eine Transkriptzeile, machen Sie es rückgängig oder stellen Sie eine gelöschte wieder her.'],
    ko: ['대본 편집', '대본의 줄을 고치거나, 되돌리거나, 지운 줄을 복원합니다.'],
    hi: ['ट्रांसक्रिप्ट संपादन', 'ट्रांसक्रिप्ट की पंक्ति बदलें, बदलाव वापस लें या हटाई गई पंक्ति लौटाएँ।'],
  }),
  release('1.3.0', '2026-11-23', {
    en: ['Projects', 'Group meetings into projects, each with a summary that grows with every meeting.'],
    'zh-TW': ['專案', '把會議分成專案，每個專案的摘要隨每場會議更新。'],
    'zh-CN': ['项目', '把会议分成项目，每个项目的摘要随每场会议更新。'],
    fr: ['Projets', 'Regroupez les réunions en projets, chacun avec un résumé qui s’enrichit à chaque réunion.'],
    es: ['Proyectos', 'Agrupa las reuniones en proyectos, cada uno con un resumen que crece con cada reunión.'],
    'pt-BR': ['Projetos', 'Agrupe reuniões em projetos, cada um com um resumo que cresce a cada reunião.'],
    ja: ['プロジェクト', '会議をプロジェクトにまとめ、各プロジェクトの要約は会議のたびに更新されます。'],
    de: ['Projekte', 'Fassen Sie Besprechungen zu Projekten zusammen, jedes mit einer Zusammenfassung, die mit jeder Besprechung wächst.'],
    ko: ['프로젝트', '회의를 프로젝트로 묶고, 각 프로젝트의 요약은 회의마다 늘어납니다.'],
    hi: ['प्रोजेक्ट', 'मीटिंग को प्रोजेक्ट में रखें, हर प्रोजेक्ट का सारांश हर मीटिंग के साथ बढ़ता है।'],
  }),
  release('1.2.0', '2026-11-23', {
    en: ['Speakers', 'Who spoke when, and how long each person talked.'],
    'zh-TW': ['說話者', '誰在什麼時候說話，每個人說了多久。'],
    'zh-CN': ['说话者', '谁在什么时候说话，每个人说了多久。'],
    fr: ['Locuteurs', 'Qui a parlé quand, et combien de temps chacun a parlé.'],
    es: ['Hablantes', 'Quién habló cuándo, y cuánto tiempo habló cada persona.'],
    'pt-BR': ['Falantes', 'Quem falou quando, e por quanto tempo cada pessoa falou.'],
    ja: ['話者', '誰がいつ話し、それぞれがどのくらい話したか。'],
    de: ['Sprecher', 'Wer wann gesprochen hat und wie lange jede Person gesprochen hat.'],
    ko: ['화자', '누가 언제 말했는지, 각자 얼마나 오래 말했는지.'],
    hi: ['वक्ता', 'किसने कब बोला, और हर व्यक्ति कितनी देर बोला।'],
  }),
  release('1.1.0', '2026-11-22', {
    en: ['Import and export', 'Turn audio and video files into meetings; export meetings to PDF, Word and Markdown.'],
    'zh-TW': ['匯入與匯出', '把音訊與影片檔轉成會議；把會議匯出成 PDF、Word 與 Markdown。'],
    'zh-CN': ['导入与导出', '把音频和视频文件转成会议；把会议导出为 PDF、Word 和 Markdown。'],
    fr: ['Importer et exporter', 'Transformez des fichiers audio et vidéo en réunions ; exportez-les en PDF, Word et Markdown.'],
    es: ['Importar y exportar', 'Convierte archivos de audio y vídeo en reuniones; exporta reuniones a PDF, Word y Markdown.'],
    'pt-BR': ['Importar e exportar', 'Transforme arquivos de áudio e vídeo em reuniões; exporte reuniões para PDF, Word e Markdown.'],
    ja: ['インポートとエクスポート', '音声や動画のファイルを会議にし、会議を PDF、Word、Markdown に書き出せます。'],
    de: ['Importieren und exportieren', 'Machen Sie aus Audio- und Videodateien Besprechungen; exportieren Sie Besprechungen als PDF, Word und Markdown.'],
    ko: ['가져오기와 내보내기', '오디오와 동영상 파일을 회의로 만들고, 회의를 PDF, Word, Markdown으로 내보냅니다.'],
    hi: ['आयात और निर्यात', 'ऑडियो और वीडियो फ़ाइलों को मीटिंग में बदलें; मीटिंग को PDF, Word और Markdown में निर्यात करें।'],
  }),
  release('1.0.0', '2026-11-22', {
    en: ['The first {app}', 'Record meetings with a live transcript and summarise them, all on this computer.'],
    'zh-TW': ['第一版 {app}', '錄下會議、即時逐字稿並產生摘要，全部在這台電腦上完成。'],
    'zh-CN': ['第一版 {app}', '录下会议、实时转录并生成摘要，全部在这台电脑上完成。'],
    fr: ['Le premier {app}', 'Enregistrez vos réunions avec une transcription en direct et résumez-les, le tout sur cet ordinateur.'],
    es: ['El primer {app}', 'Graba reuniones con transcripción en directo y resúmelas, todo en este equipo.'],
    'pt-BR': ['O primeiro {app}', 'Grave reuniões com transcrição ao vivo e resuma-as, tudo neste computador.'],
    ja: ['最初の {app}', '会議をリアルタイムの文字起こし付きで録音し、要約まで、すべてこのコンピューターで行えます。'],
    de: ['Das erste {app}', 'Nehmen Sie Besprechungen mit Live-Transkript auf und fassen Sie sie zusammen, alles auf diesem Computer.'],
    ko: ['첫 {app}', '실시간 대본과 함께 회의를 녹음하고 요약합니다. 모두 이 컴퓨터에서.'],
    hi: ['पहला {app}', 'लाइव ट्रांसक्रिप्ट के साथ मीटिंग रिकॉर्ड करें और उनका सारांश बनाएँ, सब कुछ इसी कंप्यूटर पर।'],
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

const notesLanguage = (lang: string): NotesLanguage => (isUiLanguage(lang) ? lang : 'en');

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
