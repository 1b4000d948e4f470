/*
 * Turns text keys into the sentences the server answers with. The Chinese and English wordings sit
 * in one table here, the other languages come from translation lists kept elsewhere, and a text
 * missing in a language falls back to English and then to the key itself. The language is
 * process-wide state: serve_stdio reads the saved choice with stored_answer_language and sets it
 * before it handles a message, and the lookups that take no language use whatever was set last.
 * Messages stored as JSON go the same way: each part names a key and its values, and is worded
 * only when it is read, in the language of that moment.
 */
#include "server/texts.hpp"

#include "records/failure_kind.hpp"
#include "records/whole_file.hpp"
#include "server/answer_translations.hpp"
#include "text/replace_all.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <span>
#include <utility>

namespace tovrinax::mcp {
namespace {

// One row of the table below, filled by position: key, Traditional Chinese, English, Simplified
// Chinese. All the fields have the same type, so two columns swapped in a row still compile and
// show only as a wrong language. The wordings of a row share the same {name} placeholders, because
// callers pass one set of values whatever the language.
struct AnswerEntry {
  // Compared byte for byte, case included. With a duplicate key the earlier row wins, as
  // find_entry stops at the first match.
  std::string_view key;
  std::string_view zh_tw;
  // Must not be empty: it is the fallback for the other languages, and answer_stored_message takes
  // an empty English text to mean that the key is unknown.
  std::string_view en;
  // Last in the row, so a row that leaves it out still compiles with an empty view here, and
  // Simplified Chinese readers then get the English text.
  std::string_view zh_cn;
};

// The typography is part of the texts: full-width punctuation in Chinese, ASCII in English.
constexpr AnswerEntry entries[] = {
    {"server.title", "Mirola 澄岫", "Mirola", "Mirola 澄岫"},
    {"tool.listMeetings.title", "列出會議", "List meetings", "列出会议"},
    {"tool.getMeeting.title", "取得會議內容", "Get a meeting", "获取会议内容"},
    {"tool.searchMeetings.title", "搜尋會議", "Search meetings", "搜索会议"},
    {"tool.listProjects.title", "列出專案", "List projects", "列出项目"},
    {"tool.projectSummary.title", "專案總摘要", "Project summary", "项目总摘要"},
    {"tool.openItems.title", "未解決事項", "Open items", "未解决事项"},
    {"tool.listMeetings.description",
     "列出 Mirola 的會議，最新的在前，附日期、專案、有沒有摘要和錄音長度。可以依日期範圍、專案篩選，也可以分頁（會回傳總數）。",
     "List Mirola meetings, newest first, with date, project, whether a summary exists and recording length. "
     "Supports date range, project filter and paging (total is returned).",
     "列出 Mirola 的会议，最新的在前，附日期、项目、有没有摘要和录音长度。可以按日期范围、项目筛选，也可以分页（会返回总数）。"},
    {"tool.getMeeting.description",
     "取得一場會議：標題、日期、專案、說話者、AI 摘要（Markdown）和使用者的筆記。設 include_transcript 也會回傳附時間的逐字稿；"
     "很長的逐字稿會分頁（用 transcript_offset／回傳的 nextOffset），或用秒數的時間範圍縮小。",
     "Get one meeting: title, date, project, speakers, the AI summary (markdown) and the user's notes. Set "
     "include_transcript to also get the transcript as timestamped lines; long transcripts are paged (use "
     "transcript_offset / the returned nextOffset) or narrowed with a time range in seconds.",
     "获取一场会议：标题、日期、项目、说话者、AI 摘要（Markdown）和用户的笔记。设 include_transcript 也会返回带时间的逐字稿；"
     "很长的逐字稿会分页（用 transcript_offset／返回的 nextOffset），或用秒数的时间范围缩小。"},
    {"tool.searchMeetings.description",
     "在所有會議的逐字稿、摘要和筆記裡全文搜尋（和 App 的「問會議」頁用同一個索引）。回傳排好序的片段，附會議 id、標題、日期、"
     "種類和錄音時間（秒數和 hh:mm:ss），可以引用，或用 get_meeting 取得更多內容。",
     "Full-text search across all meetings' transcripts, summaries and notes (the same index as the app's Ask page). "
     "Returns ranked excerpts with meeting id, title, date, kind and the recording timestamp (seconds and "
     "hh:mm:ss) so you can cite them or fetch more with get_meeting.",
     "在所有会议的逐字稿、摘要和笔记里全文搜索（和 App 的“问会议”页用同一个索引）。返回排好序的片段，附会议 id、标题、日期、"
     "种类和录音时间（秒数和 hh:mm:ss），可以引用，或用 get_meeting 获取更多内容。"},
    {"tool.listProjects.description",
     "列出專案（相關會議的群組），附會議數、要繼續追的事項數和最近一場會議的日期。",
     "List projects (groups of related meetings) with meeting count, number of open follow-up items and the latest "
     "meeting date.",
     "列出项目（相关会议的分组），附会议数、要继续跟进的事项数和最近一场会议的日期。"},
    {"tool.projectSummary.description",
     "目前的專案總摘要：專案各場會議的決定、待辦、問題和資訊，每項附狀態（未解決／已解決，含使用者自己的標記）、出自哪場會議和來源連結"
     "（會議 id、摘要段落、錄音時間）。也附最新的進度更新（新增／要繼續追／已解決／變更）。可選擇列出版本歷史和每場會議的進度更新。",
     "The current rolling project summary: decisions, to-dos, issues and facts across the project's meetings, each "
     "with status (open / resolved, including the user's own marks), the meeting it came from and source links "
     "(meeting id, summary section, recording time). Also the latest progress update (added / follow-up / resolved "
     "/ changed). Optionally the version history and every meeting's progress update.",
     "目前的项目总摘要：项目各场会议的决定、待办、问题和信息，每项附状态（未解决／已解决，含用户自己的标记）、出自哪场会议和来源链接"
     "（会议 id、摘要段落、录音时间）。也附最新的进度更新（新增／要继续跟进／已解决／变更）。可选择列出版本历史和每场会议的进度更新。"},
    {"tool.openItems.description",
     "所有專案（或單一專案）中要繼續追（\U0001F501）的待辦和問題，最舊的在前，附每項開始和最後提到的會議。",
     "Open (\U0001F501 follow-up) to-dos and issues across all projects (or one project), oldest first, with the "
     "meeting where each started and where it was last mentioned.",
     "所有项目（或单个项目）中要继续跟进（\U0001F501）的待办和问题，最旧的在前，附每项开始和最后提到的会议。"},
    {"property.dateFrom", "最早日期（含），YYYY-MM-DD 或 RFC 3339。",
     "Earliest meeting date, inclusive: YYYY-MM-DD or RFC 3339.", "最早日期（含），YYYY-MM-DD 或 RFC 3339。"},
    {"property.dateTo", "最晚日期（含當天），YYYY-MM-DD；RFC 3339 時間則為不含。",
     "Latest meeting date: YYYY-MM-DD includes that day, an RFC 3339 time is exclusive.",
     "最晚日期（含当天），YYYY-MM-DD；RFC 3339 时间则为不含。"},
    {"property.listProject", "只列這個專案的會議（id 來自 list_projects）",
     "Only this project's meetings (the id from list_projects)", "只列这个项目的会议（id 来自 list_projects）"},
    {"property.titleContains", "標題包含這段文字", "The title contains this text", "标题包含这段文字"},
    {"property.unassigned", "只列「未分類」（不屬於任何專案）的會議", "Only unfiled meetings (in no project)",
     "只列“未分类”（不属于任何项目）的会议"},
    {"property.transcriptFrom", "逐字稿起點（錄音秒數）", "Transcript start (seconds into the recording)",
     "逐字稿起点（录音秒数）"},
    {"property.transcriptOffset", "從第幾句開始（分頁用）", "The line to start from (for paging)", "从第几句开始（分页用）"},
    {"property.transcriptTo", "逐字稿終點（錄音秒數）", "Transcript end (seconds into the recording)",
     "逐字稿终点（录音秒数）"},
    {"property.inferDates", "沒給日期時，依查詢裡的「上週」「昨天」「last week」等字縮小範圍（找不到會自動放寬）",
     "Without dates, narrow the range by words in the query such as \"last week\" or \"yesterday\" (widened again "
     "when nothing is found)",
     "没给日期时，按查询里的“上周”“昨天”“last week”等字缩小范围（找不到会自动放宽）"},
    {"property.kinds", "只搜逐字稿 / 摘要 / 筆記", "Search only transcripts / summaries / notes", "只搜逐字稿 / 摘要 / 笔记"},
    {"property.meetingIds", "只搜這些會議", "Search only these meetings", "只搜这些会议"},
    {"property.searchProject", "只搜這個專案的會議", "Search only this project's meetings", "只搜这个项目的会议"},
    {"property.query", "要找的內容（中文或英文關鍵字、問句都可以）。中文以兩字一組比對。",
     "What to find: keywords or a question, in Chinese or English. Chinese is matched by character bigrams.",
     "要找的内容（中文或英文关键字、问句都可以）。中文以两字一组比对。"},
    {"property.includeHistory", "列出每個版本（每場會議一版）", "List every version (one per meeting)",
     "列出每个版本（每场会议一版）"},
    {"property.includeProgress", "列出每場會議的進度更新", "List every meeting's progress update", "列出每场会议的进度更新"},
    {"property.includeResolved", "也列出已解決的待辦/問題", "Also list resolved to-dos and issues", "也列出已解决的待办/问题"},
    {"projects.unsupported", "這個 Mirola 版本還沒有專案功能", "This Mirola version has no projects yet",
     "这个 Mirola 版本还没有项目功能"},
    {"projects.notFound", "找不到專案：{id}（請先用 list_projects 取得 id）",
     "No project with the id {id} (get the ids with list_projects first)", "找不到项目：{id}（请先用 list_projects 获取 id）"},
    {"meeting.notFound", "找不到會議：{id}（請先用 list_meetings 或 search_meetings 取得 id）",
     "No meeting with the id {id} (get the ids with list_meetings or search_meetings first)",
     "找不到会议：{id}（请先用 list_meetings 或 search_meetings 获取 id）"},
    {"meeting.transcriptCut",
     "逐字稿超過 {budget} 字元，只回傳第 {from}\u2013{to} 句（共 {total} 句）。要繼續請用 transcript_offset={next}（相同的時間範圍）。",
     "The transcript is longer than {budget} characters: lines {from}\u2013{to} of {total} returned. To go on, use "
     "transcript_offset={next} (with the same time range).",
     "逐字稿超过 {budget} 字符，只返回第 {from}\u2013{to} 句（共 {total} 句）。要继续请用 transcript_offset={next}（相同的时间范围）。"},
    {"speaker.me", "我", "Me", "我"},
    {"speaker.others", "對方", "Others", "对方"},
    {"speaker.unnamed", "說話者", "Speaker", "说话者"},
    {"speaker.numbered", "說話者 {n}", "Speaker {n}", "说话者 {n}"},
    {"kind.decision", "決定", "Decision", "决定"},
    {"kind.todo", "待辦", "To-do", "待办"},
    {"kind.issue", "問題", "Issue", "问题"},
    {"kind.info", "資訊", "Info", "信息"},
    {"search.listFailed", "讀取會議清單失敗：{error}", "The meeting list could not be read: {error}", "读取会议列表失败：{error}"},
    {"search.failed", "搜尋失敗：{error}", "The search failed: {error}", "搜索失败：{error}"},
    {"search.noIndex",
     "資料庫還沒有搜尋索引（舊版 App 的資料），已逐場即時比對最近的會議。開啟新版 Mirola 澄岫一次即會建立索引。",
     "The database has no search index yet (data of an older app), so recent meetings were matched one by one. "
     "Opening the new Mirola once builds the index.",
     "数据库还没有搜索索引（旧版 App 的数据），已逐场即时比对最近的会议。打开新版 Mirola 澄岫一次即会建立索引。"},
    {"search.stale",
     "有會議的最新變更還沒被 App 建入索引，這些會議改用即時比對（排序可能略有差異）。開啟 App 一下即可更新索引。",
     "Some meetings' latest changes are not in the app's index yet, so those meetings were matched directly (the "
     "order may differ slightly). Opening the app briefly updates the index.",
     "有会议的最新变更还没被 App 建入索引，这些会议改用即时比对（排序可能略有差异）。打开 App 一下即可更新索引。"},
    {"search.noHits", "沒有找到相關內容。可以換個說法、用更短的關鍵字，或用 list_meetings 依日期瀏覽。",
     "Nothing relevant was found. Try other words or shorter keywords, or browse by date with list_meetings.",
     "没有找到相关内容。可以换个说法、用更短的关键字，或用 list_meetings 按日期浏览。"},
    {"search.noQuery", "請提供 query", "Give a query", "请提供 query"},
    {"search.projectEmpty", "這個專案沒有符合的會議", "No meeting of this project matches", "这个项目没有符合的会议"},
    {"search.rangeRelaxed", "「{range}」範圍內沒有結果，已改搜全部日期。",
     "Nothing within \"{range}\", so all dates were searched instead.", "“{range}”范围内没有结果，已改搜全部日期。"},
    {"summary.none", "這個專案還沒有總摘要（需要至少一場有摘要的會議）。",
     "This project has no summary yet (it needs at least one meeting with a summary).",
     "这个项目还没有总摘要（需要至少一场有摘要的会议）。"},
    {"summary.pending", "有 {n} 場會議的摘要還沒併入專案總摘要（在 App 開啟專案頁會更新）：{titles}",
     "Meetings whose summaries are not in the project summary yet (opening the project page in the app updates "
     "it): {n}. {titles}",
     "有 {n} 场会议的摘要还没并入项目总摘要（在 App 打开项目页会更新）：{titles}"},
    {"summary.updatesCut", "只列最近 {n} 場（共 {total} 場）", "Only the latest {n} of {total} meetings",
     "只列最近 {n} 场（共 {total} 场）"},
    {"openItems.cut", "共 {total} 項，只列最舊的 {limit} 項；可用 project_id 只看單一專案。",
     "{total} items in all, only the oldest {limit} listed; use project_id to see one project.",
     "共 {total} 项，只列最旧的 {limit} 项；可用 project_id 只看单个项目。"},
    {"arguments.invalid", "參數錯誤：{error}", "Invalid arguments: {error}", "参数错误：{error}"},
    {"dates.unreadable", "看不懂的日期：{text}（請用 YYYY-MM-DD）", "Unreadable date: {text} (use YYYY-MM-DD)",
     "看不懂的日期：{text}（请用 YYYY-MM-DD）"},
    {"dispatch.unknownTool", "沒有這個工具：{name}", "No such tool: {name}", "没有这个工具：{name}"},
    {"answer.truncated", "…[回應超過 {n} 字元，已截斷。請縮小範圍或使用分頁參數。]",
     "…[The answer is longer than {n} characters and was cut. Narrow the query or page.]",
     "…[回应超过 {n} 字符，已截断。请缩小范围或使用分页参数。]"},
    {"db.notFound", "找不到 Mirola 資料庫：{path}（請先開啟 Mirola 會記錄過至少一場會議，或用 --db 指定路徑）",
     "No Mirola database at {path} (open Mirola and record at least one meeting first, or give the path with --db)",
     "找不到 Mirola 数据库：{path}（请先打开 Mirola 并记录过至少一场会议，或用 --db 指定路径）"},
    {"db.openFailed", "無法開啟資料庫（唯讀）：{error}", "The database could not be opened (read-only): {error}",
     "无法打开数据库（只读）：{error}"},
    {"db.readFailed", "無法讀取資料庫：{error}", "The database could not be read: {error}", "无法读取数据库：{error}"},
    {"db.unfinishedWrite",
     "Mirola 在修改資料庫的途中停止了，這個修改要先復原才能讀取資料庫，而這個唯讀的伺服器不能這麼做。請先開啟 Mirola 一次，再試一次。",
     "Mirola stopped in the middle of a change to its database, which must be undone before the database can be read, "
     "and this read-only server may not do that. Open Mirola once, then try again.",
     "Mirola 在修改数据库的途中停止了，这个修改要先撤销才能读取数据库，而这个只读的服务器不能这样做。请先打开 Mirola 一次，再试一次。"},
    {"tool.failed", "工具無法完成：{error}。請再試一次。", "The tool could not finish: {error}. Try again.",
     "工具无法完成：{error}。请再试一次。"},
    {"db.busy", "Mirola 資料庫被 Mirola 或其他程式鎖住了 {seconds} 秒，無法讀取。請稍後再試一次。",
     "The Mirola database stayed locked by Mirola or another program for {seconds} seconds and could not be read. "
     "Try again in a moment.",
     "Mirola 数据库被 Mirola 或其他程序锁住了 {seconds} 秒，无法读取。请稍后再试一次。"},
    {"project.compareFailed", "「{title}」的專案比對失敗：{error}", "Comparing “{title}” with the project failed: {error}",
     "“{title}”的项目比对失败：{error}"},
    {"project.reply.badJson", "模型回傳的 JSON 無法解析：{error}", "The model’s JSON could not be read: {error}",
     "模型返回的 JSON 无法解析：{error}"},
    {"project.reply.blankItem", "略過一筆空白的新增事項", "A blank new item was skipped",
     "跳过一条空白的新增事项"},
    {"project.reply.formOnly", "模型只照抄了答案格式裡的範例，沒有寫出會議的內容；可以到設定換較大的模型",
     "The model wrote the answer form’s examples back instead of anything from the meeting; choose a larger model in Settings",
     "模型只照抄了答案格式里的示例，没有写出会议的内容；可以到设置里换较大的模型"},
    {"project.reply.noId", "略過一筆沒有 id 的更新", "An update without an id was skipped",
     "跳过一条没有 id 的更新"},
    {"project.reply.noJson", "模型沒有回傳 JSON", "The model did not answer with JSON",
     "模型没有返回 JSON"},
    {"project.reply.notObject", "模型回傳的不是 JSON 物件", "The model’s answer is not a JSON object",
     "模型返回的不是 JSON 对象"},
    {"project.reply.repaired", "模型回傳的 JSON 格式有誤，已自動修正", "The model’s JSON was malformed and was repaired",
     "模型返回的 JSON 格式有误，已自动修正"},
    {"project.reply.unknownAction", "略過動作不明的更新（{id}）", "An update with an unclear action was skipped ({id})",
     "跳过动作不明的更新（{id}）"},
    {"project.reply.unknownId", "略過不存在的事項 id「{id}」", "An update of the unknown item id “{id}” was skipped",
     "略过不存在的事项 id“{id}”"},
    {"db.notMirola", "{path} 不是 Mirola 資料庫", "{path} is not a Mirola database", "{path} 不是 Mirola 数据库"},
};

// Applies until the first set_answer_language call. It differs from the last resort of
// stored_answer_language, which is English, so text asked for before that call comes out in
// Traditional Chinese.
std::atomic<AnswerLanguage> current{AnswerLanguage::zh_tw};

// Used on language tags only, where letters outside ASCII play no part in the matching. The lambda
// takes unsigned char because std::tolower is undefined for negative values, which a plain char
// can hold for bytes above 127.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The pointer leads into the constant table, so it stays valid for the life of the process. Null
// means the key has no row.
const AnswerEntry* find_entry(std::string_view key) {
  for (const auto& entry : entries)
    if (entry.key == key) return &entry;
  return nullptr;
}

// The languages kept outside the table. One added to AnswerLanguage needs a case here as well as a
// prefix in answer_language_for_tag: without the case it gets the empty list, and each of its
// texts silently falls back to English.
std::span<const AnswerTranslation> translations_of(AnswerLanguage language) {
  switch (language) {
    case AnswerLanguage::fr: return french_answer_texts();
    case AnswerLanguage::es: return spanish_answer_texts();
    case AnswerLanguage::pt_br: return brazilian_portuguese_answer_texts();
    case AnswerLanguage::ja: return japanese_answer_texts();
    case AnswerLanguage::de: return german_answer_texts();
    case AnswerLanguage::ko: return korean_answer_texts();
    case AnswerLanguage::hi: return hindi_answer_texts();
    // Chinese and English end here, since their texts are columns of the table and not a list of
    // their own.
    default: return {};
  }
}

// Replaces each {name} with its value, one pair after the other, at every place it occurs. A
// placeholder without a pair stays in the text as written, and a pair without a placeholder does
// nothing.
std::string fill(std::string text, const TextValues& values) {
  for (const auto& [name, value] : values) {
    const std::string pattern = "{" + name + "}";
    // The search goes on behind the inserted value, so a value that holds its own pattern, such as
    // "{n}" for n, does not loop forever. With "Speaker {n}" and n = "3", the pattern is found at
    // 8, three bytes become one, and the next search starts at 9.
    for (auto at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + value.size()))
      text.replace(at, pattern.size(), value);
  }
  return text;
}

}  // namespace

// Accepts both forms of tag, "pt-BR" as well as "de_AT.UTF-8", because only the first letters
// count outside Chinese. Any tag it does not know, including "C" and an empty one, gives English.
AnswerLanguage answer_language_for_tag(std::string_view tag) {
  auto lower = lower_ascii(tag);
  // Chinese is the one language split by script or region, so the rest of the tag is searched.
  // "zh-Hans" and "zh_SG.UTF-8" hold a marker and give Simplified; "zh_TW.UTF-8", "zh-HK" and a
  // bare "zh" hold none and give Traditional. The search starts at 2, behind the "zh" itself.
  if (lower.starts_with("zh")) {
    for (std::string_view simplified : {"cn", "hans", "sg", "my"})
      if (lower.find(simplified, 2) != std::string::npos) return AnswerLanguage::zh_cn;
    return AnswerLanguage::zh_tw;
  }
  // The same first letters the desktop program reads its saved language and the system's by.
  static constexpr std::pair<std::string_view, AnswerLanguage> prefixes[] = {
      {"fr", AnswerLanguage::fr}, {"es", AnswerLanguage::es}, {"pt", AnswerLanguage::pt_br},
      {"ja", AnswerLanguage::ja}, {"de", AnswerLanguage::de}, {"ko", AnswerLanguage::ko},
      {"hi", AnswerLanguage::hi}};
  for (const auto& [prefix, language] : prefixes)
    if (lower.starts_with(prefix)) return language;
  return AnswerLanguage::en;
}

// Looks for the language saved in data_dir first, then in the environment, and ends with English.
// It reads the file anew at each call, which is how a language switched while the server runs
// reaches the next message.
AnswerLanguage stored_answer_language(const std::filesystem::path& data_dir) {
  if (auto content = read_file(data_dir / "ui_language.json")) {
    // The false turns exceptions off: broken JSON, for instance a file caught half written, gives
    // a discarded value that is not an object, and the environment decides instead of an error
    // ending the message.
    auto parsed = nlohmann::json::parse(*content, nullptr, false);
    if (parsed.is_object()) {
      auto language = parsed.find("language");
      // A saved string is final even when its language is unknown: it then means English, and the
      // environment is not asked. Only a missing or non-string entry falls through.
      if (language != parsed.end() && language->is_string())
        return answer_language_for_tag(language->get<std::string>());
    }
  }
  // In the order of precedence POSIX gives these variables for messages. A variable set to nothing
  // counts as unset: with LC_ALL empty, LC_MESSAGES unset and LANG=ja_JP.UTF-8 the answer is
  // Japanese.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // The first variable with content decides, so LC_ALL=C gives English even beside a French
    // LANG.
    if (value && *value) return answer_language_for_tag(value);
  }
  return AnswerLanguage::en;
}

// Relaxed order is enough, as the language is a lone value and no other data is published through
// it.
AnswerLanguage answer_language() { return current.load(std::memory_order_relaxed); }
// Meant to be called between messages, as serve_stdio does. Wording one answer reads the language
// several times, so a change halfway would mix two languages in it.
void set_answer_language(AnswerLanguage language) { current.store(language, std::memory_order_relaxed); }

// The text as written for this very language, with placeholders unfilled and without any fallback.
// An empty view means there is none, and the callers rely on that to choose the next step.
std::string_view answer_text_written(AnswerLanguage language, std::string_view key) {
  switch (language) {
    case AnswerLanguage::zh_tw:
    case AnswerLanguage::en:
    case AnswerLanguage::zh_cn: {
      const auto* entry = find_entry(key);
      if (!entry) return {};
      return language == AnswerLanguage::en ? entry->en : language == AnswerLanguage::zh_cn ? entry->zh_cn : entry->zh_tw;
    }
    default:
      break;
  }
  for (const auto& translation : translations_of(language))
    if (translation.key == key) return translation.text;
  return {};
}

// Tries the language, then English, then gives the key itself, so a caller gets something readable
// to show even for a text nobody wrote. With no French text for speaker.numbered and n = "2", the
// English "Speaker {n}" is taken and becomes "Speaker 2".
std::string answer_text_in(AnswerLanguage language, std::string_view key, const TextValues& values) {
  auto text = answer_text_written(language, key);
  if (text.empty()) text = answer_text_written(AnswerLanguage::en, key);
  // The bare key is returned without filling, since it is a name and not a sentence.
  if (text.empty()) return std::string(key);
  return fill(std::string(text), values);
}

std::string answer_text(std::string_view key, const TextValues& values) {
  return answer_text_in(answer_language(), key, values);
}

// What stands between the items of a list in the current language. A language not named here gets
// the ASCII comma and space, Korean included.
std::string_view answer_list_separator() {
  switch (answer_language()) {
    case AnswerLanguage::zh_tw:
    case AnswerLanguage::zh_cn:
    case AnswerLanguage::ja:
      return "、";
    default:
      // answer_stored_message compares with this exact string to choose the mark between
      // sentences, so a change here must be made there too.
      return ", ";
  }
}

namespace {

// A value kept in a stored message: a failure as it travels gives its sentence without its code;
// a stored message of its own is worded; any other value stays as it is.
std::string answer_stored_value(std::string_view value) {
  if (auto failure = read_failure_text(value)) return std::string(failure->sentence);
  // A value may itself be a stored message, so the two functions call each other. The recursion
  // ends because a nested message is a string inside its parent's JSON and therefore shorter than
  // the parent.
  return answer_stored_message(value);
}

}  // namespace

// Words a stored message of the form
// {"messages":[{"key":…,"values":[[name,value],…],"texts":…,"lists":…}]} in the current language.
// It is all or nothing: text of any other form, or with one part that cannot be worded, comes back
// exactly as it was stored.
std::string answer_stored_message(std::string_view stored) {
  // Ordinary sentences leave here without the cost of a JSON parse. The test is on exact bytes, so
  // whatever writes these messages must put "messages" first and use no white space before it;
  // otherwise the JSON is shown as plain text.
  if (!stored.starts_with("{\"messages\":")) return std::string(stored);
  // The prefix proves nothing about the rest: a message cut off after {"messages":[ is discarded
  // by the parse, without an exception, and returned as stored.
  auto parsed = nlohmann::json::parse(stored, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("messages") || !parsed.at("messages").is_array())
    return std::string(stored);
  std::string out;
  // An empty array runs no step, so the result is an empty string and not the stored form.
  for (const auto& part : parsed.at("messages")) {
    // The check for an object must come first, as value() further down throws on anything else.
    // Returning here also drops the parts already worded in out, so no half message is shown.
    if (!part.is_object() || !part.contains("key") || !part.at("key").is_string()) return std::string(stored);
    auto key = part.at("key").get<std::string>();
    // A key this server holds no text for: the stored form, rather than a key in its place.
    if (answer_text_written(AnswerLanguage::en, key).empty()) return std::string(stored);
    // Reads a list of [name, value] pairs from the field; a missing field counts as an empty list.
    // A pair of another shape is skipped without failing the message, and its placeholder then
    // stays visible in the sentence. Each value is worded on its own, so a failure or a nested
    // message inside it becomes a sentence as well.
    auto stored_values = [&](const char* field) {
      TextValues values;
      for (const auto& pair : part.value(field, nlohmann::json::array()))
        if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
          values.emplace_back(pair[0].get<std::string>(), answer_stored_value(pair[1].get<std::string>()));
      return values;
    };
    // Kept apart from texts because the two are filled in at different steps: values by
    // answer_text first, texts afterwards in the finished sentence.
    TextValues values = stored_values("values");
    TextValues texts = stored_values("texts");
    // A list is a pair of a name and an array of strings, joined here because the separator
    // depends on the language of the reader. In English ["titles", ["A", 5, "B"]] becomes "A, B":
    // the number is skipped and leaves no stray separator. An empty array fills its placeholder
    // with nothing.
    for (const auto& pair : part.value("lists", nlohmann::json::array())) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_array()) continue;
      std::string items;
      for (const auto& item : pair[1]) {
        if (!item.is_string()) continue;
        if (!items.empty()) items += answer_list_separator();
        // Items go in as they are, without the wording that answer_stored_value gives to single
        // values.
        items += item.get<std::string>();
      }
      // Joined lists count as texts, so a title holding something like "{n}" is not filled from
      // values.
      texts.emplace_back(pair[0].get<std::string>(), std::move(items));
    }
    // Sentences are set apart by a stronger mark than list items: two parts read "A; B" in
    // English, and take the full-width mark in Chinese and Japanese.
    if (!out.empty()) out += answer_list_separator() == ", " ? "; " : "；";
    // The texts others wrote (a title, a server's words) after the rest, none read for another's placeholders.
    out += replace_placeholders_at_once(answer_text(key, values), texts);
  }
  return out;
}

// Keys in table order, a duplicate row listed twice. The views point at string literals, so they
// outlive the returned vector.
std::vector<std::string_view> answer_text_keys() {
  std::vector<std::string_view> keys;
  for (const auto& entry : entries) keys.push_back(entry.key);
  return keys;
}

// The keys a language really has, before any fallback to English. Chinese and English give an
// empty result, as their texts are in the table; answer_text_keys lists those.
std::vector<std::string_view> answer_translation_keys(AnswerLanguage language) {
  std::vector<std::string_view> keys;
  for (const auto& translation : translations_of(language)) keys.push_back(translation.key);
  return keys;
}

}  // namespace tovrinax::mcp
