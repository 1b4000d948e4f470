/*
 * Turns a running meeting into prompts for a language model and its replies into a list of
 * suggestions. The enabled kinds choose the task texts, either one per prompt or several in one,
 * and the user prompt adds notes, numbered excerpts, earlier suggestions and the recent talk. A
 * reply is stripped, searched for JSON in several ways and read item by item, with weak or
 * unsupported items dropped. Each item left can then be merged into the session's list by text
 * similarity, which also trims the list. The texts, the keys and the numbering in the prompts must
 * stay in step with the parsing code.
 */
#include "copilot/suggest.hpp"

#include "meeting_search/unicode_text.hpp"
#include "projects/reply_reading.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "summary/llm_reply.hpp"
#include "text/messages.hpp"
#include "text/output_language.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

namespace tovrinax::copilot {

namespace {

// Enforces the limit the prompts ask for, in case the model returns more.
constexpr std::size_t items_per_task = 3;
// Items rated below this are dropped: 6.9 goes, 7 stays. An item without a readable score is kept.
constexpr double lowest_score = 7;

struct TaskText {
  std::string_view chinese;
  std::string_view english;
};

// Indexed by the numeric value of SuggestionKind, so the order must match the enum and the keys in
// suggestion_task_key: follow-up, risk, lookup, action. The field names in the format examples are
// those read_item looks for.
constexpr std::array<TaskText, 4> task_texts = {{
    {"你是會議助理，在會議進行中提醒使用者「還可以追問什麼」。根據最近的對話，找出重要但還沒談清楚的事，例如交期、價格是否含稅、負責人、驗收標準、預算上限。只提出具體、現在問得出口的問題。\n"
     "格式：[{\"text\":\"報價有沒有含稅？\",\"t\":\"mm:ss\"}]，t 是相關內容在逐字稿的時間。",
     "You are a meeting assistant reminding the user during the meeting what else they could ask. From the recent "
     "conversation, find important things not yet clarified, e.g. delivery date, whether the price includes tax, "
     "owner, acceptance criteria, budget limit. Only raise concrete questions that can be asked right now.\n"
     "Format: [{\"text\":\"Does the quote include tax?\",\"t\":\"mm:ss\"}], where t is the time of the related "
     "content in the transcript."},
    {"你是會議助理，負責在會議進行中抓出「前後矛盾」和「風險」。比對最近的對話與：這場會議前面的記錄、過去會議的摘錄、專案事項。只在有明確依據時提出，例如數字或日期前後不一致、和過去的決定衝突、承諾明顯做不到。不要提一般性的提醒。\n"
     "格式：[{\"text\":\"交期說 11 月，但上次會議決定 12 月\",\"detail\":\"依據與比對說明\",\"t\":\"mm:ss\",\"sources\":[1]}]；sources 是摘錄編號（只比對這場會議時給 []）。",
     "You are a meeting assistant catching contradictions and risks during the meeting. Compare the recent "
     "conversation with: earlier notes of this meeting, past-meeting excerpts, project items. Only raise points with "
     "clear evidence, e.g. numbers or dates that disagree, conflicts with earlier decisions, commitments that clearly "
     "cannot be met. No generic reminders.\n"
     "Format: [{\"text\":\"Delivery said November, but last meeting decided December\",\"detail\":\"evidence and "
     "comparison\",\"t\":\"mm:ss\",\"sources\":[1]}]; sources are excerpt numbers ([] when only this meeting is "
     "compared)."},
    {"你是會議助理。最近的對話提到了一些事，下面附上過去會議裡可能相關的摘錄。挑出真正相關、對現在的討論有幫助的過去內容或決定，簡短說明。不相關就不要列。\n"
     "格式：[{\"text\":\"上次（10/3）已決定採用 A 廠商\",\"detail\":\"補充說明\",\"t\":\"mm:ss\",\"sources\":[2]}]；每項至少一個摘錄編號。",
     "You are a meeting assistant. The recent conversation mentioned some things; past-meeting excerpts that may be "
     "related are attached. Pick past content or decisions that are truly related and useful for the current "
     "discussion, and explain briefly. Leave out anything unrelated.\n"
     "Format: [{\"text\":\"Last time (Oct 3) we decided on vendor A\",\"detail\":\"more context\",\"t\":\"mm:ss\","
     "\"sources\":[2]}]; each item needs at least one excerpt number."},
    {"你是會議助理，負責即時抓出待辦事項。只列出對話中明確的承諾或分派，例如「我來處理」「下週前給你」「這個交給小王」。標上負責人和期限（對話沒說就給 null）。不要把一般討論當成待辦。\n"
     "格式：[{\"text\":\"寄出修改後的報價單\",\"owner\":\"小王\",\"due\":\"下週三前\",\"t\":\"mm:ss\"}]；說話者是「我方」時負責人寫「我方」。",
     "You are a meeting assistant catching action items live. List only explicit commitments or assignments in the "
     "conversation, e.g. \"I'll handle it\", \"you'll have it by next week\", \"give this to Wang\". Add owner and due "
     "date (null when not said). Do not turn general discussion into action items.\n"
     "Format: [{\"text\":\"Send the revised quote\",\"owner\":\"Wang\",\"due\":\"by next Wednesday\",\"t\":\"mm:ss\"}]; "
     "when the speaker is 「我方」 (our side), write \"我方\" as owner."},
}};

// Used when a prompt holds a single task and the answer is a bare array. Action items are not
// asked for a score, and read_item does not check one on them.
constexpr std::string_view one_task_rules_zh =
    "只輸出一個 JSON 陣列，不要其他文字或 Markdown。沒有值得提出的就輸出 []。最多 3 項。使用台灣繁體中文，每項 text 不超過 40 字。追問、風險、過去會議的每一項都附上 \"score\"（0–10，自評現在值不值得打斷使用者提出；閒聊或無關緊要給低分）。";
constexpr std::string_view one_task_rules_en =
    "Output only one JSON array, no other text or Markdown. Output [] when nothing is worth raising. At most 3 "
    "items; each text at most 20 words. Every follow-up, risk and past-meeting item carries \"score\" (0–10: how "
    "much it is worth interrupting the user with now; small talk or trivia scores low).";

// The thinking part goes first, because brackets in it would mislead the searches for JSON.
std::string stripped_reply(std::string_view reply) { return trim_text(summary::strip_think_blocks(reply).text); }

// Takes the widest span, from the first opening to the last closing character, so words before and
// after the JSON do no harm. Other brackets in those words make the parse fail, and the caller
// goes on to another method. The last argument makes a bad text come back as a discarded value
// instead of an exception.
std::optional<Json> parse_between(const std::string& text, char open, char close) {
  auto first = text.find(open);
  auto last = text.rfind(close);
  if (first == std::string::npos || last == std::string::npos || first >= last) return std::nullopt;
  auto parsed = Json::parse(text.substr(first, last - first + 1), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// The brackets from the one at `first` up to `end`, strings skipped: where that bracket is closed
// (npos when it is not), else the brackets still open and whether a string is.
struct BracketScan {
  std::size_t close = std::string::npos;
  std::string open;
  bool in_string = false;
};
// `first` must point at an opening bracket; that keeps `open` filled until the matching close, so
// pop_back never meets an empty string. Whether "[" is closed by "]" or by "}" is not compared,
// since the JSON parser rejects a mix later. In [{"a":"]"}] the bracket inside the quotes is
// skipped and `close` is 10, the last character.
BracketScan scan_brackets(const std::string& text, std::size_t first, std::size_t end) {
  BracketScan scan;
  bool escaped = false;
  for (std::size_t i = first; i < end; ++i) {
    char c = text[i];
    if (scan.in_string) {
      // A backslash covers just the next character: \" stays inside the string, while in \\" the
      // second backslash is used up and the quote ends it.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') scan.in_string = false;
    } else if (c == '"') {
      scan.in_string = true;
    } else if (c == '[' || c == '{') {
      scan.open.push_back(c);
    } else if (c == ']' || c == '}') {
      scan.open.pop_back();
      if (scan.open.empty()) {
        scan.close = i;
        return scan;
      }
    }
  }
  return scan;
}

// The array of items among words that hold brackets of their own ("At [00:05]: [{...}] [1]"):
// the first "[" whose first element begins as an object or a text does, to its own "]".
std::optional<Json> parse_array_after_words(const std::string& text) {
  std::size_t tries = 0;
  // Skipped brackets count as tries too, so a long reply full of brackets costs at most 16 scans.
  for (auto first = text.find('['); first != std::string::npos && tries < 16; first = text.find('[', first + 1), ++tries) {
    auto element = text.find_first_not_of(" \t\r\n", first + 1);
    // In At [00:05]: [{"text":"a"}] [1] the first bracket is followed by a digit and is passed
    // over; the second is followed by "{" and is read to its own end, which leaves the [1] out.
    if (element == std::string::npos || (text[element] != '{' && text[element] != '"')) continue;
    auto close = scan_brackets(text, first, text.size()).close;
    if (close == std::string::npos) continue;
    auto parsed = Json::parse(text.substr(first, close - first + 1), nullptr, false);
    if (!parsed.is_discarded() && parsed.is_array()) return parsed;
  }
  return std::nullopt;
}

// A reply cut off at the answer budget: from a "[" or "{" that is still open at the reply's last
// complete object, up to that object, with the brackets still open closed, so the items written in
// full are kept. A reply whose JSON is complete is not one of these.
std::optional<Json> parse_cut_off(const std::string& text) {
  auto last = text.rfind('}');
  if (last == std::string::npos) return std::nullopt;
  std::size_t tries = 0;
  // npos is larger than any index, so `first < last` also ends the loop when no bracket is left.
  for (auto first = text.find_first_of("[{"); first < last && tries < 16; first = text.find_first_of("[{", first + 1), ++tries) {
    auto scan = scan_brackets(text, first, last + 1);
    // A bracket closed within the range belongs to a complete part, not to the one that was cut.
    // An open string means that the last "}" is text, so nothing may be closed after it.
    if (scan.close != std::string::npos || scan.in_string) continue;
    const auto& open = scan.open;
    std::string whole = text.substr(first, last - first + 1);
    // Closes from the innermost bracket outwards. For {"risk":[{"text":"a"},{"te the text is cut
    // after the first object, `open` holds "{[" and "]}" is added, which gives
    // {"risk":[{"text":"a"}]}.
    for (auto it = open.rbegin(); it != open.rend(); ++it) whole.push_back(*it == '[' ? ']' : '}');
    auto parsed = Json::parse(whole, nullptr, false);
    if (!parsed.is_discarded()) return parsed;
  }
  return std::nullopt;
}

// Returns a pointer into `object`, which must outlive it. The order of the keys is their rank, and
// a key that holds null counts as present, so later keys are not tried.
const Json* first_present(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (auto found = object.find(key); found != object.end()) return &*found;
  return nullptr;
}

// Accepts numbers and texts such as "8/10", which is cut at the slash and gives 8. "8 points"
// gives nothing, because the whole text must be used up by the number. std::stod also reads "nan",
// hence the caller's check for it.
std::optional<double> read_score(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  auto text = value.get<std::string>();
  text = trim_text(text.substr(0, text.find('/')));
  if (text.empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    double number = std::stod(text, &used);
    if (used != text.size()) return std::nullopt;
    return number;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Reads an excerpt number in the forms a model may write: 2, 2.0, "2", "+2" and "[2]" all give 2,
// while 2.5 and -1 give nothing.
std::optional<std::uint64_t> read_source_number(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    return number >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(number)) : std::nullopt;
  }
  if (value.is_number_float()) {
    auto number = value.get<double>();
    // NaN fails the first comparison, and the upper bound keeps the cast within 64 bits.
    if (number >= 0 && std::floor(number) == number && number < 1e18) return static_cast<std::uint64_t>(number);
    return std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  auto text = trim_text(value.get<std::string>());
  while (!text.empty() && (text.front() == '[' || text.front() == ']')) text.erase(0, 1);
  while (!text.empty() && (text.back() == '[' || text.back() == ']')) text.pop_back();
  if (!text.empty() && text.front() == '+') text.erase(0, 1);
  // At most 18 digits always fit into 64 bits, so std::stoull cannot overflow and throw here.
  if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoull(text);
}

std::optional<double> read_time(const Json& value) {
  if (value.is_string()) return parse_clock_time(value.get<std::string>());
  if (value.is_number()) {
    auto number = value.get<double>();
    if (std::isfinite(number) && number >= 0) return number;
  }
  return std::nullopt;
}

// Turns one array element into a suggestion, or into nothing when it has no text, scores too low
// or, for a lookup, cites no valid excerpt. A bare string becomes an item with text alone. Unlike
// first_present, the search for the text goes on past unusable values: {"text":"-","title":"Ask"}
// gives "Ask".
std::optional<ParsedSuggestion> read_item(SuggestionKind kind, const Json& element, std::size_t excerpt_count) {
  ParsedSuggestion item;
  if (element.is_string()) {
    item.text = trim_text(element.get<std::string>());
  } else if (element.is_object()) {
    for (const char* key : {"text", "question", "task", "item", "title", "summary"}) {
      auto found = element.find(key);
      if (found == element.end()) continue;
      if (auto text = json_field_text(&*found)) {
        item.text = *text;
        break;
      }
    }
  } else {
    return std::nullopt;
  }
  if (item.text.empty()) return std::nullopt;
  if (element.is_object() && kind != SuggestionKind::action) {
    if (auto score = element.find("score"); score != element.end())
      if (auto value = read_score(*score); value && !std::isnan(*value) && *value < lowest_score) return std::nullopt;
  }
  item.text = truncate_with_ellipsis(item.text, 160);
  if (element.is_object()) {
    if (auto detail = first_present(element, {"detail", "reason"}))
      if (auto text = json_field_text(detail)) item.detail = truncate_with_ellipsis(*text, 300);
    if (auto time = first_present(element, {"t", "time"})) item.t = read_time(*time);
    if (auto sources = first_present(element, {"sources", "source"})) {
      auto accept = [&](const Json& value) {
        auto number = read_source_number(value);
        // Numbers start at 1, as build_copilot_suggest_prompt prints them, and are checked before
        // they are narrowed. With three excerpts [2,2,9] leaves just 2; with none, every number is
        // refused.
        if (!number || *number < 1 || *number > excerpt_count) return;
        auto n = static_cast<std::uint32_t>(*number);
        if (std::find(item.sources.begin(), item.sources.end(), n) == item.sources.end()) item.sources.push_back(n);
      };
      if (sources->is_array()) {
        for (const auto& value : *sources) accept(value);
      } else if (sources->is_number()) {
        // A single number is accepted as a list of one.
        accept(*sources);
      }
    }
    if (kind == SuggestionKind::action) {
      if (auto owner = first_present(element, {"owner", "assignee", "負責人"}))
        if (auto text = json_field_text(owner)) item.owner = truncate_with_ellipsis(*text, 30);
      if (auto due = first_present(element, {"due", "deadline", "期限"}))
        if (auto text = json_field_text(due)) item.due = truncate_with_ellipsis(*text, 30);
    }
  }
  // A lookup claims something about a past meeting, so it is dropped unless at least one cited
  // excerpt exists. A bare string can therefore never become a lookup.
  if (kind == SuggestionKind::lookup && item.sources.empty()) return std::nullopt;
  return item;
}

// Finds the items in a parsed reply: the array itself, an array under a known wrapper key, or a
// lone object with "text" as one item. The pointer leads into `candidate`. A null result lets the
// caller try its next way of reading.
const Json* items_of(const Json& candidate) {
  if (candidate.is_array()) return &candidate;
  if (!candidate.is_object()) return nullptr;
  for (const char* key : {"items", "suggestions", "actions", "results"})
    if (auto found = candidate.find(key); found != candidate.end() && found->is_array()) return &*found;
  if (candidate.contains("text")) return &candidate;
  return nullptr;
}

// Being a set, it counts a repeated pair once: "abab" gives "ab" and "ba". A text of one character
// gives none.
std::set<std::u32string> character_pairs(const std::u32string& text) {
  std::set<std::u32string> pairs;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) pairs.insert(text.substr(i, 2));
  return pairs;
}

bool same_place(const SourceRef& a, const SourceRef& b) {
  return a.meeting_id == b.meeting_id && a.kind == b.kind && a.start_time == b.start_time;
}

}  // namespace

// These keys are written into the combined prompt and looked up again in its reply, so both sides
// must take them from here. The order follows the enum, as in `task_texts`.
std::string_view suggestion_task_key(SuggestionKind kind) {
  constexpr std::array<std::string_view, 4> keys = {"follow_up", "risk", "lookup", "actions"};
  return keys[static_cast<std::size_t>(kind)];
}

// Gives an empty list when the assistant is off, whatever the single switches say. The order here
// becomes the order of the sections in the combined prompt.
std::vector<SuggestionKind> enabled_suggestion_kinds(const CopilotSettings& settings) {
  std::vector<SuggestionKind> kinds;
  if (!settings.enabled) return kinds;
  if (settings.follow_up) kinds.push_back(SuggestionKind::followUp);
  if (settings.risk) kinds.push_back(SuggestionKind::risk);
  if (settings.lookup) kinds.push_back(SuggestionKind::lookup);
  if (settings.actions) kinds.push_back(SuggestionKind::action);
  return kinds;
}

void remove_actions_task(std::vector<SuggestionKind>& kinds) { std::erase(kinds, SuggestionKind::action); }

// The text is put into lower case first, so the English phrases in the table must be in lower case
// to match. A phrase is also found inside a longer word, such as "deadline" in "deadlines".
bool detect_commitment_phrases(std::string_view text) {
  static constexpr std::array<std::string_view, 32> phrases = {
      "我來", "我會", "我們會", "我負責", "交給", "負責", "處理", "跟進", "追蹤", "回覆", "寄",
      "給你", "給您", "提供", "之前", "以前", "明天", "後天", "下週", "下禮拜", "下星期", "月底",
      "週五", "截止", "期限", "安排", "準備", "deadline", "i'll", "i will", "we will", "follow up"};
  auto lower = meeting_search::lowercase(text);
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; });
}

// Walks from the end, where new suggestions are added, so the latest come first. Dismissed ones
// are included, which lets the prompt tell the model not to raise them again.
std::vector<std::string> recent_suggestion_texts(const std::vector<Suggestion>& list, SuggestionKind kind,
                                                 std::size_t n) {
  std::vector<std::string> texts;
  for (auto it = list.rbegin(); it != list.rend() && texts.size() < n; ++it)
    if (it->kind == kind) texts.push_back(it->text);
  return texts;
}

std::vector<std::string> recent_suggestion_texts_for_kinds(const std::vector<Suggestion>& list,
                                                           const std::vector<SuggestionKind>& kinds) {
  std::vector<std::string> texts;
  for (auto kind : kinds) {
    auto some = recent_suggestion_texts(list, kind, 10);
    texts.insert(texts.end(), some.begin(), some.end());
  }
  return texts;
}

std::string build_copilot_task_system_prompt(SuggestionKind kind, std::string_view output_language) {
  const auto& text = task_texts[static_cast<std::size_t>(kind)];
  return pick_prompt_for_output_language(output_language, fmt::format("{}\n{}", text.chinese, one_task_rules_zh),
                                         fmt::format("{}\n{}", text.english, one_task_rules_en));
}

// Joins several tasks into one prompt and shows the object wanted in return; for follow-up and
// risk the skeleton is {"follow_up":[...],"risk":[...]}. parse_copilot_suggestions takes that
// object apart by the same keys.
std::string build_copilot_suggest_system_prompt(const std::vector<SuggestionKind>& kinds,
                                                std::string_view output_language) {
  std::string skeleton = "{";
  std::string zh = "你是會議助理。下面幾項工作一次做完，都根據同一段最近的對話。\n\n";
  std::string en = "You are a meeting assistant. Do the tasks below in one go, each on the same recent conversation.\n\n";
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    auto key = suggestion_task_key(kinds[i]);
    const auto& text = task_texts[static_cast<std::size_t>(kinds[i])];
    if (i > 0) skeleton.append(",");
    skeleton.append(fmt::format("\"{}\":[...]", key));
    zh.append(fmt::format("## {}\n{}\n\n", key, text.chinese));
    en.append(fmt::format("## {}\n{}\n\n", key, text.english));
  }
  skeleton.append("}");
  zh.append(fmt::format(
      "只輸出一個 JSON 物件 {}，不要其他文字或 Markdown。每個值是那一項工作的陣列，格式照上面各段；沒有值得提出的就給 []。每項工作最多 3 項。使用台灣繁體中文，每項 text 不超過 40 字。待辦以外的每一項都附上 \"score\"（0–10，自評現在值不值得打斷使用者提出；閒聊或無關緊要給低分）。",
      skeleton));
  en.append(fmt::format(
      "Output only ONE JSON object {}, no other text or Markdown. Each value is the array for that task in the "
      "format above; [] when nothing is worth raising. At most 3 items per task; each text at most 20 words. Every "
      "item except action items carries \"score\" (0–10: how much it is worth interrupting the user with now; small "
      "talk or trivia scores low).",
      skeleton));
  return pick_prompt_for_output_language(output_language, zh, en);
}

std::string build_copilot_suggest_prompt(SuggestionKind prompt_kind, const SuggestPromptInput& input) {
  std::string out;
  auto notes = trim_text(input.notes);
  // A lookup compares the talk with past meetings, so this meeting's notes are left out of its
  // prompt.
  if (prompt_kind != SuggestionKind::lookup && !notes.empty())
    out.append("# 這場會議到目前為止的記錄\n").append(truncate_with_ellipsis(notes, 3000)).append("\n\n");
  if (!input.excerpts.empty()) {
    out.append("# 過去會議／專案的摘錄\n");
    for (std::size_t i = 0; i < input.excerpts.size(); ++i) {
      const auto& excerpt = input.excerpts[i];
      auto time = excerpt.start_time ? fmt::format(" {}", clock_text(*excerpt.start_time)) : std::string();
      // The printed number is the index plus one. A cited [1] thus means `excerpts[0]`, and
      // whoever resolves the sources must subtract one from the same list in the same order.
      out.append(fmt::format("[{}] {}（{}{}）：{}\n", i + 1, excerpt.meeting_title, date_of_time_stamp(excerpt.meeting_date),
                             time, truncate_with_ellipsis(trim_text(excerpt.snippet), 400)));
    }
    out.append("\n");
  }
  if (!input.mentioned.empty()) {
    out.append("# 已經提過的（不要重複）\n");
    for (std::size_t i = 0; i < input.mentioned.size() && i < 10; ++i)
      out.append("- ").append(input.mentioned[i]).append("\n");
    out.append("\n");
  }
  out.append("# 最近的對話\n").append(format_transcript_lines(input.recent_lines));
  return out;
}

// Gives a field's text, or nothing for a null pointer, a value that is neither text nor number, or
// a filler such as "N/A" or "未定". The number 5 becomes "5". Fillers are compared exactly after
// trimming, so "None" with a capital still passes as text.
std::optional<std::string> json_field_text(const Json* value) {
  if (!value) return std::nullopt;
  std::string text;
  if (value->is_string()) {
    text = trim_text(value->get<std::string>());
  } else if (value->is_number()) {
    text = write_json(*value);
  } else {
    return std::nullopt;
  }
  for (std::string_view nothing : {"", "-", "?", "無", "N/A", "n/a", "？", "null", "none", "未定", "未知", "不明",
                                   "未提及", "未指定"})
    if (text == nothing) return std::nullopt;
  return text;
}

std::expected<std::vector<ParsedSuggestion>, std::string> merge_copilot_suggestions(InterfaceLanguage language,
                                                                                    SuggestionKind kind,
                                                                                    std::string_view reply,
                                                                                    std::size_t excerpt_count) {
  auto text = stripped_reply(reply);
  // The ways of reading go from the plainest to the most forgiving: widest array, widest object,
  // array among words, cut-off reply. The first that gives a list of items decides, even when all
  // its items are then dropped, so an empty result is a success and not a reason to go on.
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto candidate = attempt == 0   ? parse_between(text, '[', ']')
                     : attempt == 1 ? parse_between(text, '{', '}')
                     : attempt == 2 ? parse_array_after_words(text)
                                    : parse_cut_off(text);
    if (!candidate) continue;
    const Json* items = items_of(*candidate);
    if (!items) continue;
    std::vector<ParsedSuggestion> out;
    auto take = [&](const Json& element) {
      // Dropped items take up no place: when the first two of five score 3, the other three are
      // still kept.
      if (out.size() >= items_per_task) return;
      if (auto item = read_item(kind, element, excerpt_count)) out.push_back(std::move(*item));
    };
    if (items->is_array()) {
      for (const auto& element : *items) take(element);
    } else {
      take(*items);
    }
    return out;
  }
  // A reply with nothing left after stripping means no suggestions; words without readable JSON
  // are an error.
  if (text.empty() || text == "[]") return std::vector<ParsedSuggestion>{};
  return std::unexpected(lookup_message(language, "copilot.suggestionsUnreadable"));
}

std::expected<KindItems, std::string> parse_copilot_suggestions(InterfaceLanguage language,
                                                                const std::vector<SuggestionKind>& kinds,
                                                                std::string_view reply, std::size_t excerpt_count) {
  auto text = stripped_reply(reply);
  auto object = parse_between(text, '{', '}');
  // For a reply that stops within a later item, the plain parse fails and the repair keeps the
  // kinds and items finished before the cut.
  if (!object || !object->is_object()) object = parse_cut_off(text);
  if (object && object->is_object()) {
    bool any = std::any_of(kinds.begin(), kinds.end(),
                           [&](SuggestionKind kind) { return object->contains(suggestion_task_key(kind)); });
    // One requested key is enough to treat the object as a combined answer. Without any, it may be
    // a single item or a wrapper, which is left to the code below.
    if (any) {
      KindItems out;
      for (auto kind : kinds) {
        auto found = object->find(suggestion_task_key(kind));
        auto value = found == object->end() ? Json::array() : *found;
        auto items = merge_copilot_suggestions(language, kind, write_json(value), excerpt_count);
        // Each value is written out again and read like a reply of its own. A kind that is missing
        // or unreadable, such as {"risk":null}, gets an empty list and does not cost the other
        // kinds their items.
        out.emplace_back(kind, items ? std::move(*items) : std::vector<ParsedSuggestion>{});
      }
      return out;
    }
  }
  // With one kind, a bare array can still be assigned to it. With several, nothing tells which
  // kind an item belongs to, so such a reply ends as an error below unless it is empty.
  if (kinds.size() == 1) {
    auto items = TRY(merge_copilot_suggestions(language, kinds[0], reply, excerpt_count));
    return KindItems{{kinds[0], std::move(items)}};
  }
  if (text.empty() || text == "{}" || text == "[]") {
    KindItems out;
    for (auto kind : kinds) out.emplace_back(kind, std::vector<ParsedSuggestion>{});
    return out;
  }
  return std::unexpected(lookup_message(language, "copilot.suggestionsUnreadable"));
}

// Returns 0 to 1 for two texts after normalizing: 1 when equal, 0.9 when one of at least six
// characters lies within the other, otherwise twice the shared pairs divided by all pairs. "abcd"
// and "abce" share "ab" and "bc" out of three pairs each, so 2 * 2 / 6 gives about 0.67. Working
// on code points keeps a Chinese character whole.
double suggestion_similarity(std::string_view a, std::string_view b) {
  auto left = meeting_search::decode_utf8(projects::normalize_item_text(a));
  auto right = meeting_search::decode_utf8(projects::normalize_item_text(b));
  if (left.empty() || right.empty()) return 0;
  if (left == right) return 1.0;
  const auto& shorter = left.size() <= right.size() ? left : right;
  const auto& longer = left.size() <= right.size() ? right : left;
  if (shorter.size() >= 6 && longer.find(shorter) != std::u32string::npos) return 0.9;
  auto first = character_pairs(left);
  auto second = character_pairs(right);
  // Two different texts of which one has a single character have nothing to compare; this also
  // keeps the divisor above zero.
  if (first.empty() || second.empty()) return 0;
  std::size_t shared = 0;
  for (const auto& pair : first) shared += second.count(pair);
  return 2.0 * static_cast<double>(shared) / static_cast<double>(first.size() + second.size());
}

// Merges an item into the most similar suggestion of its kind, or appends it. From 0.55 on two
// texts count as the same, so the 0.67 of "abcd" and "abce" would merge.
UpsertOutcome upsert_copilot_suggestion(std::vector<Suggestion>& list, const SuggestionUpsert& upsert) {
  const auto& item = upsert.item;
  constexpr double same = 0.55;
  std::optional<std::size_t> best;
  double best_score = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].kind != upsert.kind) continue;
    auto score = suggestion_similarity(list[i].text, item.text);
    // With `>=` the later entry wins a tie, which is the one added more recently.
    if (score >= same && (!best || score >= best_score)) {
      best = i;
      best_score = score;
    }
  }
  if (best) {
    auto& match = list[*best];
    // The user has already turned this one down, so a rewording of it is dropped and must not
    // bring it back.
    if (match.dismissed) return {UpsertResult::Dropped, {}};
    ++match.seen_count;
    match.updated_at = upsert.now;
    // The held text stays as it is and just the gaps are filled, so a detail already shown is not
    // replaced by a later wording.
    if (!match.owner) match.owner = item.owner;
    if (!match.due) match.due = item.due;
    if (!match.detail) match.detail = item.detail;
    if (!match.t) match.t = item.t;
    for (const auto& source : upsert.cited) {
      // Merging adds sources up to six and skips a place already held, so a point raised again and
      // again does not pile them up.
      if (match.sources.size() >= 6) break;
      if (std::none_of(match.sources.begin(), match.sources.end(),
                       [&](const SourceRef& held) { return same_place(held, source); }))
        match.sources.push_back(source);
    }
    return {UpsertResult::Merged, match.id};
  }
  Suggestion added{.id = upsert.new_id,
                   .kind = upsert.kind,
                   .text = item.text,
                   .detail = item.detail,
                   .t = item.t,
                   .sources = upsert.cited,
                   .owner = item.owner,
                   .due = item.due,
                   .created_at = upsert.now};
  list.push_back(std::move(added));
  // Counted after the append. With 31 active ones the excess is 1 and the one nearest the front
  // goes; the new one stands last, so it stays. Pinned ones neither count nor go.
  std::size_t active = 0, dismissed = 0;
  for (const auto& held : list) {
    if (held.pinned) continue;
    (held.dismissed ? dismissed : active) += 1;
  }
  trim_session_suggestions(list, active > 30 ? active - 30 : 0, dismissed > 60 ? dismissed - 60 : 0);
  return {UpsertResult::Added, upsert.new_id};
}

// Relies on the visit from front to back: the first entries, which were added earliest, use up the
// two counts. The counters are parameters captured by reference, so every call of the predicate
// shares them.
void trim_session_suggestions(std::vector<Suggestion>& list, std::size_t active_excess, std::size_t dismissed_excess) {
  std::erase_if(list, [&](const Suggestion& held) {
    if (held.pinned) return false;
    auto& excess = held.dismissed ? dismissed_excess : active_excess;
    if (excess == 0) return false;
    --excess;
    return true;
  });
}

// Returns true when a flag changed and false when the suggestion already was in that state, so a
// caller can tell whether there is anything to save. The id is looked up before the action is
// checked. `changed` must be worked out before the flags are overwritten.
std::expected<bool, std::string> apply_suggestion_action(InterfaceLanguage language, std::vector<Suggestion>& list,
                                                         std::string_view id, std::string_view action) {
  auto found = std::find_if(list.begin(), list.end(), [&](const Suggestion& held) { return held.id == id; });
  if (found == list.end()) return std::unexpected(lookup_message(language, "copilot.suggestionNotFound"));
  auto& held = *found;
  bool changed = false;
  if (action == "pin") {
    // Pinning lifts a dismissal and dismissing lifts a pin, so neither action leaves both flags
    // set.
    changed = !held.pinned || held.dismissed;
    held.pinned = true;
    held.dismissed = false;
  } else if (action == "unpin") {
    changed = held.pinned;
    held.pinned = false;
  } else if (action == "dismiss") {
    changed = held.pinned || !held.dismissed;
    held.pinned = false;
    held.dismissed = true;
  } else if (action == "restore") {
    changed = held.dismissed;
    // Leaves `pinned` alone, while pinning a dismissed suggestion restores it in the same step.
    held.dismissed = false;
  } else {
    return std::unexpected(lookup_message(language, "copilot.unknownAction", {{"action", std::string(action)}}));
  }
  return changed;
}

}  // namespace tovrinax::copilot
