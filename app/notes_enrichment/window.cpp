#include "notes_enrichment/window.hpp"

#include "meeting_search/unicode_text.hpp"
#include "records/utf8.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

namespace tovrinax::notes_enrichment {
namespace {

// Takes the lines at `order` until the next one would bring the total over the cap (the first is
// always taken), then gives the taken ones back in transcript order.
std::vector<CopilotLine> take_under_cap(const std::vector<CopilotLine>& lines, const std::vector<std::size_t>& order) {
  std::vector<std::size_t> taken;
  std::size_t total = 0;
  for (auto at : order) {
    auto size = utf8_char_count(lines[at].text);
    if (!taken.empty() && total + size > excerpt_char_cap) break;
    total += size;
    taken.push_back(at);
  }
  std::sort(taken.begin(), taken.end());
  std::vector<CopilotLine> out;
  for (auto at : taken) out.push_back(lines[at]);
  return out;
}

bool letter_or_digit(char32_t c) {
  auto code = static_cast<UChar32>(c);
  return u_hasBinaryProperty(code, UCHAR_ALPHABETIC) || u_getIntPropertyValue(code, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace

std::vector<CopilotLine> select_time_window(const std::vector<CopilotLine>& lines, double t) {
  std::vector<std::size_t> candidates;
  std::size_t total = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].end >= t - 60 && lines[i].start <= t + 180) {
      candidates.push_back(i);
      total += utf8_char_count(lines[i].text);
    }
  }
  if (total > excerpt_char_cap)
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
      return std::fabs(lines[a].start - t) < std::fabs(lines[b].start - t);
    });
  return take_under_cap(lines, candidates);
}

std::vector<CopilotLine> select_hit_window(const std::vector<CopilotLine>& lines,
                                           const std::vector<std::pair<double, double>>& ranges) {
  std::vector<std::size_t> overlapping;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    bool hit = std::any_of(ranges.begin(), ranges.end(), [&](const auto& range) {
      return lines[i].end >= range.first && range.second >= lines[i].start;
    });
    if (hit) overlapping.push_back(i);
  }
  return take_under_cap(lines, overlapping);
}

std::set<std::u32string> char_bigrams(std::string_view text) {
  std::u32string kept;
  for (char32_t c : meeting_search::decode_utf8(text))
    if (letter_or_digit(c)) kept += meeting_search::lowercase(std::u32string_view(&c, 1));
  std::set<std::u32string> pairs;
  for (std::size_t i = 0; i + 1 < kept.size(); ++i) pairs.insert(kept.substr(i, 2));
  return pairs;
}

std::vector<CopilotLine> select_similar_window(const std::vector<CopilotLine>& lines, std::string_view note_text) {
  auto note = char_bigrams(note_text);
  if (note.empty()) return {};
  std::vector<std::pair<std::size_t, std::size_t>> scored;  // (score, position)
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto pairs = char_bigrams(lines[i].text);
    auto shared = static_cast<std::size_t>(
        std::count_if(pairs.begin(), pairs.end(), [&](const auto& pair) { return note.count(pair) > 0; }));
    if (shared > 0) scored.emplace_back(shared, i);
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::size_t> positions;
  for (std::size_t k = 0; k < scored.size() && k < 4; ++k) {
    auto at = scored[k].second;
    for (std::size_t p = at == 0 ? 0 : at - 1; p <= at + 1 && p < lines.size(); ++p)
      if (std::find(positions.begin(), positions.end(), p) == positions.end()) positions.push_back(p);
  }
  std::sort(positions.begin(), positions.end());
  return take_under_cap(lines, positions);
}

}  // namespace tovrinax::notes_enrichment
