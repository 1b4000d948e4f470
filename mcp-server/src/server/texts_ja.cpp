// The answer texts in Japanese: one text a key, in the main table's key order.
#include "server/answer_translations.hpp"

namespace tovrinax::mcp {
namespace {

// Supplies the Japanese wording for the same kinds of tool texts, notes and errors, stored as key
// and text rows and exposed through japanese_answer_texts. Adjacent string literals are joined
// with nothing between them, so a sentence may be split in mid-phrase without a space, while a
// break beside a Latin word or digit needs the space written inside one of the pieces, as before
// "1 回開くと" in search.noIndex. Placeholders sit where Japanese word order wants them: in
// meeting.transcriptCut a total of 300, from 1 and to 120 read "300 行中 1–120 行目". Corner brackets
// serve as quotation marks and need no escaping.
constexpr AnswerTranslation ja_texts[] = {
    {"server.title", "Mirola"},
    {"tool.listMeetings.title", "会議の一覧"},
    {"tool.getMeeting.title", "会議の内容を取得"},
    {"tool.searchMeetings.title", "会議を検索"},
    {"tool.listProjects.title", "プロジェクトの一覧"},
    {"tool.projectSummary.title", "プロジェクト要約"},
    {"tool.openItems.title", "未完了の項目"},
    {"tool.listMeetings.description",
     "Mirola の会議を新しい順に一覧にします。日付、プロジェクト、要約の有無、録音の長さ付き。期間やプロジェクトで絞り込み、"
     "ページ分けもできます（総数も返します）。"},
    {"tool.getMeeting.description",
     "会議を 1 件取得します：タイトル、日付、プロジェクト、話者、AI 要約（Markdown）、ユーザーのメモ。include_transcript "
     "を指定すると時刻付きの文字起こしも返します。長い文字起こしはページ分けされ（transcript_offset／返される "
     "nextOffset を使用）、秒単位の時間範囲で絞り込むこともできます。"},
    {"tool.searchMeetings.description",
     "すべての会議の文字起こし、要約、メモを全文検索します（アプリの「質問」ページと同じ索引）。順位付きの抜粋を、会議の "
     "id、タイトル、日付、種類、録音の時刻（秒と hh:mm:ss）付きで返すので、引用したり get_meeting で続きを取得したりできます。"},
    {"tool.listProjects.description",
     "プロジェクト（関連する会議のまとまり）を一覧にします。会議数、フォローが必要な項目数、最新の会議の日付付き。"},
    {"tool.projectSummary.description",
     "現在のプロジェクト要約：プロジェクトの各会議の決定、ToDo、課題、情報。それぞれに状態（未解決／解決済み、ユーザー自身の"
     "印を含む）、出どころの会議、出典へのリンク（会議 id、要約のセクション、録音の時刻）が付きます。最新の進捗更新（追加／"
     "フォロー／解決／変更）も付きます。版の履歴と各会議の進捗更新も選んで含められます。"},
    {"tool.openItems.description",
     "すべてのプロジェクト（または 1 つのプロジェクト）のフォローが必要な（\U0001F501）ToDo と課題を古い順に返します。"
     "それぞれが始まった会議と最後に触れられた会議付き。"},
    {"property.dateFrom", "最も早い会議の日付（その日を含む）：YYYY-MM-DD または RFC 3339。"},
    {"property.dateTo", "最も遅い会議の日付：YYYY-MM-DD はその日を含み、RFC 3339 の時刻は含みません。"},
    {"property.listProject", "このプロジェクトの会議だけ（id は list_projects から）"},
    {"property.titleContains", "タイトルにこの文字列を含む"},
    {"property.unassigned", "「未分類」（どのプロジェクトにも属さない）の会議だけ"},
    {"property.transcriptFrom", "文字起こしの開始（録音の秒数）"},
    {"property.transcriptOffset", "何行目から始めるか（ページ分け用）"},
    {"property.transcriptTo", "文字起こしの終了（録音の秒数）"},
    {"property.inferDates",
     "日付がないとき、クエリの「先週」「昨日」などの言葉で範囲を絞ります（見つからなければ自動で広げます）"},
    {"property.kinds", "文字起こし／要約／メモだけを検索"},
    {"property.meetingIds", "これらの会議だけを検索"},
    {"property.searchProject", "このプロジェクトの会議だけを検索"},
    {"property.query",
     "探す内容：キーワードまたは質問（中国語または英語）。中国語は 2 文字ずつの組で照合します。"},
    {"property.includeHistory", "すべての版を一覧にする（会議ごとに 1 版）"},
    {"property.includeProgress", "各会議の進捗更新を一覧にする"},
    {"property.includeResolved", "解決済みの ToDo と課題も一覧にする"},
    {"projects.unsupported", "この Mirola のバージョンにはまだプロジェクト機能がありません"},
    {"projects.notFound", "プロジェクトが見つかりません：{id}（先に list_projects で id を取得してください）"},
    {"meeting.notFound", "会議が見つかりません：{id}（先に list_meetings または search_meetings で id を取得してください）"},
    {"meeting.transcriptCut",
     "文字起こしが {budget} 文字を超えるため、{total} 行中 {from}\u2013{to} 行目だけを返しました。続きは "
     "transcript_offset={next}（同じ時間範囲）を使ってください。"},
    {"speaker.me", "自分"},
    {"speaker.others", "相手"},
    {"speaker.unnamed", "話者"},
    {"speaker.numbered", "話者 {n}"},
    {"kind.decision", "決定"},
    {"kind.todo", "ToDo"},
    {"kind.issue", "課題"},
    {"kind.info", "情報"},
    {"search.listFailed", "会議の一覧を読み込めませんでした：{error}"},
    {"search.failed", "検索に失敗しました：{error}"},
    {"search.noIndex",
     "データベースにまだ検索索引がありません（古いアプリのデータ）。最近の会議を 1 件ずつ直接照合しました。新しい Mirola を"
     " 1 回開くと索引が作られます。"},
    {"search.stale",
     "一部の会議の最新の変更がまだアプリの索引に入っていないため、それらの会議は直接照合しました（順位が少し異なることがあり"
     "ます）。アプリを少し開くと索引が更新されます。"},
    {"search.noHits",
     "関連する内容は見つかりませんでした。別の言い方や短いキーワードを試すか、list_meetings で日付から探してください。"},
    {"search.noQuery", "query を指定してください"},
    {"search.projectEmpty", "このプロジェクトに該当する会議はありません"},
    {"search.rangeRelaxed", "「{range}」の範囲には結果がないため、すべての日付を検索しました。"},
    {"summary.none", "このプロジェクトにはまだ要約がありません（要約のある会議が 1 件以上必要です）。"},
    {"summary.pending",
     "要約がまだプロジェクト要約に反映されていない会議が {n} 件あります（アプリでプロジェクトのページを開くと更新されます）："
     "{titles}"},
    {"summary.updatesCut", "最新の {n} 件だけ（全 {total} 件）"},
    {"openItems.cut", "全 {total} 項目のうち、古い {limit} 項目だけを一覧にしました。project_id で 1 つのプロジェクトだけを見られます。"},
    {"arguments.invalid", "引数が正しくありません：{error}"},
    {"dates.unreadable", "読めない日付：{text}（YYYY-MM-DD で指定してください）"},
    {"dispatch.unknownTool", "このツールはありません：{name}"},
    {"answer.truncated", "…［応答が {n} 文字を超えたため切り詰めました。範囲を絞るかページ分けを使ってください。］"},
    {"db.notFound",
     "Mirola のデータベースが見つかりません：{path}（先に Mirola を開いて会議を 1 件以上記録するか、--db でパスを"
     "指定してください）"},
    {"db.openFailed", "データベースを開けませんでした（読み取り専用）：{error}"},
    {"db.readFailed", "データベースを読み込めませんでした：{error}"},
    {"db.unfinishedWrite",
     "Mirola がデータベースの変更の途中で停止しました。読み込む前にこの変更を元に戻す必要がありますが、読み取り専用のこのサーバーにはできません。Mirola を一度開いてから、もう一度お試しください。"},
    {"tool.failed", "ツールを完了できませんでした：{error}。もう一度お試しください。"},
    {"db.busy",
     "Mirola のデータベースが Mirola または別のプログラムに {seconds} 秒間ロックされていたため、読み込めませんでした。少し待ってからもう一度お試しください。"},
    {"project.compareFailed", "「{title}」とプロジェクトの比較に失敗しました：{error}"},
    {"project.reply.badJson", "モデルの JSON を読み取れませんでした：{error}"},
    {"project.reply.blankItem", "空の新規項目をスキップしました"},
    {"project.reply.formOnly", "モデルは会議の内容ではなく、回答形式の例をそのまま書き返しました。設定でより大きいモデルを選んでください"},
    {"project.reply.noId", "ID のない更新をスキップしました"},
    {"project.reply.noJson", "モデルが JSON で回答しませんでした"},
    {"project.reply.notObject", "モデルの回答が JSON オブジェクトではありません"},
    {"project.reply.repaired", "モデルの JSON の形式が正しくなかったため、修復しました"},
    {"project.reply.unknownAction", "操作が不明確な更新をスキップしました（{id}）"},
    {"project.reply.unknownId", "不明な項目 ID「{id}」の更新をスキップしました"},
    {"db.notMirola", "{path} は Mirola のデータベースではありません"},
};

}  // namespace

// Gives other source files read access to ja_texts, which has internal linkage and can't be named
// outside this source file. The array converts to a span implicitly, carrying its address and row
// count, so the call does no allocation, lookup or filling of placeholders: texts leave here with
// {error}, {id} and the rest still in braces. Because the array has static storage, the view never
// dangles, and repeated calls refer to the same rows. Row order is kept as written, so a caller
// that goes by position sees the main table's order only while the table above keeps to it.
std::span<const AnswerTranslation> japanese_answer_texts() { return ja_texts; }

}  // namespace tovrinax::mcp
