#include "database/transcript_search.hpp"

#include "database/cjk_grams.hpp"
#include "database/library_index.hpp"
#include "database/sqlite.hpp"
#include "records/text_basics.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>

namespace tovrinax::database {

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Code points of UTF-8 text, with the byte offset where each starts; malformed bytes read as U+FFFD.
struct Decoded {
  std::vector<UChar32> points;
  std::vector<std::size_t> offsets;  // one more than points: the end
};

Decoded decode(std::string_view text) {
  Decoded out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  for (int32_t at = 0; at < length;) {
    out.offsets.push_back(static_cast<std::size_t>(at));
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    out.points.push_back(c < 0 ? 0xFFFD : c);
  }
  out.offsets.push_back(text.size());
  return out;
}

// The full lower-case mapping of one character, as Unicode gives it for a character on its own:
// one character, except capital I with dot above, which lowers to i and a combining dot. Plain
// ASCII is handled inline, the rest by ICU's single-character mapping.
void append_lower(UChar32 c, std::vector<UChar32>& out) {
  if (c < 0x80) {
    out.push_back(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  } else if (c == 0x130) {
    out.push_back('i');
    out.push_back(0x307);
  } else {
    out.push_back(u_tolower(c));
  }
}

// LIKE's own wildcards in a typed query are escaped, so that "50%" finds "50%" and not "500".
std::string like_pattern(std::string_view variant) {
  std::string pattern = "%";
  for (char c : variant) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}


// The index answers while its candidates are under one segment in 16 (and always under 1,000).
constexpr std::int64_t scan_share_divisor = 16;
constexpr std::int64_t scan_share_floor = 1'000;

std::size_t count_code_points(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (c & 0xC0) != 0x80; }));
}

// Any of the variants as a phrase: either index's tokenizer makes a quoted phrase match wherever
// its characters occur in a row, letter case folded, so every segment the LIKE condition accepts
// is among the candidates.
std::string phrase_match(const std::vector<std::string>& variants) {
  std::string match;
  for (const auto& variant : variants) {
    if (!match.empty()) match += " OR ";
    match += '"';
    for (char c : variant) {
      if (c == '"') match += '"';
      match += c;
    }
    match += '"';
  }
  return match;
}

}  // namespace

std::vector<std::string> expand_chinese_variants(std::string_view query, const TraditionalConverter& to_traditional) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> pairs{{
      {"台", "臺"}, {"臺", "台"}, {"裡", "裏"}, {"裏", "裡"}, {"通过", "通過"}, {"通過", "透過"},
  }};
  std::vector<std::string> list{std::string(query), to_traditional ? to_traditional(query) : std::string(query)};
  for (const auto& [from, to] : pairs) {
    auto before = list.size();
    for (std::size_t i = 0; i < before; ++i)
      if (list[i].find(from) != std::string::npos) list.push_back(replace_all(list[i], from, to));
  }
  std::vector<std::string> unique;
  std::set<std::string_view> seen;
  for (const auto& entry : list)
    if (seen.insert(entry).second) unique.push_back(entry);
  return unique;
}

std::string build_transcript_context(std::string_view text, const std::vector<std::string>& terms) {
  constexpr std::size_t window = 60;
  constexpr std::size_t fallback = 200;
  auto decoded = decode(text);
  auto length = decoded.points.size();
  // The lowered text, and for each of its characters the position of the character it came from,
  // so a match is placed in the text as given even where lower-casing changed the length.
  std::vector<UChar32> lowered;
  std::vector<std::size_t> origin;
  for (std::size_t i = 0; i < length; ++i) {
    append_lower(decoded.points[i], lowered);
    origin.resize(lowered.size(), i);
  }
  auto slice = [&](std::size_t from, std::size_t to) {
    return std::string(text.substr(decoded.offsets[from], decoded.offsets[to] - decoded.offsets[from]));
  };
  for (const auto& term : terms) {
    std::vector<UChar32> needle;
    for (auto c : decode(term).points) append_lower(c, needle);
    if (needle.empty()) continue;
    auto found = std::search(lowered.begin(), lowered.end(), needle.begin(), needle.end());
    if (found == lowered.end()) continue;
    auto p = static_cast<std::size_t>(found - lowered.begin());
    auto start_char = origin[p];
    auto end_char = origin[p + needle.size() - 1] + 1;
    auto from = start_char > window ? start_char - window : 0;
    auto to = std::min(length, end_char + window);
    // A window edge inside a word moves to the nearest blank between it and the match, so the
    // excerpt does not open with "ou for joining"; text without blanks (Chinese) keeps its edge.
    auto blank = [&](std::size_t i) { return u_isUWhiteSpace(decoded.points[i]) != 0; };
    if (from > 0 && !blank(from - 1) && !blank(from)) {
      auto next = from;
      while (next < start_char && !blank(next)) ++next;
      if (next < start_char) from = next + 1;
    }
    if (to < length && !blank(to - 1) && !blank(to)) {
      auto back = to;
      while (back > end_char && !blank(back - 1)) --back;
      if (back > end_char) to = back - 1;
    }
    std::string out;
    if (from > 0) out += "...";
    out += slice(from, to);
    if (to < length) out += "...";
    return out;
  }
  return slice(0, std::min(length, fallback));
}

void append_json(std::string& out, const TranscriptSearchResult& result) {
  out += R"({"id":)";
  append_json_string(out, result.id);
  out += R"(,"title":)";
  append_json_string(out, result.title);
  out += R"(,"matchContext":)";
  append_json_string(out, result.match_context);
  out += R"(,"timestamp":)";
  append_json_string(out, result.timestamp);
  out += '}';
}

std::vector<TranscriptSearchResult> search_transcripts(Connection& connection, std::string_view query,
                                                       const TraditionalConverter& to_traditional) {
  std::vector<TranscriptSearchResult> results;
  for_each_transcript_hit(connection, query, to_traditional, [&](TranscriptSearchResult& hit) {
    results.push_back(std::move(hit));
    return true;
  });
  return results;
}

void for_each_transcript_hit(Connection& connection, std::string_view query, const TraditionalConverter& to_traditional,
                             const std::function<bool(TranscriptSearchResult&)>& on_hit) {
  const auto variants = expand_chinese_variants(query, to_traditional);
  TranscriptSearchResult hit;
  for_each_transcript_match(connection, query, to_traditional, [&](const TranscriptMatch& match) {
    hit = {.id = std::string(match.id),
           .title = std::string(match.title),
           .match_context = build_transcript_context(match.text, variants),
           .timestamp = std::string(match.timestamp)};
    return on_hit(hit);
  });
}

void for_each_transcript_match(Connection& connection, std::string_view query, const TraditionalConverter& to_traditional,
                               const std::function<bool(const TranscriptMatch&)>& on_match) {
  if (trim_whitespace(query).empty()) return;
  // The query as typed: white space around it stays part of every pattern, so " x " finds only a
  // lone x.
  const auto variants = expand_chinese_variants(query, to_traditional);
  std::string condition;
  for (std::size_t i = 0; i < variants.size(); ++i)
    condition += (i ? " OR " : "") + std::string("LOWER(t.transcript) LIKE ? ESCAPE '\\'");
  // The indexes name the candidate segments and the same condition decides: a variant of three
  // characters or more is looked up in the trigram index, a shorter one holding a CJK character in
  // the short-word index; any other variant, or an index still being built, means a scan. The
  // order is the one the scan gives (meetings as stored, then each meeting's segments by speaker
  // and as stored, following the meeting-and-speaker index the scan walks).
  // (A NUL would end a phrase early, and a trigram phrase under three characters finds nothing.)
  std::vector<std::string> long_variants, short_variants;
  bool indexable = true;
  for (const auto& variant : variants) {
    if (count_code_points(variant) >= 3 && variant.find('\0') == std::string::npos)
      long_variants.push_back(variant);
    else if (cjk_grams_can_find(variant))
      short_variants.push_back(variant);
    else
      indexable = false;
  }
  bool indexed = indexable && (long_variants.empty() || transcript_index_ready(connection)) &&
                 (short_variants.empty() || short_word_index_ready(connection));
  std::string candidates;
  if (!long_variants.empty())
    candidates += "SELECT rowid AS candidate FROM transcript_trigrams WHERE transcript_trigrams MATCH ?";
  if (!short_variants.empty()) {
    // Rows written since the index was last brought up to date are candidates too.
    if (!connection.in_transaction()) {
      try {
        apply_short_word_changes(connection);
      } catch (const DatabaseError&) {
        // Busy: the logged rows are read as candidates below.
      }
    }
    candidates += std::string(candidates.empty() ? "" : " UNION ") +
                  "SELECT rowid AS candidate FROM transcript_grams WHERE transcript_grams MATCH ? "
                  "UNION SELECT row FROM transcript_gram_changes";
  }
  auto bind_matches = [&](Statement& statement) {
    int next = 1;
    if (!long_variants.empty()) statement.bind(next++, phrase_match(long_variants));
    if (!short_variants.empty()) statement.bind(next++, phrase_match(short_variants));
    return next;
  };
  if (indexed) {
    // Candidates fetched one by one and then sorted cost more than the scan once they are a sizeable
    // share of the segments (a word in every third line): the scan answers those.
    auto last = connection.query("SELECT coalesce(max(rowid), 0) FROM transcripts");
    last.step();
    const std::int64_t enough = std::max<std::int64_t>(scan_share_floor, last.get<std::int64_t>(0) / scan_share_divisor);
    auto count = connection.prepare("SELECT count(*) FROM (SELECT candidate FROM (" + candidates + ") LIMIT ?)");
    count.bind(bind_matches(count), enough);
    count.step();
    indexed = count.get<std::int64_t>(0) < enough;
  }
  // CROSS JOIN keeps the tables in the order written: the candidates drive the join, rather than a
  // walk over every meeting that checks each segment against the candidate list.
  const std::string sql =
      indexed ? "SELECT m.id, m.title, t.transcript, t.timestamp\n"
                "             FROM (" + candidates + ") c\n"
                "             CROSS JOIN transcripts t ON t.rowid = c.candidate\n"
                "             CROSS JOIN meetings m ON m.id = t.meeting_id\n"
                "             WHERE (" +
                    condition + ") AND m.deleted_at IS NULL\n"
                                "             ORDER BY m.rowid, t.speaker, t.rowid"
              : "SELECT m.id, m.title, t.transcript, t.timestamp\n"
                "             FROM meetings m\n"
                "             JOIN transcripts t ON m.id = t.meeting_id\n"
                "             WHERE (" +
                    condition + ") AND m.deleted_at IS NULL";
  auto statement = connection.prepare(sql);
  int first_pattern = indexed ? bind_matches(statement) : 1;
  for (std::size_t i = 0; i < variants.size(); ++i)
    statement.bind(first_pattern + static_cast<int>(i), like_pattern(variants[i]));
  while (statement.step()) {
    TranscriptMatch match{.id = statement.text_view(0),
                          .title = statement.text_view(1),
                          .text = statement.text_view(2),
                          .timestamp = statement.text_view(3)};
    if (!on_match(match)) return;
  }
}

}  // namespace tovrinax::database
