// The text work around an answer from the meetings: numbered excerpts cut from the hits within a
// character budget, the prompts that present them, and the reading of the model's reply (reasoning
// removed, the excerpt numbers it cites, a reply that found nothing).
#pragma once

#include "meeting_search/ranked_query.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::meeting_search {

inline constexpr std::string_view no_match_text_en = "No relevant content found.";
inline constexpr std::string_view no_match_text_zh = "找不到相關內容";

struct HitWithContext {
  SearchHit hit;
  std::vector<SearchHit> context;  // neighbour chunks of a transcript hit, the hit's own included
};

struct Citation {
  std::size_t index = 0;  // from 1
  std::int64_t chunk_id = 0;
  std::string meeting_id;
  std::string meeting_title;
  std::string meeting_date;
  std::string kind;
  std::optional<double> start_time;
  std::optional<std::string> segment_id;
  std::string snippet;
  // When the words found were said (the hit's lines that hold them), for the page's player; none
  // for other kinds than transcript.
  std::optional<double> match_start;
  std::optional<double> match_end;
  std::vector<TextRange> snippet_marks;
  std::string excerpt;  // what the model reads; never sent to the pages
};

// At most 8 excerpts, each at most 900 characters (and "…"), 6000 characters in all, or
// `budget_chars` for a model whose context holds less (then each excerpt, the first one included,
// is cut to that many characters and "…" too); a chunk never appears in two excerpts.
inline constexpr std::size_t excerpts_budget_chars = 6000;
std::vector<Citation> build_citations(const std::vector<HitWithContext>& hits, std::size_t budget_chars = excerpts_budget_chars);
std::string answer_system_prompt(bool chinese);
std::string build_answer_context(std::string_view question, const std::vector<Citation>& excerpts,
                                 std::string_view today, bool chinese);
std::string clean_answer_text(std::string_view text);
// The reply without the parts of the user message it writes back (small models recite the
// excerpts, each under its header with its number, the question, and the lines of the `glossary`
// added after it): what is recited is no answer, and its numbers cite nothing. The reply
// unchanged when it recites nothing.
std::string without_recited_prompt(std::string_view reply, std::string_view question, const std::vector<Citation>& excerpts,
                                   std::string_view today, bool chinese, std::string_view glossary = {});
// The excerpts a reply names in a looser form than "[1]" or "[1, 2]" ("[Source 1]", "(Excerpt 2)",
// "[片段3]", a bare "(1)" that closes a statement) written as "[1]", "[2]", …, so the pages and the
// citations read the same markers; only numbers of the `excerpt_count` excerpts are rewritten.
std::string with_bracketed_citations(std::string_view text, std::size_t excerpt_count);
std::vector<std::size_t> parse_citation_numbers(std::string_view text, std::size_t excerpt_count);
bool is_no_match_answer(std::string_view text, std::size_t cited_count);
std::vector<Citation> pick_cited_excerpts(const std::vector<std::size_t>& numbers, const std::vector<Citation>& excerpts);
std::string shorten_error_text(std::string_view text);

}  // namespace tovrinax::meeting_search
