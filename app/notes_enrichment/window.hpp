// The part of a meeting's transcript that belongs to one note line: the talk around the line's
// time, else the lines the search found for it, else the lines that share character pairs with
// it. Each excerpt stays under about 4000 characters and keeps transcript order.
#pragma once

#include "notes_enrichment/record.hpp"

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax::notes_enrichment {

inline constexpr std::size_t excerpt_char_cap = 4000;

// Lines overlapping t - 60 s to t + 180 s; over the cap the nearest starts are kept.
std::vector<CopilotLine> select_time_window(const std::vector<CopilotLine>& lines, double t);
// Lines overlapping any of the (start, end) ranges.
std::vector<CopilotLine> select_hit_window(const std::vector<CopilotLine>& lines,
                                           const std::vector<std::pair<double, double>>& ranges);
// Pairs of neighbouring letters or digits, lower-cased.
std::set<std::u32string> char_bigrams(std::string_view text);
// The four lines sharing the most pairs with the note, each with its neighbours.
std::vector<CopilotLine> select_similar_window(const std::vector<CopilotLine>& lines, std::string_view note_text);

}  // namespace tovrinax::notes_enrichment
