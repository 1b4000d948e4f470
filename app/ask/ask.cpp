#include "ask/ask.hpp"

#include "core/log.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "glossary/prompt_blocks.hpp"
#include "meeting_search/index.hpp"
#include "meeting_search/ranked_query.hpp"
#include "meeting_search/text_analysis.hpp"
#include "meeting_search/unicode_text.hpp"
#include "projects/project_membership.hpp"
#include "records/caught.hpp"
#include "records/utf8.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "text/repetition.hpp"
#include "text/replace_all.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

namespace tovrinax::meeting_search {
namespace {

constexpr std::string_view ask_log = "app_lib::meeting_search::ask";
constexpr std::size_t answer_search_limit = 16;
constexpr std::size_t overview_meetings = 5;
constexpr std::size_t glossary_budget = 1500;
constexpr std::uint32_t answer_tokens = 1024;
// The least characters of excerpts a question is asked with when a model's context holds few.
constexpr std::size_t least_excerpt_chars = 200;

std::string chunk_query(database::Connection& connection) {
  return "SELECT " + hit_columns(connection) + " FROM search_chunks c JOIN meetings m ON m.id = c.meeting_id ";
}

constexpr std::array<std::string_view, 41> overview_words{
    "最近", "上次", "上一場", "上一场", "最新", "哪些會", "哪些会", "什麼會", "什么会", "開了", "开了",
    "重點", "重点", "摘要", "總結", "总结", "整理", "結論", "结论", "決定", "决定", "決議", "决议",
    "待辦", "待办", "行動項目", "行动项目", "summar", "recap", "decision", "decided", "action item",
    "last meeting", "recent", "latest", "overview", "résum", "décision", "décidé", "dernière réunion", "récent"};

bool is_overview_question(std::string_view question) {
  auto lower = lowercase(question);
  return std::any_of(overview_words.begin(), overview_words.end(),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

std::vector<SearchHit> read_hits(database::Statement& statement) {
  std::vector<SearchHit> hits;
  while (statement.step()) hits.push_back(search_row_to_hit(statement));
  return hits;
}

// The first chunk of each of the five newest meetings within the filters' meetings and dates: its
// summary, else its notes, else its transcript. The meetings are walked newest first, so a large
// library costs no more than a small one.
std::vector<SearchHit> overview_hits(database::ConnectionPool& pool, std::string_view question,
                                     const SearchFilters& filters, Date today) {
  auto bounds = filters;
  if (auto range = inferred_date_range(question, filters, today)) {
    bounds.date_from = format_rfc3339_utc(range->start);
    bounds.date_to = format_rfc3339_utc(range->end);
  }
  constexpr std::string_view first_chunks = "c.seq = 0 AND c.kind IN ('summary', 'notes', 'transcript')";
  std::string sql = fmt::format(
      "SELECT m.id FROM meetings m WHERE EXISTS (SELECT 1 FROM search_chunks c WHERE c.meeting_id = m.id AND {})",
      first_chunks);
  std::vector<std::string> values;
  append_date_conditions(bounds, sql, values);
  append_meeting_condition(bounds, "m.id", sql, values);
  sql += " ORDER BY datetime(m.created_at) DESC, m.id LIMIT ?";
  auto connection = pool.acquire();
  std::vector<std::string> meetings;
  {
    auto statement = connection->prepare(sql);
    int index = 0;
    for (const auto& value : values) statement.bind(++index, value);
    statement.bind(++index, static_cast<std::int64_t>(overview_meetings));
    while (statement.step()) meetings.push_back(statement.get<std::string>(0));
  }
  std::vector<SearchHit> hits;
  auto first = connection->prepare(fmt::format(
      "{}WHERE c.meeting_id = ? AND {} ORDER BY CASE c.kind WHEN 'summary' THEN 0 WHEN 'notes' THEN 1 ELSE 2 END LIMIT 1",
      chunk_query(*connection), first_chunks));
  for (const auto& meeting : meetings) {
    first.reset();
    first.bind(1, meeting);
    if (!first.step()) continue;
    auto hit = search_row_to_hit(first);
    describe_opening(hit);
    hits.push_back(std::move(hit));
  }
  return hits;
}

void widen_with_overview(std::vector<SearchHit>& hits, bool& relaxed, std::vector<SearchHit> overview) {
  if (overview.empty()) return;
  if (relaxed) {
    hits.clear();
    relaxed = false;
  }
  std::vector<SearchHit> widened;
  std::set<std::int64_t> seen;
  auto keep = [&](SearchHit hit) {
    if (seen.insert(hit.chunk_id).second) widened.push_back(std::move(hit));
  };
  auto head = std::min<std::size_t>(3, hits.size());
  for (std::size_t i = 0; i < head; ++i) keep(hits[i]);
  for (auto& hit : overview) keep(std::move(hit));
  for (std::size_t i = head; i < hits.size(); ++i) keep(hits[i]);
  hits = std::move(widened);
}

void widen_with_summary(database::ConnectionPool& pool, std::vector<SearchHit>& hits) {
  auto connection = pool.acquire();
  auto statement = connection->query(
      fmt::format("{}WHERE c.meeting_id = ? AND c.kind = 'summary' AND c.seq = 0", chunk_query(*connection)),
      hits.front().meeting_id);
  if (!statement.step()) return;
  auto summary = search_row_to_hit(statement);
  describe_opening(summary);
  auto near = std::min<std::size_t>(8, hits.size());
  if (std::any_of(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(near),
                  [&](const SearchHit& hit) { return hit.chunk_id == summary.chunk_id; }))
    return;
  std::erase_if(hits, [&](const SearchHit& hit) { return hit.chunk_id == summary.chunk_id; });
  hits.insert(hits.begin() + 1, std::move(summary));
}

std::vector<HitWithContext> with_neighbours(database::ConnectionPool& pool, std::vector<SearchHit> hits) {
  std::vector<HitWithContext> out;
  for (auto& hit : hits) {
    HitWithContext item{std::move(hit), {}};
    if (item.hit.kind == "transcript") {
      auto connection = pool.acquire();
      auto statement = connection->query(
          fmt::format("{}WHERE c.meeting_id = ? AND c.kind = ? AND c.seq BETWEEN ? AND ? ORDER BY c.seq",
                      chunk_query(*connection)),
          item.hit.meeting_id, item.hit.kind, item.hit.seq - 1, item.hit.seq + 1);
      item.context = read_hits(statement);
    }
    out.push_back(std::move(item));
  }
  return out;
}

// Whether a question holds Japanese kana or Korean Hangul: CJK, but not Chinese.
bool writes_kana_or_hangul(std::string_view text) {
  for (char32_t c : decode_utf8(text))
    if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF)) return true;
  return false;
}

std::string glossary_blocks(database::ConnectionPool& pool, const std::vector<Citation>& excerpts, bool chinese) {
  std::set<std::string> projects;
  std::string collected;
  std::size_t used = 0;
  for (const auto& excerpt : excerpts) {
    // A meeting whose project cannot be read adds no block; the failure's text is not used.
    auto project = find_meeting_project(InterfaceLanguage::en, pool, excerpt.meeting_id);
    if (!project || !*project || !projects.insert(**project).second) continue;
    auto block = glossary::glossary_block_for_project(pool, **project, chinese);
    if (!block) continue;
    auto length = decode_utf8(*block).size();
    if (used + length > glossary_budget) break;
    if (!collected.empty()) collected += "\n\n";
    collected += *block;
    used += length;
  }
  return collected;
}

// A follow-up with the words it is wrapped in put in other words: `opening` before the previous
// question, `answer` before the previous answer and `now` before the question; any other question
// as it is.
std::string rewrapped(std::string_view question, std::string_view opening, std::string_view answer,
                      std::string_view now) {
  if (!question.starts_with(follow_up_opening)) return std::string(question);
  auto text = std::string(opening) + replace_all(question.substr(follow_up_opening.size()), follow_up_answer, answer);
  return replace_all(text, follow_up_question, now);
}

// What is searched of a question: a follow-up without the words it is wrapped in.
std::string words_to_search(std::string_view question) { return rewrapped(question, "", "\n", "\n"); }

// A follow-up as a prompt in English has it: the words around the exchange before it are in
// English too, where the Chinese ones drew a small model into answering in Chinese.
std::string in_prompt_words(std::string_view question, bool chinese_prompt) {
  if (chinese_prompt) return std::string(question);
  return rewrapped(question, "(Continuing the conversation. The previous question: ", "  The previous answer: ",
                   ")\nThe question now: ");
}

}  // namespace

std::expected<SearchAnswer, std::string> answer_with_citations(InterfaceLanguage language, const std::expected<LlmTarget, std::string>& target,
                                                               database::ConnectionPool& pool, std::string_view question,
                                                               const SearchFilters& filters, Date today, std::string_view own_words) {
  auto asked = encode_utf8(trim_white_space(decode_utf8(question)));
  if (asked.empty()) return std::unexpected(lookup_message(language, "ask.emptyQuestion"));
  // The language is the user's: the Chinese words a follow-up is wrapped in are not.
  auto said = encode_utf8(trim_white_space(decode_utf8(own_words)));
  if (said.empty()) said = asked;
  bool chinese = is_mostly_cjk(said);
  // The model is prompted in Chinese, and told to answer in Chinese, only for a question in
  // Chinese: a Japanese or Korean one is asked with the prompt that answers in its own language.
  bool chinese_prompt = chinese && !writes_kana_or_hangul(said);
  auto limited = filters;
  limited.limit = answer_search_limit;
  const auto searched_words = words_to_search(asked);
  auto searched = TRY(query_meetings(language, pool, searched_words, limited, today));

  SearchAnswer answer;
  answer.date_range = searched.date_range;
  answer.date_range_relaxed = searched.date_range_relaxed;
  auto hits = std::move(searched.hits);
  std::vector<HitWithContext> found;
  std::vector<Citation> excerpts;
  try {
    if (filters.kinds && !filters.kinds->empty()) {
      // The caller chose the kinds: nothing is added.
    } else if (is_overview_question(searched_words)) {
      widen_with_overview(hits, answer.date_range_relaxed, overview_hits(pool, searched_words, filters, today));
    } else if (!hits.empty()) {
      widen_with_summary(pool, hits);
    }
    found = with_neighbours(pool, std::move(hits));
    excerpts = build_citations(found);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }

  if (excerpts.empty()) {
    // Every reader of the answer shows this text as it is (a conversation keeps it, other programs
    // read it): it is the interface language's, whatever the question's.
    answer.text = lookup_message(language, "ask.noMatch");
    answer.no_match = true;
    return answer;
  }
  const auto system = answer_system_prompt(chinese_prompt);
  const auto put = in_prompt_words(asked, chinese_prompt);
  std::string user_message;
  std::string glossaries;
  auto ask_about = [&](const std::vector<Citation>& read) -> std::expected<summary::ChatAnswer, std::string> {
    user_message = build_answer_context(put, read, format_date(today), chinese_prompt);
    glossaries = glossary_blocks(pool, read, chinese_prompt);
    if (!glossaries.empty()) user_message += fmt::format("\n\n{}", glossaries);
    if (!target) return std::unexpected(target.error());
    return send_llm_request_with_reasoning(
        whole_answer_timeout, *target,
        {.system = system, .user = user_message, .max_tokens = answer_tokens, .task = AssistantTask::MeetingQa}, {});
  };
  auto reply = ask_about(excerpts);
  // A model of a short context (a file brought from another program reads 1,024 tokens) is given
  // fewer excerpts, as many as leave a quarter of its context to the answer, at the rate of
  // characters to tokens the prompt it refused had.
  for (int tries = 0; tries < 3 && !reply; ++tries) {
    auto overflow = read_prompt_overflow(reply.error());
    if (!overflow || overflow->prompt_tokens <= overflow->context * 3 / 4) break;
    std::size_t excerpt_chars = 0;
    for (const auto& excerpt : excerpts) excerpt_chars += utf8_char_count(excerpt.excerpt);
    const double chars_per_token = static_cast<double>(utf8_char_count(system) + utf8_char_count(user_message)) /
                                   static_cast<double>(overflow->prompt_tokens);
    const auto over_chars = static_cast<std::size_t>(
        std::ceil(static_cast<double>(overflow->prompt_tokens - overflow->context * 3 / 4) * chars_per_token));
    // Excerpts too short to hold an answer are no help: the model's limit is said instead.
    if (over_chars + least_excerpt_chars > excerpt_chars) break;
    auto fewer = build_citations(found, excerpt_chars - over_chars);
    if (fewer.empty()) break;
    LOG_INFO(ask_log, "The prompt of {} tokens is longer than the model's context of {}; asking again with {} excerpts of "
             "{} characters at most",
             overflow->prompt_tokens, overflow->context, fewer.size(), excerpt_chars - over_chars);
    excerpts = std::move(fewer);
    reply = ask_about(excerpts);
  }
  answer.sources = excerpts;
  if (!reply) {
    answer.error = shorten_error_text(reply.error());
    return answer;
  }
  // A model caught repeating one piece of text writes it until its budget stops it (a small model
  // gives the question back a hundred times, then pieces of its instructions): that is no answer.
  if (reply->cut_off && ends_in_a_loop(reply->text)) {
    LOG_WARN(ask_log, "The answer stopped at its token limit repeating itself (reply_len: {})", reply->text.size());
    answer.error = lookup_message(language, "ask.repeating");
    return answer;
  }
  auto cleaned = clean_answer_text(reply->text);
  auto text = without_recited_prompt(cleaned, put, excerpts, format_date(today), chinese_prompt, glossaries);
  if (text.empty()) {
    // A reply that only gave the excerpts back is no empty one: a larger model would answer.
    answer.error = lookup_message(language, cleaned.empty() ? "ask.emptyReply" : "ask.recitedOnly");
    return answer;
  }
  text = with_bracketed_citations(text, excerpts.size());
  auto numbers = parse_citation_numbers(text, excerpts.size());
  answer.no_match = is_no_match_answer(text, numbers.size());
  answer.citations = pick_cited_excerpts(numbers, excerpts);
  answer.text = std::move(text);
  return answer;
}

std::expected<SearchAnswer, std::string> ask_meetings(const std::optional<std::filesystem::path>& config_dir,
                                                      database::ConnectionPool& pool,
                                                      const LlmServices& services, std::string_view question,
                                                      const SearchFilters& filters, std::string_view own_words) {
  auto target =
      resolve_llm_target(pool, {.config_dir = config_dir, .services = services, .feature = LlmFeature::AskPip});
  auto answer = answer_with_citations(services.language, target, pool, question, filters, local_today(), own_words);
  if (answer && answer->text && !answer->error && target) answer->model = llm_target_model_name(*target);
  return answer;
}

}  // namespace tovrinax::meeting_search
