/*
 * Asks the language model for proper nouns worth adding to a project's glossary. Content is
 * gathered from the meetings' summaries, or from the transcripts when no summary text was
 * collected, and goes into a prompt with the terms already known. The reply is then reduced to
 * well-formed new terms, which are returned to the caller and not stored here. Errors travel back
 * as the unexpected value, and TRY ends the function at the first one.
 */
#include "glossary_llm/suggestions.hpp"

#include "assistant/llm.hpp"
#include "core/log.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "meeting_search/unicode_text.hpp"
#include "projects/project_store.hpp"
#include "projects/reply_reading.hpp"
#include "records/caught.hpp"
#include "records/glossary_filters.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "summary_service/language.hpp"
#include "text/output_language.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace tovrinax::glossary {
namespace {

// Counted in characters, not bytes, so Chinese text gets as much room as English.
constexpr std::size_t content_budget = 20000;
constexpr int max_transcript_rows = 2000;
// The prompts name the same number, but the parser enforces it; change them together.
constexpr std::size_t max_suggestions = 40;
// A term over this length is dropped, since a cut name would be wrong, while an overlong note is
// merely shortened.
constexpr std::size_t max_suggested_term_chars = 30;
constexpr std::size_t max_suggested_note_chars = 200;
constexpr std::uint32_t suggest_max_tokens = 3000;
constexpr std::chrono::seconds suggest_time_limit{600};

constexpr std::string_view suggestions_prompt_zh =
    "你是會議記錄整理員。從提供的會議內容找出專有名詞（人名、公司、產品、術語），以及逐字稿裡它們可能被辨識錯的寫法（同音、近音字）。"
    "不要列一般詞彙，不要列已經在詞彙表裡的詞。\n"
    "只輸出 JSON：{\"terms\":[{\"term\":\"嘉新\",\"misheard\":[\"佳鑫\"],\"category\":\"公司\",\"note\":\"客戶\"}]}，最多 40 個；"
    "category 是 人名／公司／產品／術語／其他。";

constexpr std::string_view suggestions_prompt_en =
    "You organize meeting notes. From the meeting content provided, find proper nouns (people, companies, products, "
    "terms) and how the transcript may have misrecognized them (homophones, similar sounds). Do not list common words "
    "or words already in the glossary.\n"
    "Output only JSON: {\"terms\":[{\"term\":\"Acme\",\"misheard\":[\"Acmy\"],\"category\":\"company\",\"note\":"
    "\"client\"}]}, at most 40; category is person / company / product / term / other.";

// The first `count` characters, with "…" when there were more.
std::string truncated(std::string_view text, std::size_t count) {
  // Cutting decoded characters cannot split a multi-byte one. The ellipsis comes on top: a note of
  // 250 characters becomes 200 and "…".
  auto chars = meeting_search::decode_utf8(text);
  if (chars.size() <= count) return std::string(text);
  chars.resize(count);
  return meeting_search::encode_utf8(chars) + "…";
}

// Returns an empty string, not an error, when the project has nothing to read; the caller turns
// that into a message.
std::expected<std::string, std::string> gather_content(InterfaceLanguage language, database::ConnectionPool& pool,
                                                       const std::string& project_id) {
  auto meetings = TRY(projects::list_project_meeting_summaries(language, pool, project_id));
  std::string content;
  std::size_t chars = 0;
  // Walks the list from its last meeting to its first, skipping those without a summary.
  for (auto it = meetings.rbegin(); it != meetings.rend(); ++it) {
    if (!it->summary_text) continue;
    auto block = fmt::format("## {}（{}）\n{}\n\n", it->title, date_of_time_stamp(it->created_at), trim_whitespace(*it->summary_text));
    auto block_chars = utf8_char_count(block);
    // Blocks go in whole, and the first that does not fit ends the loop. With 12000 characters
    // gathered, a block of 9000 stops it, and a shorter one behind it is not tried.
    if (chars + block_chars > content_budget) break;
    content += block;
    chars += block_chars;
  }
  // The transcripts are read only when this is empty, either for want of summaries or because the
  // first one alone exceeded the budget.
  if (!trim_whitespace(content).empty()) return content;
  content.clear();
  chars = 0;
  try {
    auto connection = pool.acquire();
    // Lines come meeting by meeting in spoken order; one without a start time counts as 0 and
    // sorts to the beginning of its meeting.
    auto rows = connection->query(
        "SELECT t.transcript FROM transcripts t JOIN project_meetings pm ON pm.meeting_id = t.meeting_id "
        "WHERE pm.project_id = ? ORDER BY t.meeting_id, COALESCE(t.audio_start_time, 0) LIMIT ?",
        project_id, max_transcript_rows);
    while (rows.step()) {
      auto text = rows.get<std::string>(0);
      auto text_chars = utf8_char_count(text);
      if (chars + text_chars > content_budget) break;
      content.append(text).append("\n");
      chars += text_chars + 1;
    }
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  return content;
}

}  // namespace

// The known terms are joined in one line, with 、 in Chinese and a comma in English; an empty
// glossary is spelt out as none, so the heading is never left bare.
std::string build_glossary_suggest_prompt(const std::vector<GlossaryTerm>& existing, std::string_view content, bool chinese) {
  std::string known;
  for (const auto& term : existing) known.append(known.empty() ? "" : chinese ? "、" : ", ").append(term.term);
  if (!chinese)
    return fmt::format("# Already in the glossary (do not list again)\n{}\n\n# Meeting content\n{}\n\nOutput JSON.",
                       known.empty() ? "(none)" : known, trim_whitespace(content));
  return fmt::format("# 已經在詞彙表裡的詞（不要再列）\n{}\n\n# 會議內容\n{}\n\n請輸出 JSON。", known.empty() ? "（無）" : known,
                     trim_whitespace(content));
}

// A reply that cannot be used gives an empty list, which the caller cannot tell from a model that
// found nothing.
std::vector<TermInput> parse_glossary_suggestions(std::string_view reply, const std::vector<GlossaryTerm>& existing) {
  std::vector<TermInput> out;
  auto found = projects::extract_llm_json(reply);
  if (!found) return out;
  // Parsing without exceptions marks broken JSON as discarded. The type checks that follow must
  // keep their order, as "terms" may be looked up only in an object.
  auto parsed = Json::parse(*found, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("terms") || !parsed["terms"].is_array()) return out;
  std::set<std::string> known;
  for (const auto& term : existing) known.insert(term.term);
  for (const auto& element : parsed["terms"]) {
    // Counts the terms kept, so unusable elements do not use up the limit.
    if (out.size() >= max_suggestions) break;
    if (!element.is_object() || !element.contains("term") || !element["term"].is_string()) continue;
    std::string term(trim_whitespace(element["term"].get<std::string>()));
    if (term.empty() || utf8_char_count(term) > max_suggested_term_chars) continue;
    // The first mention wins: a repeat is dropped together with its misheard forms and note.
    if (!known.insert(term).second) continue;  // in the glossary already, or earlier in this reply
    TermInput input;
    input.term = term;
    if (element.contains("misheard")) input.misheard = clean_misheard_values(element["misheard"], term);
    // A missing or non-string category or note leaves the field at its default and does not cost
    // the term.
    if (element.contains("category") && element["category"].is_string())
      input.category = parse_glossary_category(element["category"].get<std::string>());
    if (element.contains("note") && element["note"].is_string())
      input.note = truncated(trim_whitespace(element["note"].get<std::string>()), max_suggested_note_chars);
    out.push_back(std::move(input));
  }
  return out;
}

std::expected<std::vector<TermInput>, std::string> suggest_glossary_terms(
    InterfaceLanguage interface_language, database::ConnectionPool& pool, const std::string& project_id,
    const std::optional<std::filesystem::path>& config_dir, const meeting_search::LlmServices& services,
    std::string_view output_language) {
  auto existing = TRY(list_glossary_terms(pool, project_id));
  auto content = TRY(gather_content(interface_language, pool, project_id));
  // Checked before the model is resolved, so a project without content gets this message even when
  // no model is set up.
  if (trim_whitespace(content).empty()) return std::unexpected(lookup_message(interface_language, "glossary.projectNoContent"));
  auto llm_target = TRY(meeting_search::resolve_llm_target(pool, {.config_dir = config_dir, .services = services}));
  // The content decides the prompt language, with the output language to fall back on. The system
  // and user prompts both follow this one value, so they cannot end up in different languages.
  auto language = summary::prompt_language_of_text(content, output_language);
  auto system_prompt = pick_prompt_for_output_language(language, suggestions_prompt_zh, suggestions_prompt_en);
  auto reply = TRY(meeting_search::ask_llm_with_timeout(suggest_time_limit, llm_target,
                                                        {.system = system_prompt,
                                                         .user = build_glossary_suggest_prompt(existing, content,
                                                                                               is_chinese_language_code(language)),
                                                         .max_tokens = suggest_max_tokens,
                                                         .task = meeting_search::AssistantTask::Glossary}));
  auto suggestions = parse_glossary_suggestions(reply, existing);
  LOG_INFO("app_lib::glossary", "Glossary suggestions: {} term(s)", suggestions.size());
  return suggestions;
}

}  // namespace tovrinax::glossary
