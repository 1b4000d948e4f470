// Search text analysis shared by the index, the ranked search and the live scan of tovrinax-mcp.
// SQLite's unicode61 tokenizer cannot split Chinese, Japanese or Korean text, so every text is
// analysed first: runs of CJK characters become overlapping two-character tokens and other words
// case-folded tokens ("Schloß" and "schloss" alike), separated by single spaces. Query terms take
// the same form, so a term matches a token by plain equality.
#pragma once

#include "records/word_cut.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::meeting_search {

using tovrinax::is_cjk;

// Whether a question is mostly CJK: twice its CJK characters reach a third of its ASCII letters.
bool is_mostly_cjk(std::string_view text);

// The token text of `text`: "Q3 預算會議, 我" gives "q3 預算 算會 會議 我".
std::string analyze_search_text(std::string_view text);

// The CJK characters of `text` one by one, as a token text ("Q3 預算會議, 我" gives
// "預 算 會 議 我"): what the index of single characters holds, where a one-character term
// finds every chunk that has the character, inside a longer run or not.
std::string cjk_characters_text(std::string_view text);
// Whether a term is one CJK character.
bool is_cjk_character(std::string_view term);

using tovrinax::TextRange;  // characters [from, to) of a text

// The tokens of `text` in order, each with the characters it was made from (a CJK pair covers
// its two characters).
struct SearchToken {
  std::string text;
  TextRange range;
};
std::vector<SearchToken> search_tokens(std::string_view text);

// The characters of `text` that hold one of the terms: its tokens whose accent-free form is that
// of a term, and every place of a one-character CJK term, in text order (a pair of CJK tokens
// that overlap gives two ranges).
std::vector<TextRange> find_terms(std::string_view text, const std::vector<std::string>& terms);

// The search terms of a question: stop words and Chinese filler words dropped, Latin words
// lower-cased, CJK runs as overlapping pairs; distinct, in order, possibly empty.
std::vector<std::string> extract_query_terms(std::string_view question);

// The numbers of a question written with a mark between their groups of digits ("12,500",
// "10:30", "2026-01-04"), each as the index holds it, its groups as tokens in a row ("12 500"):
// the terms give 12 and 500 apart, which a line saying "2,500" or "500 euros" also holds.
std::vector<std::string> number_phrases(std::string_view question);

// The FTS5 match expression: each non-empty term quoted (quotes doubled), joined with " OR ";
// none when no term is left.
std::optional<std::string> join_terms_or(const std::vector<std::string>& terms);

// At most `max_chars` characters of `text` from a third of the window before the first word that
// holds a term at or after character `from` (the first of all when none there does; from the
// start when none does at all), cut between words (or between Chinese and Japanese characters),
// trimmed, with "…" where the text was cut, and the words found marked.
struct Snippet {
  std::string text;
  // The words found, as [from, to) in UTF-16 code units of `text` (what the pages count), in
  // order and merged where they touch.
  std::vector<TextRange> marks;
};
Snippet cut_snippet(std::string_view text, const std::vector<std::string>& terms, std::size_t max_chars, std::size_t from = 0);
std::string make_snippet(std::string_view text, const std::vector<std::string>& terms, std::size_t max_chars);

// The tokens of a token text (the pieces between single spaces).
std::vector<std::string> split_tokens(std::string_view token_text);

}  // namespace tovrinax::meeting_search
