#include "database/transcript_search.hpp"

#include "database/sqlite/cjk_grams.hpp"
#include "database/library_index.hpp"
#include "database/sqlite/sqlite.hpp"
#include "records/text_basics.hpp"
#include "records/unicode_case.hpp"
#include "records/utf8.hpp"
#include "text/replace_all.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <set>

namespace tovrinax::database {

namespace {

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

// The index answers while its candidates are under one segment in 16 (and always under 1,000).
constexpr std::int64_t scan_share_divisor = 16;
constexpr std::int64_t scan_share_floor = 1'000;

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

std::vector<std::string> transcript_search_variants(std::string_view query, const TraditionalConverter& to_traditional,
                                                   CaseRules rules) {
  std::vector<std::string> needles;
  for (const auto& variant : expand_chinese_variants(query, to_traditional)) {
    auto needle = fold_for_search(variant, rules);
    if (needles.size() < 128 && std::find(needles.begin(), needles.end(), needle) == needles.end())
      needles.push_back(std::move(needle));
  }
  return needles;
}

namespace {

// The spellings under which the trigram index (which lower-cases letters one for one, and knows
// neither "ss" for ß nor a capital I with dot above as i) holds every text whose folded form
// holds the folded needle: each "ss" also as ß, each i also as İ, and by Turkish rules each ı
// also as i (the index's lower-case of I). None when that makes more than `limit` spellings.
std::optional<std::vector<std::string>> index_spellings(std::string_view needle, CaseRules rules, std::size_t limit) {
  struct Choice {
    std::size_t at, length;
    std::string_view other;
  };
  std::vector<Choice> choices;
  for (std::size_t at = 0; at < needle.size();) {
    if (needle.substr(at, 2) == "ss") {
      choices.push_back({at, 2, "ß"});
      at += 2;
    } else if (needle[at] == 'i') {
      choices.push_back({at, 1, "İ"});
      at += 1;
    } else if (rules == CaseRules::turkish && needle.substr(at, 2) == "ı") {
      choices.push_back({at, 2, "i"});
      at += 2;
    } else {
      at += 1;
    }
    if (choices.size() > 16) return std::nullopt;
  }
  if ((std::size_t{1} << choices.size()) > limit) return std::nullopt;
  std::vector<std::string> spellings;
  for (std::size_t choice = 0; choice < (std::size_t{1} << choices.size()); ++choice) {
    std::string spelling;
    std::size_t from = 0;
    for (std::size_t k = 0; k < choices.size(); ++k) {
      spelling += needle.substr(from, choices[k].at - from);
      spelling += (choice >> k) & 1 ? choices[k].other : needle.substr(choices[k].at, choices[k].length);
      from = choices[k].at + choices[k].length;
    }
    spelling += needle.substr(from);
    spellings.push_back(std::move(spelling));
  }
  return spellings;
}

}  // namespace

TranscriptContext build_transcript_context(std::string_view text, const std::vector<std::string>& terms,
                                           CaseRules rules) {
  constexpr std::size_t window = 60;
  constexpr std::size_t fallback = 200;
  auto decoded = decode(text);
  auto length = decoded.points.size();
  std::u32string chars(decoded.points.begin(), decoded.points.end());
  // The lowered text, and for each of its characters the position of the character it came from,
  // so a match is placed in the text as given even where lower-casing changed the length.
  std::u32string lowered;
  std::vector<std::size_t> origin;
  for (std::size_t i = 0; i < length; ++i) {
    append_search_fold(static_cast<char32_t>(decoded.points[i]), rules, lowered);
    origin.resize(lowered.size(), i);
  }
  auto slice = [&](std::size_t from, std::size_t to) {
    return std::string(text.substr(decoded.offsets[from], decoded.offsets[to] - decoded.offsets[from]));
  };
  auto utf16 = [&](std::size_t from, std::size_t to) {
    std::size_t units = 0;
    for (auto i = from; i < to; ++i) units += chars[i] > 0xFFFF ? 2 : 1;
    return units;
  };
  std::vector<std::u32string> needles;
  for (const auto& term : terms) {
    std::u32string needle;
    for (auto c : decode(term).points) append_search_fold(static_cast<char32_t>(c), rules, needle);
    if (!needle.empty()) needles.push_back(std::move(needle));
  }
  // Where the characters that fold into the lowered text up to `k` end: a syllable written as its
  // letters is one lowered character that begins at its first letter.
  auto end_of = [&](std::size_t k) { return k + 1 < lowered.size() ? std::max(origin[k] + 1, origin[k + 1]) : length; };
  auto find_from = [&](const std::u32string& needle, std::size_t at) {
    auto found = lowered.find(needle, at);
    return found == std::u32string::npos ? std::optional<std::size_t>() : std::optional<std::size_t>(found);
  };
  auto blank = [&](std::size_t at) { return u_isUWhiteSpace(static_cast<UChar32>(chars[at])); };

  TranscriptContext context;
  for (const auto& needle : needles) {
    auto p = find_from(needle, 0);
    if (!p) continue;
    auto start_char = origin[*p];
    auto end_char = end_of(*p + needle.size() - 1);
    auto from = start_char > window ? start_char - window : 0;
    auto to = std::min(length, end_char + window);
    // A window that opens inside a word starts after it and the separators that follow; one that
    // closes inside a word, or inside what reads as one character (an emoji with its skin tone),
    // ends before it; neither goes past the match, and a match inside the word the window cuts (a
    // long compound) keeps the edge.
    if (from > 0) {
      auto next = from;
      while (next < start_char && splits_word(chars, next)) ++next;
      if (next < start_char) {
        from = next;
        while (from < start_char && !inside_word(chars, from) && !is_cjk(chars[from])) ++from;
      }
    }
    if (to < length) {
      auto back = to;
      while (back > end_char && splits_word(chars, back)) --back;
      if (!splits_word(chars, back)) to = back;
      to = std::max(end_char, whole_letters_end(chars, to));
      while (to > end_char && blank(to - 1)) --to;
    }
    std::size_t lead = 0;
    if (from > 0) {
      context.text = "...";
      lead = 3;
    }
    context.text += slice(from, to);
    if (to < length) context.text += "...";
    // Every occurrence of a term within the window, merged where they meet.
    std::vector<TextRange> found;
    for (const auto& other : needles)
      for (auto at = find_from(other, 0); at; at = find_from(other, *at + 1)) {
        auto first = origin[*at];
        auto last = end_of(*at + other.size() - 1);
        if (first >= from && last <= to) found.push_back({lead + utf16(from, first), lead + utf16(from, last)});
      }
    std::sort(found.begin(), found.end(), [](const TextRange& a, const TextRange& b) { return a.from < b.from; });
    for (const auto& mark : found) {
      if (!context.marks.empty() && mark.from <= context.marks.back().to)
        context.marks.back().to = std::max(context.marks.back().to, mark.to);
      else
        context.marks.push_back(mark);
    }
    return context;
  }
  auto to = std::min(length, fallback);
  if (to < length) {
    auto back = to;
    while (back > 1 && splits_word(chars, back)) --back;
    if (!splits_word(chars, back)) to = back;
    to = whole_letters_end(chars, to);
  }
  context.text = slice(0, to);
  return context;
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
  out += R"(,"matchMarks":[)";
  for (std::size_t i = 0; i < result.match_marks.size(); ++i)
    out += fmt::format("{}[{},{}]", i ? "," : "", result.match_marks[i].from, result.match_marks[i].to);
  auto seconds = [&](const std::optional<double>& value) {
    if (value && std::isfinite(*value)) out += fmt::format("{}", *value);
    else out += "null";
  };
  out += R"(],"startTime":)";
  seconds(result.start_time);
  out += R"(,"endTime":)";
  seconds(result.end_time);
  out += '}';
}

std::vector<TranscriptSearchResult> search_transcripts(Connection& connection, std::string_view query,
                                                       const TraditionalConverter& to_traditional, CaseRules rules) {
  std::vector<TranscriptSearchResult> results;
  for_each_transcript_hit(connection, query, to_traditional, rules, [&](TranscriptSearchResult& hit) {
    results.push_back(std::move(hit));
    return true;
  });
  return results;
}

void for_each_transcript_hit(Connection& connection, std::string_view query, const TraditionalConverter& to_traditional,
                             CaseRules rules, const std::function<bool(TranscriptSearchResult&)>& on_hit) {
  const auto variants = transcript_search_variants(query, to_traditional, rules);
  TranscriptSearchResult hit;
  for_each_transcript_match(connection, query, to_traditional, rules, [&](const TranscriptMatch& match) {
    auto context = build_transcript_context(match.text, variants, rules);
    hit = {.id = std::string(match.id),
           .title = std::string(match.title),
           .match_context = std::move(context.text),
           .timestamp = std::string(match.timestamp),
           .match_marks = std::move(context.marks),
           .start_time = match.start_time,
           .end_time = match.end_time};
    return on_hit(hit);
  });
}

void for_each_transcript_match(Connection& connection, std::string_view query, const TraditionalConverter& to_traditional,
                               CaseRules rules, const std::function<bool(const TranscriptMatch&)>& on_match) {
  if (trim_whitespace(query).empty()) return;
  // The query as typed: white space around it stays part of every needle, so " x " finds only a
  // lone x.
  const auto needles = transcript_search_variants(query, to_traditional, rules);
  std::string condition;
  const std::string call = fmt::format("folded_contains(t.transcript, ?, {})", rules == CaseRules::turkish ? 1 : 0);
  for (std::size_t i = 0; i < needles.size(); ++i) condition += (i ? " OR " : "") + call;
  // The indexes name the candidate segments and the same condition decides: a spelling of three
  // characters or more is looked up in the trigram index, a shorter one holding a CJK character
  // (and no other letter than ASCII's) in the short-word index; any other spelling, or an index
  // still being built, means a scan. Each needle is looked up as every spelling the index may hold
  // a matching text under, and as the query was typed. The order is the one the scan gives
  // (meetings as stored, then each meeting's segments by speaker and as stored, following the
  // meeting-and-speaker index the scan walks).
  // (A NUL would end a phrase early, and a trigram phrase under three characters finds nothing.)
  std::vector<std::string> spellings;
  bool indexable = true;
  for (const auto& variant : expand_chinese_variants(query, to_traditional)) spellings.push_back(lowercase_unicode(variant));
  for (const auto& needle : needles) {
    auto more = index_spellings(needle, rules, 64);
    if (!more) {
      indexable = false;
      break;
    }
    spellings.insert(spellings.end(), more->begin(), more->end());
    // The index holds a text as it was stored: one written with its letters apart is found under
    // that spelling.
    if (auto letters = hangul_letters(needle); !letters.empty()) spellings.push_back(std::move(letters));
  }
  std::vector<std::string> long_variants, short_variants;
  auto short_findable = [](std::string_view spelling) {
    if (!cjk_grams_can_find(spelling)) return false;
    for (std::size_t at = 0; at < spelling.size();) {
      auto c = next_code_point(spelling, at);
      if (c && *c >= 0x80 && !is_cjk(static_cast<char32_t>(*c))) return false;
    }
    return true;
  };
  for (const auto& spelling : spellings) {
    if (std::find(long_variants.begin(), long_variants.end(), spelling) != long_variants.end() ||
        std::find(short_variants.begin(), short_variants.end(), spelling) != short_variants.end())
      continue;
    if (utf8_char_count(spelling) >= 3 && spelling.find('\0') == std::string::npos)
      long_variants.push_back(spelling);
    else if (short_findable(spelling))
      short_variants.push_back(spelling);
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
      indexed ? "SELECT m.id, m.title, t.transcript, t.timestamp, t.audio_start_time, t.audio_end_time\n"
                "             FROM (" + candidates + ") c\n"
                "             CROSS JOIN transcripts t ON t.rowid = c.candidate\n"
                "             CROSS JOIN meetings m ON m.id = t.meeting_id\n"
                "             WHERE (" +
                    condition + ") AND m.deleted_at IS NULL\n"
                                "             ORDER BY m.rowid, t.speaker, t.rowid"
              : "SELECT m.id, m.title, t.transcript, t.timestamp, t.audio_start_time, t.audio_end_time\n"
                "             FROM meetings m\n"
                "             JOIN transcripts t ON m.id = t.meeting_id\n"
                "             WHERE (" +
                    condition + ") AND m.deleted_at IS NULL";
  auto statement = connection.prepare(sql);
  int first_needle = indexed ? bind_matches(statement) : 1;
  for (std::size_t i = 0; i < needles.size(); ++i) statement.bind(first_needle + static_cast<int>(i), needles[i]);
  while (statement.step()) {
    TranscriptMatch match{.id = statement.text_view(0),
                          .title = statement.text_view(1),
                          .text = statement.text_view(2),
                          .timestamp = statement.text_view(3),
                          .start_time = statement.get<std::optional<double>>(4),
                          .end_time = statement.get<std::optional<double>>(5)};
    if (!on_match(match)) return;
  }
}

}  // namespace tovrinax::database
