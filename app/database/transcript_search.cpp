#include "database/transcript_search.hpp"

#include "database/sqlite/cjk_grams.hpp"
#include "database/library_index.hpp"
#include "database/sqlite/sqlite.hpp"
#include "records/text_basics.hpp"
#include "records/unicode_case.hpp"
#include "records/utf8.hpp"
#include "text/replace_all.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>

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

// The characters that canonical composition writes as others, by their decomposition: a
// Devanagari letter with nukta (क़ as क and ़), the Greek question mark (as ";"), the ohm sign. The
// index holds them as written, the folding as composition writes them. CJK compatibility
// ideographs, which the folding keeps, are not among them.
const std::map<std::u32string, std::vector<char32_t>>& written_otherwise() {
  static const auto table = [] {
    std::map<std::u32string, std::vector<char32_t>> out;
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* composition = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) return out;
    for (char32_t c = 0xC0; c < 0x30000; ++c) {
      if ((c >= 0xD800 && c <= 0xDFFF) || is_compatibility_ideograph(c)) continue;
      UChar units[2];
      int32_t length = 0;
      U16_APPEND_UNSAFE(units, length, static_cast<UChar32>(c));
      if (unorm2_quickCheck(composition, units, length, &status) == UNORM_NO)
        out[canonical_decomposition(std::u32string(1, c))].push_back(c);
    }
    return out;
  }();
  return table;
}

// The characters that the folding writes as another one and that the trigram index's own
// lower-casing, which knows the letters of older Unicode only, may leave as they are (Georgian
// capitals, letters outside the first plane), by the character they fold to.
const std::map<char32_t, std::vector<char32_t>>& folded_from_newer_letters() {
  static const auto table = [] {
    std::map<char32_t, std::vector<char32_t>> out;
    for (char32_t c = 0x80; c < 0x1F000; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      UVersionInfo age;
      u_charAge(static_cast<UChar32>(c), age);
      if (c < 0x10000 && (age[0] < 6 || (age[0] == 6 && age[1] == 0))) continue;
      auto fold = u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT);
      if (fold != static_cast<UChar32>(c) && !(fold < 0x80)) out[static_cast<char32_t>(fold)].push_back(c);
    }
    return out;
  }();
  return table;
}

// At most this many spellings of a needle, or of a part of it, are looked up in an index.
constexpr std::size_t most_spellings = 64;

// The spellings under which the indexes may hold one letter of a folded needle (a character with
// the marks that follow it) where a text's folded form holds it: written whole, with its marks
// apart in any order they may come in, with some of them composed and the rest apart; as a
// character that composition writes otherwise; the folding's own pairs (an "ss" as ß, an i as İ
// or as i or ı with a combining dot, by Turkish rules a ı as the i the index lower-cases I to).
// None when there are too many to look up.
std::optional<std::vector<std::u32string>> letter_spellings(std::u32string_view letter, bool last, CaseRules rules) {
  if (letter == U"i") return std::vector<std::u32string>{U"i", U"\u0130", U"i\u0307", U"\u0131\u0307"};
  if (rules == CaseRules::turkish && letter == U"\u0131") return std::vector<std::u32string>{U"\u0131", U"i"};
  if (letter.size() == 1 && (letter[0] < 0x80 ? letter[0] != ';' && letter[0] != '`' : is_compatibility_ideograph(letter[0])))
    return std::vector<std::u32string>{std::u32string(letter)};
  const auto& others = written_otherwise();
  const auto decomposed = canonical_decomposition(letter);
  if (decomposed.size() > 5) return std::nullopt;
  std::set<std::u32string> spellings{std::u32string(letter)};
  // The marks in every order that reads as the same letter.
  std::u32string order = decomposed;
  std::sort(order.begin() + 1, order.end());
  do {
    if (canonical_decomposition(order) != decomposed) continue;
    for (std::size_t head = 1; head <= order.size(); ++head) {
      auto rest = order.substr(head);
      auto whole = canonical_composition(order.substr(0, head));
      if (whole.size() == 1 || head == 1) spellings.insert(whole + rest);
      if (auto found = others.find(canonical_decomposition(order.substr(0, head))); found != others.end())
        for (char32_t c : found->second) spellings.insert(c + rest);
    }
  } while (std::next_permutation(order.begin() + 1, order.end()));
  // A needle's last letter may be the start of a character that composition writes as that letter
  // and a mark (क of क़).
  if (last)
    for (const auto& [parts, characters] : others)
      if (parts.size() > decomposed.size() && parts.starts_with(decomposed))
        for (char32_t c : characters) spellings.insert(std::u32string(1, c));
  // Written as a letter that the index lower-cases otherwise than the folding.
  const auto& newer = folded_from_newer_letters();
  for (const auto& spelling : std::vector<std::u32string>(spellings.begin(), spellings.end()))
    if (auto found = newer.find(spelling.front()); found != newer.end())
      for (char32_t c : found->second) spellings.insert(c + spelling.substr(1));
  if (spellings.size() > most_spellings) return std::nullopt;
  return std::vector<std::u32string>(spellings.begin(), spellings.end());
}

// The spellings of a run of `count` s in a folded needle: each pair of them also as ß, in either
// pairing, and the first or the last one, where it starts or ends the needle, also as ß, of which
// the needle holds half ("gros" of "Großmutter", "sen" of "schließen").
std::vector<std::u32string> s_run_spellings(std::size_t count, bool first, bool last) {
  std::vector<std::vector<std::u32string>> ways(count + 1);
  ways[0] = {U""};
  for (std::size_t k = 1; k <= count; ++k) {
    for (const auto& way : ways[k - 1]) ways[k].push_back(way + U"s");
    if (k >= 2)
      for (const auto& way : ways[k - 2]) ways[k].push_back(way + U"\u00DF");
  }
  std::set<std::u32string> spellings(ways[count].begin(), ways[count].end());
  if (first)
    for (const auto& way : ways[count - 1]) spellings.insert(U"\u00DF" + way);
  if (last)
    for (const auto& way : ways[count - 1]) spellings.insert(way + U"\u00DF");
  if (first && last && count >= 2)
    for (const auto& way : ways[count - 2]) spellings.insert(U"\u00DF" + way + U"\u00DF");
  return std::vector<std::u32string>(spellings.begin(), spellings.end());
}

// The letters of a folded needle, each with its spellings; none when one of them has too many, or
// when the needle starts with a mark (which a text may hold inside another character).
std::optional<std::vector<std::vector<std::u32string>>> needle_letters(std::string_view needle, CaseRules rules) {
  auto chars = decode_utf8(needle);
  if (!chars.empty() && composes_with_before(chars.front())) return std::nullopt;
  std::vector<std::vector<std::u32string>> letters;
  for (std::size_t at = 0; at < chars.size();) {
    // A run of s (but one that a mark follows, which goes with it) as one letter.
    auto end = at;
    while (end < chars.size() && chars[end] == U's') ++end;
    if (end > at && end < chars.size() && composes_with_before(chars[end])) --end;
    if (end > at) {
      // Past seven, a run has more spellings than are looked up.
      if (end - at > 7) return std::nullopt;
      letters.push_back(s_run_spellings(end - at, at == 0, end == chars.size()));
      at = end;
      continue;
    }
    end = at + 1;
    while (end < chars.size() && composes_with_before(chars[end])) ++end;
    auto spellings = letter_spellings(std::u32string_view(chars).substr(at, end - at), end == chars.size(), rules);
    if (!spellings) return std::nullopt;
    letters.push_back(std::move(*spellings));
    at = end;
  }
  return letters;
}

// Every spelling of a run of letters (one spelling picked for each letter, in order).
std::vector<std::string> spelled(std::span<const std::vector<std::u32string>> letters) {
  std::vector<std::u32string> out{U""};
  for (const auto& spellings : letters) {
    std::vector<std::u32string> longer;
    for (const auto& start : out)
      for (const auto& spelling : spellings) longer.push_back(start + spelling);
    out = std::move(longer);
  }
  std::vector<std::string> texts;
  for (const auto& text : out) texts.push_back(encode_utf8(text));
  return texts;
}

std::size_t spelling_count(std::span<const std::vector<std::u32string>> letters) {
  std::size_t count = 1;
  for (const auto& spellings : letters) count = std::min(count * spellings.size(), most_spellings + 1);
  return count;
}

std::string fts_phrase(std::string_view spelling) {
  std::string out = "\"";
  for (char c : spelling) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

// At most this many runs of a needle are looked up: a text that holds the needle holds them all,
// so fewer still name every such text, and a long query makes no long match.
constexpr std::size_t most_runs = 4;

// The runs of a needle's letters, each of as many letters as keeps its spellings to what is looked
// up, as a match of the trigram index that a text holding the needle meets: the first runs that
// have three characters in each of their spellings, and in one of them. None when no run has.
std::optional<std::string> trigram_runs(const std::vector<std::vector<std::u32string>>& letters) {
  std::string match;
  std::size_t runs = 0;
  for (std::size_t from = 0; from < letters.size() && runs < most_runs;) {
    auto to = from + 1;
    while (to < letters.size() && spelling_count(std::span(letters).subspan(from, to + 1 - from)) <= most_spellings) ++to;
    auto spellings = spelled(std::span(letters).subspan(from, to - from));
    from = to;
    if (std::ranges::any_of(spellings, [](const std::string& spelling) {
          return utf8_char_count(spelling) < 3 || spelling.find('\0') != std::string::npos;
        }))
      continue;
    std::string run;
    for (const auto& spelling : spellings) run += (run.empty() ? "" : " OR ") + fts_phrase(spelling);
    match += (match.empty() ? "(" : " AND (") + run + ")";
    ++runs;
  }
  if (match.empty()) return std::nullopt;
  return "(" + match + ")";
}

// A match of any of the spellings as a phrase, or of any of the runs: either index's tokenizer
// makes a quoted phrase match wherever its characters occur in a row, letter case folded, so every
// segment the condition accepts is among the candidates.
std::string any_of(const std::vector<std::string>& spellings, const std::vector<std::string>& runs) {
  std::string match;
  for (const auto& spelling : spellings) match += (match.empty() ? "" : " OR ") + fts_phrase(spelling);
  for (const auto& run : runs) match += (match.empty() ? "" : " OR ") + run;
  return match;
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
  // a matching text under (its letters written whole or with their accents apart, among others),
  // and as the query was typed; one of more spellings than are looked up whole, as runs of its
  // letters that every such text holds. The order is the one the scan gives
  // (meetings as stored, then each meeting's segments by speaker and as stored, following the
  // meeting-and-speaker index the scan walks).
  // (A NUL would end a phrase early, and a trigram phrase under three characters finds nothing.)
  std::vector<std::string> spellings;
  // A needle of more spellings than are looked up whole is looked up as runs of its letters, all of
  // which a text that holds it holds.
  std::vector<std::string> long_runs;
  bool indexable = true;
  for (const auto& variant : expand_chinese_variants(query, to_traditional)) spellings.push_back(lowercase_unicode(variant));
  for (const auto& needle : needles) {
    auto letters = needle_letters(needle, rules);
    if (!letters) {
      indexable = false;
      break;
    }
    if (spelling_count(*letters) <= most_spellings) {
      auto more = spelled(*letters);
      spellings.insert(spellings.end(), more.begin(), more.end());
    } else if (auto runs = trigram_runs(*letters)) {
      long_runs.push_back(std::move(*runs));
    } else {
      indexable = false;
      break;
    }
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
  bool indexed = indexable && ((long_variants.empty() && long_runs.empty()) || transcript_index_ready(connection)) &&
                 (short_variants.empty() || short_word_index_ready(connection));
  std::string candidates;
  if (!long_variants.empty() || !long_runs.empty())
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
    if (!long_variants.empty() || !long_runs.empty()) statement.bind(next++, any_of(long_variants, long_runs));
    if (!short_variants.empty()) statement.bind(next++, any_of(short_variants, {}));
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
