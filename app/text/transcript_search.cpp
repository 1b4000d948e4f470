/*
 * Widens a query to several spellings, lets the database find the segments that contain one of
 * them, and cuts a snippet from each hit. The same list of variants serves the SQL condition and
 * the snippet, so both look for the same spellings. Snippets are measured in code points, not
 * bytes, so text is decoded before the search and encoded again after the cut.
 */
#include "text/transcript_search.hpp"

#include "database/sqlite.hpp"
#include "records/text_basics.hpp"
#include "text/chinese.hpp"
#include "text/replace_all.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tovrinax {
namespace {

// Malformed bytes become U+FFFD instead of being dropped, so the result holds valid code points.
// The byte count reserved is an upper bound, as a code point takes at least one byte.
std::vector<UChar32> code_points(std::string_view text) {
  std::vector<UChar32> points;
  points.reserve(text.size());
  int32_t at = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  while (at < length) {
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    points.push_back(c < 0 ? 0xFFFD : c);
  }
  return points;
}

// U8_APPEND_UNSAFE checks neither the code point nor the room left: the points must be valid, as
// code_points makes them, and four bytes hold the longest UTF-8 form.
std::string utf8_of(std::span<const UChar32> points) {
  std::string text;
  for (UChar32 c : points) {
    char buffer[4];
    int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, c);
    text.append(buffer, static_cast<std::size_t>(length));
  }
  return text;
}

// LIKE's own wildcards in a typed query are escaped so that "50%" finds "50%" and nothing else.
std::string like_pattern(std::string_view variant) {
  std::string pattern = "%";
  for (char c : variant) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

constexpr std::size_t context_chars = 60;
constexpr std::size_t unmatched_context_chars = 200;

}  // namespace

Json to_json(const TranscriptSearchResult& result) {
  return Json{{"id", result.id},
              {"title", result.title},
              {"matchContext", result.match_context},
              {"timestamp", result.timestamp}};
}

std::vector<std::string> expand_chinese_variants(std::string_view query) {
  std::vector<std::string> variants;
  variants.push_back(lowercase_unicode(query));
  variants.push_back(lowercase_unicode(convert_to_traditional_chinese(variants.front())));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> swaps{{
      {"台", "臺"}, {"臺", "台"}, {"裡", "裏"}, {"裏", "裡"}, {"通过", "通過"}, {"通過", "透過"},
  }};
  for (const auto& [from, to] : swaps) {
    // The count is fixed before the loop, so a swap does not run over its own results, while later
    // swaps do: "通过" gives "通過", which the last swap turns into "透過". Each swap at most doubles
    // the list, from 2 to 128 over six swaps.
    const std::size_t before = variants.size();
    for (std::size_t i = 0; i < before; ++i)
      if (variants[i].find(from) != std::string::npos) variants.push_back(replace_all(variants[i], from, to));
  }
  std::vector<std::string> distinct;
  for (auto& variant : variants)
    if (std::find(distinct.begin(), distinct.end(), variant) == distinct.end()) distinct.push_back(std::move(variant));
  return distinct;
}

std::string build_transcript_context(std::string_view text, const std::vector<std::string>& variants) {
  const std::vector<UChar32> original = code_points(text);
  std::vector<UChar32> lowered(original.size());
  // One character for one: the first character of each lower-case mapping keeps positions aligned.
  std::transform(original.begin(), original.end(), lowered.begin(), [](UChar32 c) { return u_tolower(c); });
  const std::size_t length = original.size();
  // The order of the variants decides, not the place in the text: an earlier variant wins even
  // when a later one occurs nearer the start.
  for (const auto& variant : variants) {
    const std::vector<UChar32> needle = code_points(variant);
    // std::search finds an empty needle at position 0, which would pass for a hit.
    if (needle.empty() || needle.size() > length) continue;
    auto found = std::search(lowered.begin(), lowered.end(), needle.begin(), needle.end());
    if (found == lowered.end()) continue;
    const std::size_t at = static_cast<std::size_t>(found - lowered.begin());
    // The comparison keeps the unsigned subtraction from wrapping. A hit of 3 characters at 100
    // gives 40 to 163, a hit at 10 starts at 0.
    const std::size_t start = at > context_chars ? at - context_chars : 0;
    const std::size_t end = std::min(length, at + needle.size() + context_chars);
    std::string snippet = at > context_chars ? "..." : "";
    snippet += utf8_of(std::span(original).subspan(start, end - start));
    if (at + needle.size() + context_chars < length) snippet += "...";
    return snippet;
  }
  return utf8_of(std::span(original).first(std::min(length, unmatched_context_chars)));
}

std::vector<TranscriptSearchResult> search_transcripts(database::Connection& connection, std::string_view query) {
  if (trim_whitespace(query).empty()) return {};
  // White space around the query stays part of every variant: " x " finds only a lone x.
  const std::vector<std::string> variants = expand_chinese_variants(query);
  std::string condition;
  for (std::size_t i = 0; i < variants.size(); ++i)
    condition += (i ? " OR " : "") + std::string("LOWER(t.transcript) LIKE ? ESCAPE '\\'");
  // The brackets matter: AND binds tighter than OR, so without them the trash filter would apply
  // to the last variant alone. The join gives one row per segment, so a meeting's id can repeat.
  const std::string sql =
      "SELECT m.id, m.title, t.transcript, t.timestamp\n"
      "             FROM meetings m\n"
      "             JOIN transcripts t ON m.id = t.meeting_id\n"
      "             WHERE (" +
      condition + ") AND m.deleted_at IS NULL";
  auto statement = connection.prepare(sql);
  // Parameters count from 1, the columns read below from 0.
  for (std::size_t i = 0; i < variants.size(); ++i)
    statement.bind(static_cast<int>(i + 1), like_pattern(variants[i]));
  std::vector<TranscriptSearchResult> results;
  while (statement.step()) {
    auto text = statement.get<std::string>(2);
    results.push_back({.id = statement.get<std::string>(0),
                       .title = statement.get<std::string>(1),
                       .match_context = build_transcript_context(text, variants),
                       .timestamp = statement.get<std::string>(3)});
  }
  return results;
}

}  // namespace tovrinax
