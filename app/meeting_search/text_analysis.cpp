#include "meeting_search/text_analysis.hpp"

#include "meeting_search/unicode_text.hpp"
#include "records/word_cut.hpp"
#include "text/replace_all.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace tovrinax::meeting_search {
namespace {

constexpr std::array<std::string_view, 75> english_stop_words = {
    "the",  "a",      "an",        "and",     "or",        "of",   "to",    "in",     "on",      "at",     "for",
    "with", "about",  "is",        "are",     "was",       "were", "be",    "been",   "did",     "do",     "does",
    "we",   "you",    "they",      "he",      "she",       "it",   "i",     "what",   "which",   "who",    "whom",
    "when", "where",  "why",       "how",     "that",      "this", "these", "those",  "last",    "week",   "month",
    "today", "yesterday", "meeting", "meetings", "talk", "talked", "discuss", "discussed", "said", "say", "tell",
    "me",   "us",     "our",       "my",      "any",       "there", "from", "by",     "much",    "many",   "can",
    "could", "would", "should",    "have",    "has",       "had",  "not",   "no",     "yes"};

// Applied in this order: the three-character phrases first, so that 上星期 goes before 星期 could.
constexpr std::array<std::string_view, 64> cjk_filler_phrases = {
    "為什麼", "怎麼樣", "有沒有", "是不是", "上星期", "上禮拜", "這星期", "這禮拜", "上個月", "這個月", "那時候",
    "的時候", "請問",   "什麼",   "甚麼",   "多少",   "哪些",   "哪個",   "哪裡",   "哪一",   "怎麼",   "如何",
    "是否",   "上週",   "上周",   "這週",   "這周",   "本週",   "本周",   "本月",   "昨天",   "今天",   "前天",
    "最近",   "之前",   "以前",   "時候",   "談到",   "提到",   "說到",   "講到",   "聊到",   "討論",   "會議",
    "開會",   "我們",   "你們",   "他們",   "大家",   "一下",   "告訴",   "關於",   "有關",   "那個",   "這個",
    "一些",   "還有",   "結果",   "當時",   "決定了", "說了",   "怎樣",   "幾點",   "幾號"};

constexpr std::u32string_view cjk_filler_chars =
    U"\u4E5F\u4E86\u4ED6\u4F60\u53C8\u53CA\u5427\u5440\u5462\u548C\u54EA\u554A\u55CE\u5728\u5979\u5B83"
    U"\u5C31\u5E6B\u5F88\u6211\u628A\u662F\u6709\u7684\u8207\u88AB\u8981\u8AB0\u8ACB\u8DDF\u9084\u90FD";

struct Segment {
  bool cjk = false;
  std::u32string text;  // a word's key (match_key of the folded word), or a run of CJK characters
  std::size_t begin = 0;  // the characters of the source text it was made from
  std::size_t end = 0;
  std::vector<TextRange> spans;  // a run's: the source characters of each of its characters
};

// A joiner between two letters of a word (Persian and Indic writing put them inside words).
bool joins_word(std::u32string_view text, std::size_t at) {
  return (text[at] == 0x200C || text[at] == 0x200D) && at + 1 < text.size() &&
         (is_word_character(text[at + 1]) || is_mark(text[at + 1]));
}

// Words are letters and digits with the combining marks that follow them, so a word typed with
// its accents decomposed (NFD), or written with vowel signs, is one word and not pieces; a
// mark after a CJK character is composed with it (か and U+3099 are が), one with nothing before
// it separates.
std::vector<Segment> segment_search_text(std::u32string_view text) {
  std::vector<Segment> out;
  std::u32string word;
  std::size_t word_begin = 0;
  Segment run{true};
  auto flush_word = [&](std::size_t) {
    if (!word.empty()) {
      // Thai and the other writings without spaces hold several words in one run of letters.
      auto breaks = word_breaks_within(word);
      breaks.push_back(word.size());
      std::size_t from = 0;
      for (auto to : breaks) {
        auto key = match_key(fold_case(std::u32string_view(word).substr(from, to - from)));
        if (!key.empty()) out.push_back({false, std::move(key), word_begin + from, word_begin + to, {}});
        from = to;
      }
    }
    word.clear();
  };
  auto flush_run = [&](std::size_t at) {
    if (!run.text.empty()) {
      run.end = at;
      out.push_back(std::move(run));
    }
    run = Segment{true};
  };
  for (std::size_t at = 0; at < text.size(); ++at) {
    char32_t c = text[at];
    // A Hangul syllable written as its letters (NFD): a leading consonant, a vowel and perhaps a
    // final consonant are the syllable.
    if (c >= 0x1100 && c <= 0x115F && at + 1 < text.size() && text[at + 1] >= 0x1160 && text[at + 1] <= 0x11A7) {
      auto length = at + 2 < text.size() && text[at + 2] >= 0x11A8 && text[at + 2] <= 0x11FF ? 3 : 2;
      auto syllable = compose(text.substr(at, length));
      if (syllable.size() == 1 && is_cjk(syllable.front())) {
        flush_word(at);
        if (run.text.empty()) run.begin = at;
        run.text.push_back(syllable.front());
        run.spans.push_back({at, at + length});
        at += length - 1;
        continue;
      }
    }
    if (is_mark(c) && !word.empty()) {
      word.push_back(c);
    } else if (is_mark(c) && !run.text.empty()) {
      std::u32string pair{run.text.back(), c};
      auto composed = compose(pair);
      if (composed.size() == 1) {
        run.text.back() = composed.front();
        run.spans.back().to = at + 1;
      }
    } else if (is_mark(c)) {
      flush_run(at);
      flush_word(at);
    } else if (is_cjk(c)) {
      flush_word(at);
      if (run.text.empty()) run.begin = at;
      run.text.push_back(c);
      run.spans.push_back({at, at + 1});
    } else if (is_word_character(c) || (!word.empty() && joins_word(text, at))) {
      flush_run(at);
      if (word.empty()) word_begin = at;
      word.push_back(c);
    } else {
      flush_run(at);
      flush_word(at);
    }
  }
  flush_run(text.size());
  flush_word(text.size());
  return out;
}

std::vector<std::u32string> cjk_bigrams(std::u32string_view run) {
  if (run.size() < 2) return {std::u32string(run)};
  std::vector<std::u32string> out;
  for (std::size_t i = 0; i + 1 < run.size(); ++i) out.emplace_back(run.substr(i, 2));
  return out;
}

struct CharToken {
  std::u32string text;
  TextRange range;
};

std::vector<CharToken> char_tokens(std::u32string_view text) {
  std::vector<CharToken> out;
  for (auto& segment : segment_search_text(text)) {
    if (!segment.cjk) {
      out.push_back({std::move(segment.text), {segment.begin, segment.end}});
    } else if (segment.text.size() < 2) {
      out.push_back({std::move(segment.text), {segment.begin, segment.end}});
    } else {
      for (std::size_t i = 0; i + 1 < segment.text.size(); ++i)
        out.push_back({segment.text.substr(i, 2), {segment.spans[i].from, segment.spans[i + 1].to}});
    }
  }
  return out;
}

std::vector<TextRange> find_term_ranges(std::u32string_view text, const std::vector<std::string>& terms) {
  std::set<std::u32string> keys;
  std::set<char32_t> characters;  // one-character CJK terms: found inside longer runs too
  for (const auto& term : terms) {
    if (term.empty()) continue;
    auto key = match_key(decode_utf8(term));
    if (key.size() == 1 && is_cjk(key.front())) characters.insert(key.front());
    else keys.insert(std::move(key));
  }
  std::vector<TextRange> found;
  if (keys.empty() && characters.empty()) return found;
  if (!keys.empty())
    for (const auto& token : char_tokens(text))
      if (keys.contains(match_key(token.text))) found.push_back(token.range);
  if (!characters.empty()) {
    for (const auto& segment : segment_search_text(text))
      for (std::size_t i = 0; segment.cjk && i < segment.text.size(); ++i)
        if (characters.contains(segment.text[i])) found.push_back(segment.spans[i]);
    std::sort(found.begin(), found.end(), [](const TextRange& a, const TextRange& b) {
      return a.from != b.from ? a.from < b.from : a.to < b.to;
    });
  }
  return found;
}

}  // namespace

std::string analyze_search_text(std::string_view text) {
  std::string out;
  for (const auto& token : char_tokens(decode_utf8(text))) {
    if (!out.empty()) out += ' ';
    out += encode_utf8(token.text);
  }
  return out;
}

std::string cjk_characters_text(std::string_view text) {
  std::string out;
  for (const auto& segment : segment_search_text(decode_utf8(text))) {
    for (char32_t c : segment.cjk ? std::u32string_view(segment.text) : std::u32string_view()) {
      if (!out.empty()) out += ' ';
      out += encode_utf8(std::u32string_view(&c, 1));
    }
  }
  return out;
}

bool is_cjk_character(std::string_view term) {
  auto chars = decode_utf8(term);
  return chars.size() == 1 && is_cjk(chars.front());
}

std::vector<SearchToken> search_tokens(std::string_view text) {
  std::vector<SearchToken> out;
  for (const auto& token : char_tokens(decode_utf8(text))) out.push_back({encode_utf8(token.text), token.range});
  return out;
}

std::vector<TextRange> find_terms(std::string_view text, const std::vector<std::string>& terms) {
  return find_term_ranges(decode_utf8(text), terms);
}

std::vector<std::string> split_tokens(std::string_view token_text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= token_text.size()) {
    auto end = token_text.find(' ', start);
    if (end == std::string_view::npos) end = token_text.size();
    if (end > start) out.emplace_back(token_text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<std::string> extract_query_terms(std::string_view question) {
  // UTF-8 substrings cannot match in the middle of a character, so the phrases are replaced bytewise.
  std::string cleaned(question);
  for (auto phrase : cjk_filler_phrases) cleaned = replace_all(std::move(cleaned), phrase, " ");
  auto characters = decode_utf8(cleaned);
  for (char32_t& c : characters) {
    if (cjk_filler_chars.find(c) != std::u32string_view::npos) c = U' ';
  }

  std::vector<std::string> terms;
  std::vector<std::string> singles;
  for (const auto& segment : segment_search_text(characters)) {
    if (!segment.cjk) {
      auto word = encode_utf8(segment.text);
      bool stop = std::find(english_stop_words.begin(), english_stop_words.end(), word) != english_stop_words.end();
      bool lone_letter = segment.text.size() == 1 && !(segment.text[0] >= U'0' && segment.text[0] <= U'9');
      if (!stop && !lone_letter) terms.push_back(std::move(word));
    } else if (segment.text.size() >= 2) {
      for (const auto& pair : cjk_bigrams(segment.text)) terms.push_back(encode_utf8(pair));
    } else {
      singles.push_back(encode_utf8(segment.text));
    }
  }
  if (terms.empty()) terms = std::move(singles);
  // A question of stop words or fillers alone still searches with its own words.
  if (terms.empty()) terms = split_tokens(analyze_search_text(question));

  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (auto& term : terms) {
    if (seen.insert(term).second) unique.push_back(std::move(term));
  }
  return unique;
}

std::vector<std::string> number_phrases(std::string_view question) {
  const auto chars = decode_utf8(question);
  const auto digit = [&](std::size_t at) { return at < chars.size() && chars[at] >= U'0' && chars[at] <= U'9'; };
  // A mark between two groups: anything the analysis drops but a plain space, which may stand
  // between two numbers; the no-break and thin spaces French and others group digits with count.
  const auto mark = [&](std::size_t at) {
    if (at >= chars.size() || is_word_character(chars[at]) || is_cjk(chars[at])) return false;
    return !is_white_space(chars[at]) || chars[at] == U'\u00A0' || chars[at] == U'\u202F' || chars[at] == U'\u2009';
  };
  std::vector<std::string> phrases;
  for (std::size_t at = 0; at < chars.size();) {
    // A number that is part of a longer word ("q3", "500k") is a token of its own letters.
    if (!digit(at) || (at > 0 && is_word_character(chars[at - 1]))) {
      ++at;
      continue;
    }
    std::string phrase;
    std::size_t groups = 0;
    auto end = at;
    for (;;) {
      auto start = end;
      while (digit(end)) ++end;
      phrase += (groups++ ? " " : "") + encode_utf8(std::u32string_view(chars).substr(start, end - start));
      if (!mark(end) || !digit(end + 1)) break;
      ++end;
    }
    if (groups >= 2 && !(end < chars.size() && is_word_character(chars[end])) &&
        std::find(phrases.begin(), phrases.end(), phrase) == phrases.end())
      phrases.push_back(std::move(phrase));
    at = end;
  }
  return phrases;
}

std::optional<std::string> join_terms_or(const std::vector<std::string>& terms) {
  std::string out;
  for (const auto& term : terms) {
    if (term.empty()) continue;
    if (!out.empty()) out += " OR ";
    out += '"' + replace_all(term, "\"", "\"\"") + '"';
  }
  if (out.empty()) return std::nullopt;
  return out;
}

Snippet cut_snippet(std::string_view text, const std::vector<std::string>& terms, std::size_t max_chars, std::size_t from) {
  auto chars = decode_utf8(text);
  std::u32string_view all(chars);
  auto n = chars.size();
  auto found = find_term_ranges(all, terms);

  std::size_t start = 0;
  std::size_t end = n;
  if (n > max_chars) {
    std::optional<TextRange> anchor;
    auto at = std::find_if(found.begin(), found.end(), [&](const TextRange& range) { return range.from >= from; });
    if (at != found.end()) anchor = *at;
    else if (!found.empty()) anchor = found.front();
    if (anchor) start = anchor->from > max_chars / 3 ? anchor->from - max_chars / 3 : 0;
    start = std::min(start, n - max_chars);
    end = start + max_chars;
    // A window that opens inside a word starts after it and the separators that follow, never
    // beyond the first word found, and closes as much later; one that closes inside a word ends
    // before it, never before the end of the first word found. A word longer than the window is
    // cut where it must be.
    auto stop = anchor ? anchor->from : end;
    auto moved = start;
    while (moved < stop && splits_word(all, moved)) ++moved;
    while (moved < stop && !inside_word(all, moved) && !is_cjk(chars[moved])) ++moved;
    if (moved < end) {
      end = std::min(n, end + (moved - start));
      start = moved;
    }
    if (splits_word(all, end)) {
      auto floor = std::max(start + 1, anchor ? anchor->to : start + 1);
      auto back = end;
      while (back > floor && splits_word(all, back)) --back;
      if (!splits_word(all, back)) end = back;
    }
    // Nor does it open or close inside a character as it is seen: an emoji with its skin tone or
    // joined to others, a flag.
    auto whole = grapheme_boundaries(all);
    while (start < end && !whole[start]) ++start;
    auto back = end;
    while (back > start && !whole[back]) --back;
    if (back > start) end = back;
    while (end < n && !whole[end]) ++end;
  }

  auto window = all.substr(start, end - start);
  auto kept = trim_white_space(window);
  auto kept_from = start + static_cast<std::size_t>(kept.data() - window.data());
  auto kept_to = kept_from + kept.size();

  Snippet snippet;
  std::size_t lead = 0;
  if (start > 0) {
    snippet.text += "…";
    lead = 1;
  }
  snippet.text += encode_utf8(kept);
  if (end < n) snippet.text += "…";
  // A word the window cuts is marked as far as it shows.
  for (const auto& range : found) {
    auto from = std::max(range.from, kept_from);
    auto to = std::min(range.to, kept_to);
    if (from >= to) continue;
    TextRange mark{lead + utf16_length(all.substr(kept_from, from - kept_from)),
                   lead + utf16_length(all.substr(kept_from, to - kept_from))};
    if (!snippet.marks.empty() && mark.from <= snippet.marks.back().to)
      snippet.marks.back().to = std::max(snippet.marks.back().to, mark.to);
    else
      snippet.marks.push_back(mark);
  }
  return snippet;
}

std::string make_snippet(std::string_view text, const std::vector<std::string>& terms, std::size_t max_chars) {
  return cut_snippet(text, terms, max_chars).text;
}

bool is_mostly_cjk(std::string_view text) {
  std::size_t cjk = 0, letters = 0;
  for (char32_t c : decode_utf8(text)) {
    if (is_cjk(c)) ++cjk;
    else if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) ++letters;
  }
  return cjk > 0 && 2 * cjk >= letters / 3;
}

}  // namespace tovrinax::meeting_search
