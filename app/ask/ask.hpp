// Answers to questions from the user's own meetings: the search, widened with meeting summaries
// and neighbouring transcript chunks, cut into numbered excerpts that the assistant model answers
// from, citing them as [n].
#pragma once

#include "meeting_search/answer.hpp"
#include "meeting_search/date_inference.hpp"
#include "assistant/llm.hpp"
#include "meeting_search/ranked_query.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::database {
class ConnectionPool;
}

namespace tovrinax::meeting_search {

struct SearchAnswer {
  std::optional<std::string> text;  // none when `error` is set
  bool no_match = false;
  std::optional<std::string> error;
  std::vector<Citation> citations;  // what the text cites, in order of first citation
  std::vector<Citation> sources;    // every excerpt the model was given
  std::optional<DateRange> date_range;
  bool date_range_relaxed = false;
  std::optional<std::string> model;
};

// The words a follow-up question is asked in, around the exchange before it and the question:
// （接續上一輪對話。上一個問題：… 　上一個回答：…）\n目前的問題：…
// They are not searched: the meetings that say 問題 or 目前 have nothing to do with a follow-up.
inline constexpr std::string_view follow_up_opening = "（接續上一輪對話。上一個問題：";
inline constexpr std::string_view follow_up_answer = "　上一個回答：";
inline constexpr std::string_view follow_up_question = "）\n目前的問題：";

// The answer flow for a resolved model (or the text of why none could be resolved). Blocking.
// `own_words` are the user's own question when `question` wraps it (a follow-up asked with the
// exchange before it): they choose the prompt's language and the text of nothing found. Empty:
// the question does.
std::expected<SearchAnswer, std::string> answer_with_citations(InterfaceLanguage language, const std::expected<LlmTarget, std::string>& target,
                                                               database::ConnectionPool& pool, std::string_view question,
                                                               const SearchFilters& filters, Date today, std::string_view own_words = {});

// Resolves the summary settings' model and answers; the answer names the model when it has text.
std::expected<SearchAnswer, std::string> ask_meetings(const std::optional<std::filesystem::path>& config_dir,
                                                      database::ConnectionPool& pool,
                                                      const LlmServices& services, std::string_view question,
                                                      const SearchFilters& filters, std::string_view own_words = {});

}  // namespace tovrinax::meeting_search
