#include "whisper_engine/text_filters.hpp"

#include "core/app.hpp"

#include "core/log.hpp"
#include "records/unicode_case.hpp"
#include "text/chinese.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>

namespace tovrinax::whisper {
namespace {

constexpr std::string_view text_filters_log = "app_lib::whisper_engine::whisper_engine";

constexpr std::string_view filler_phrases[] = {"thank you for watching", "thanks for watching", "like and subscribe",
                                               "music playing",          "applause",            "laughter",
                                               "um um um",               "uh uh uh",            "ah ah ah"};

std::u32string decode(std::string_view text) {
  std::u32string out;
  std::int32_t i = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto length = static_cast<std::int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::size_t character_count(std::string_view text) { return decode(text).size(); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// The spaces `split_words` splits at, in decoded text.
bool splits_words(char32_t c) { return c < 0x80 && is_space(static_cast<char>(c)); }

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

std::string join(const std::vector<std::string>& words, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += separator;
    out += words[i];
  }
  return out;
}

// Whether a letter or digit stands at `at`, so that a word does not end there.
bool word_goes_on(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  auto i = static_cast<std::int32_t>(at);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, static_cast<std::int32_t>(text.size()), c);
  return c >= 0 && u_isalnum(c);
}

// Whether nothing but the known filler outputs is left ("Thanks for watching!", "[Applause]"):
// a sentence that only names one ("there was a lot of laughter at the demo") is speech, and
// judging a whole piece of a meeting by one word of it threw away everything said there.
bool only_filler(std::string_view text) {
  std::string rest = lowercase_unicode(text);
  bool found = false;
  for (std::string_view phrase : filler_phrases) {
    // A stammer goes on past its three words ("um um um um um."): the words said again go with it,
    // or the last of them would be left as speech.
    const std::string again = " " + std::string(phrase.substr(phrase.rfind(' ') + 1));
    for (auto at = rest.find(phrase); at != std::string::npos; at = rest.find(phrase, at)) {
      std::size_t end = at + phrase.size();
      while (rest.compare(end, again.size(), again) == 0 && !word_goes_on(rest, end + again.size())) end += again.size();
      rest.replace(at, end - at, " ");
      found = true;
    }
  }
  if (!found) return false;
  const std::u32string left = decode(rest);
  return std::none_of(left.begin(), left.end(), [](char32_t c) { return u_isalnum(static_cast<UChar32>(c)); });
}

std::string meaningless(std::string_view text) {
  LOG_DEBUG(text_filters_log, "Filtered meaningless Whisper output text_length={}", character_count(text));
  return {};
}

std::string repetitive(std::string_view text) {
  LOG_DEBUG(text_filters_log, "Filtered repetitive Whisper output text_length={}", character_count(text));
  return {};
}

std::u32string lower_character(char32_t c) {
  UChar source[2];
  std::int32_t length = 0;
  U16_APPEND_UNSAFE(source, length, static_cast<UChar32>(c));
  UChar lowered[8];
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t written = u_strToLower(lowered, 8, source, length, "", &status);
  if (U_FAILURE(status)) return std::u32string(1, c);
  std::u32string out;
  for (std::int32_t i = 0; i < written;) {
    UChar32 d;
    U16_NEXT(lowered, i, written, d);
    out.push_back(static_cast<char32_t>(d));
  }
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    std::uint8_t bytes[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(c));
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  }
  return out;
}

// The loop a model falls into in Chinese or Japanese ("這4分4分4分4分…"): a unit of one to eight
// characters, one of them of such a script, said again and again, eight times for one character
// (a laugh of one breath, "哈哈哈哈哈哈哈", runs to about seven, as in the joined loops below) and
// four for a longer unit ("對對對" and "好的好的" are speech). Each run is said once; when the runs
// made up more than seven tenths of the text, there is nothing else to keep (nullopt).
std::optional<std::string> without_character_loops(std::string_view text) {
  const std::u32string characters = decode(text);
  const std::size_t n = characters.size();
  std::u32string out;
  std::size_t looped = 0;
  bool collapsed = false;
  for (std::size_t i = 0; i < n;) {
    std::size_t unit = 0, times = 0;
    for (std::size_t length = 1; length <= 8 && i + 2 * length <= n; ++length) {
      const auto begin = characters.begin() + static_cast<std::ptrdiff_t>(i);
      if (std::none_of(begin, begin + static_cast<std::ptrdiff_t>(length), written_without_spaces)) continue;
      std::size_t repeats = 1;
      while (i + (repeats + 1) * length <= n &&
             std::equal(begin, begin + static_cast<std::ptrdiff_t>(length), begin + static_cast<std::ptrdiff_t>(repeats * length)))
        ++repeats;
      if (repeats >= (length == 1 ? 8u : 4u) && repeats * length > times * unit) {
        unit = length;
        times = repeats;
      }
    }
    if (unit == 0) {
      out.push_back(characters[i++]);
      continue;
    }
    out.append(characters, i, unit);
    looped += unit * times;
    i += unit * times;
    collapsed = true;
  }
  if (!collapsed) return std::string(text);
  if (static_cast<double>(looped) > 0.7 * static_cast<double>(n)) return std::nullopt;
  return encode(out);
}

// A group of three digits after a thousands separator: the zeros of "1,000,000,000,000,000,000"
// are a number, not a loop.
bool is_thousands_group(const std::u32string& characters, std::size_t begin, std::size_t end) {
  if (end - begin != 3 || begin == 0) return false;
  const char32_t separator = characters[begin - 1];
  if (separator != U',' && separator != U'.' && separator != U'\'' && separator != U'\u00A0' && separator != U'\u202F')
    return false;
  return std::all_of(characters.begin() + static_cast<std::ptrdiff_t>(begin), characters.begin() + static_cast<std::ptrdiff_t>(end),
                     [](char32_t c) { return u_isdigit(static_cast<UChar32>(c)); });
}

// The loop whisper writes on noise and music as one word, its copies joined by a hyphen, a comma or
// a dot without a space ("ja-ja-ja-…", "5-4-4-4-…", "no,no,no,…"): the word rules see one word in
// it. A unit of one to five parts (runs of letters or digits, compared ignoring case) said five
// times or more is a loop when the run is eight parts or longer ("Bye-bye-…" ten times,
// "la-di-da" seven): a laugh of one breath runs to about seven notes, and a stutter or a "no" said
// over is shorter still, so "Ha-ha-ha-ha-ha-ha-ha", "I-I-I-I-I think" and "No,no,no,no,no" are
// speech. One letter alone on the line five times ("B-B-B-B-B", on beeps) says nothing and is a
// loop too; with anything beside it it is spelled ("A-A-A-A-A-B", "the plate reads B-B-B-B-B").
// A number is never shortened: digits said one by one ("4-4-4-4-4-4", "2.2.2.2.2", "0-8-0-0-…")
// and one digit over and over ("1111111111111111") are a number or an ID, and only where such a
// run (five copies, or twenty digits, longer than any card number) is nearly all of the line is
// the line a loop. Each loop is said once; when the loops made up more than seven tenths of the
// text, nothing is left (nullopt).
std::optional<std::string> without_joined_loops(std::string_view text) {
  constexpr std::size_t fewest_copies = 5, longest_unit = 5, shortest_loop = 8, longest_number = 19;
  const std::u32string characters = decode(text);
  const std::size_t n = characters.size();
  auto is_alnum = [](char32_t c) { return u_isalnum(static_cast<UChar32>(c)) != 0; };
  auto is_digits = [](const std::u32string& part) {
    return std::all_of(part.begin(), part.end(), [](char32_t c) { return u_isdigit(static_cast<UChar32>(c)) != 0; });
  };
  auto alnum_between = [&](std::size_t begin, std::size_t end) {
    return std::any_of(characters.begin() + static_cast<std::ptrdiff_t>(begin), characters.begin() + static_cast<std::ptrdiff_t>(end), is_alnum);
  };
  struct Part {
    std::size_t begin, end;
    std::u32string lower;
  };
  std::u32string out;
  std::size_t copied = 0, looped = 0;
  for (std::size_t at = 0; at < n;) {
    if (splits_words(characters[at])) {
      ++at;
      continue;
    }
    std::vector<Part> parts;  // of one word
    while (at < n && !splits_words(characters[at])) {
      if (!is_alnum(characters[at])) {
        ++at;
        continue;
      }
      Part part{at, at, {}};
      while (part.end < n && is_alnum(characters[part.end])) part.lower += lower_character(characters[part.end++]);
      at = part.end;
      parts.push_back(std::move(part));
    }
    auto same = [&](std::size_t a, std::size_t b) { return parts[a].lower == parts[b].lower; };
    for (std::size_t i = 0; i < parts.size();) {
      // One digit over and over with nothing between ("I'm 44444444444444444444444" from the base
      // model on a voice counting fours), longer than a card number's nineteen digits: it empties
      // a line it is nearly all of, and is kept whole beside speech.
      const std::u32string& digits = parts[i].lower;
      if (digits.size() > longest_number && is_digits(digits) && digits.find_first_not_of(digits[0]) == std::u32string::npos)
        looped += digits.size();
      std::size_t unit = 0, times = 0;
      for (std::size_t length = 1; length <= longest_unit && i + fewest_copies * length <= parts.size(); ++length) {
        if (length == 1 && is_thousands_group(characters, parts[i].begin, parts[i].end)) continue;
        std::size_t copies = 1;
        while (i + (copies + 1) * length <= parts.size()) {
          bool again = true;
          for (std::size_t k = 0; k < length && again; ++k) again = same(i + k, i + copies * length + k);
          if (!again) break;
          ++copies;
        }
        if (copies >= fewest_copies && copies * length > times * unit) {
          unit = length;
          times = copies;
        }
      }
      if (unit == 0) {
        ++i;
        continue;
      }
      const std::size_t loop_begin = parts[i].begin, said_once = parts[i + unit - 1].end, loop_end = parts[i + times * unit - 1].end;
      const bool number = std::all_of(parts.begin() + static_cast<std::ptrdiff_t>(i), parts.begin() + static_cast<std::ptrdiff_t>(i + unit),
                                      [&](const Part& part) { return is_digits(part.lower); });
      const bool lone_letter = unit == 1 && parts[i].lower.size() == 1 && !alnum_between(0, loop_begin) && !alnum_between(loop_end, n);
      if (number) {
        looped += loop_end - loop_begin;
      } else if (times * unit >= shortest_loop || lone_letter) {
        looped += loop_end - loop_begin;
        out.append(characters, copied, said_once - copied);
        copied = loop_end;
      }
      i += times * unit;
    }
  }
  if (looped == 0) return std::string(text);
  if (static_cast<double>(looped) > 0.7 * static_cast<double>(n)) return std::nullopt;
  out.append(characters, copied, n - copied);
  return encode(out);
}

}  // namespace

bool written_without_spaces(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  switch (uscript_getScript(static_cast<UChar32>(c), &status)) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_THAI:
    case USCRIPT_LAO:
    case USCRIPT_KHMER:
    case USCRIPT_MYANMAR:
      return U_SUCCESS(status);
    default:
      return false;
  }
}

std::size_t spoken_word_count(std::string_view text) {
  // The unspaced letters, in twelfths of a word. The rates are the mean lengths of the words of
  // meeting sentences: "大家好，今天我们讨论第三季度的预算和新产品的发布计划" has 14 words in 25
  // characters, "皆さん、おはようございます。今日は来月の予算について話し合いましょう" 11 in 9 kanji
  // and 23 kana, "วันนี้เราจะประชุมเรื่องงบประมาณของไตรมาสหน้า" 9 in 37 letters.
  std::size_t unspaced = 0;
  std::size_t words = 0;
  bool in_word = false;
  for (const char32_t c : decode(text)) {
    const auto code = static_cast<UChar32>(c);
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(code, &status);
    // The long-vowel mark "ー" is a letter of both kana, of neither script alone; the full-width
    // punctuation that kana share with Chinese ("、", "。") is no letter.
    const bool kana = script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA ||
                      (script == USCRIPT_COMMON && u_isalpha(code) &&
                       (uscript_hasScript(code, USCRIPT_HIRAGANA) || uscript_hasScript(code, USCRIPT_KATAKANA)));
    if (script == USCRIPT_HAN) {
      unspaced += 6;
    } else if (kana) {
      unspaced += 4;
    } else if (written_without_spaces(c)) {
      const auto category = u_charType(code);
      if (category != U_NON_SPACING_MARK && category != U_COMBINING_SPACING_MARK && category != U_ENCLOSING_MARK)
        unspaced += 3;
    } else if (u_isalnum(code)) {
      if (!in_word) ++words;
      in_word = true;
      continue;
    } else if (!u_isUWhiteSpace(code) && in_word) {
      continue;  // "don't", "Amara.org", "3,5", a letter's accent: within a word
    }
    in_word = false;
  }
  return words + (unspaced + 11) / 12;
}

std::string clean_whisper_output_text(std::string_view text) {
  if (text.empty()) return {};
  if (only_filler(text)) return meaningless(text);
  if (text.size() >= 11) {
    std::u32string characters = decode(text);
    std::sort(characters.begin(), characters.end());
    if (std::unique(characters.begin(), characters.end()) - characters.begin() <= 3) return meaningless(text);
  }
  for (auto without_loops : {without_character_loops, without_joined_loops}) {
    const auto unlooped = without_loops(text);
    if (!unlooped) return repetitive(text);
    if (*unlooped != text) return clean_whisper_output_text(*unlooped);
  }

  std::vector<std::string> words = split_words(text);
  if (words.size() < 3) return std::string(text);
  words.erase(std::unique(words.begin(), words.end()), words.end());

  if (words.size() >= 4) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < words.size()) {
      std::size_t rem = words.size() - i;
      std::size_t longest = std::min<std::size_t>(rem / 2, 5);
      bool collapsed = false;
      if (rem >= 4) {
        for (std::size_t length = 2; length <= longest; ++length) {
          if (std::equal(words.begin() + i, words.begin() + i + length, words.begin() + i + length)) {
            out.insert(out.end(), words.begin() + i, words.begin() + i + length);
            i += 2 * length;
            collapsed = true;
            break;
          }
        }
      }
      if (!collapsed) out.push_back(words[i++]);
    }
    words = std::move(out);
  }

  std::string result = join(words, " ");
  if (words.size() < 4) return result;
  std::set<std::string> distinct;
  for (const std::string& word : words) distinct.insert(lowercase_unicode(word));
  double repeats = static_cast<double>(words.size() - distinct.size());
  if (repeats / static_cast<double>(words.size()) > 0.7) return repetitive(result);
  return result;
}

std::u32string kept_characters(std::string_view text) {
  std::u32string kept;
  for (char32_t c : decode(text))
    if (u_isalnum(static_cast<UChar32>(c))) kept += lower_character(c);
  return kept;
}

CharacterPairs character_pairs(const std::u32string& kept) {
  CharacterPairs pairs;
  for (std::size_t i = 0; i + 1 < kept.size(); ++i) pairs.emplace(kept[i], kept[i + 1]);
  return pairs;
}

void remember_recent_transcript_text(RecentTextMemory& memory, double start, double end, std::string_view text) {
  std::u32string kept = kept_characters(text);
  if (kept.size() >= 2) memory.push_back({character_pairs(kept), start, end});
  while (!memory.empty() && memory.front().end < end - 30.0) memory.pop_front();
}

bool is_duplicate_of_recent_text(const RecentTextMemory& memory, double start, double end, std::string_view text) {
  std::u32string kept = kept_characters(text);
  if (kept.size() < 4) return false;
  CharacterPairs fresh = character_pairs(kept);
  if (fresh.empty()) return false;
  for (const RecentTranscriptText& entry : memory) {
    if (!(end >= entry.start - echo_reach_seconds && start <= entry.end + echo_reach_seconds)) continue;
    const CharacterPairs& smaller = fresh.size() <= entry.pairs.size() ? fresh : entry.pairs;
    const CharacterPairs& larger = fresh.size() <= entry.pairs.size() ? entry.pairs : fresh;
    std::size_t shared = 0;
    for (const auto& pair : smaller) shared += larger.count(pair);
    if (static_cast<double>(shared) / static_cast<double>(fresh.size()) >= 0.7) return true;
  }
  return false;
}

void RecognitionHints::set_active_glossary(std::shared_ptr<const ActiveGlossary> glossary) {
  std::unique_lock lock(lock_);
  active_glossary_ = std::move(glossary);
}

std::shared_ptr<RecognitionHints> recognition_hints(App& app) { return app.state().get_or_make<RecognitionHints>(); }

namespace {

bool is_white(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

}  // namespace

std::optional<std::string> clean_participant_name(std::set<std::string>& seen, std::string_view name) {
  std::u32string text = decode(name);
  text = text.substr(0, text.find_first_of(U"(<\uFF08"));
  auto trim = [&](auto drop) {
    while (!text.empty() && drop(text.front())) text.erase(text.begin());
    while (!text.empty() && drop(text.back())) text.pop_back();
  };
  trim(is_white);
  trim([](char32_t c) { return c == U'"' || c == U'\''; });
  trim(is_white);
  if (text.size() < 2 || text.size() > 40) return std::nullopt;
  if (text.find(U'@') != std::u32string::npos) return std::nullopt;
  if (std::none_of(text.begin(), text.end(), [](char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }))
    return std::nullopt;
  if (std::any_of(text.begin(), text.end(), [](char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }))
    return std::nullopt;
  std::u32string lower;
  for (char32_t c : text) lower.push_back(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
  if (!seen.insert(encode(lower)).second) return std::nullopt;
  return encode(text);
}

std::vector<std::string> collect_participant_names(const std::vector<std::string>& names, std::size_t limit) {
  std::set<std::string> seen;
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    if (kept.size() >= limit) break;
    if (auto cleaned = clean_participant_name(seen, name)) kept.push_back(std::move(*cleaned));
  }
  return kept;
}

void RecognitionHints::set_known_participant_names(std::optional<std::vector<std::string>> names) {
  if (names) names = collect_participant_names(*names, 30);
  std::unique_lock lock(lock_);
  participant_names_ = std::move(names);
}

std::shared_ptr<const ActiveGlossary> RecognitionHints::current_asr_glossary_hint() const {
  std::vector<std::string> names;
  std::shared_ptr<const ActiveGlossary> glossary;
  {
    std::shared_lock lock(lock_);
    if (participant_names_) names = *participant_names_;
    glossary = active_glossary_;
  }
  if (names.empty()) return glossary;
  auto hint = std::make_shared<ActiveGlossary>(glossary ? *glossary : ActiveGlossary{});
  for (std::string& name : names)
    if (std::find(hint->terms.begin(), hint->terms.end(), name) == hint->terms.end())
      hint->terms.push_back(std::move(name));
  return hint;
}

std::optional<std::string> join_glossary_hint_terms(const std::shared_ptr<const ActiveGlossary>& hint, bool chinese) {
  if (!hint) return std::nullopt;
  std::string_view separator = chinese ? "、" : ", ";
  std::size_t separator_length = chinese ? 1 : 2;
  std::vector<std::string> taken;
  std::size_t total = 0;
  for (const std::string& term : hint->terms) {
    total += character_count(term) + separator_length;
    if (total > 90) break;
    taken.push_back(term);
  }
  if (taken.empty()) return std::nullopt;
  if (chinese) return "詞彙：" + join(taken, separator) + "。";
  return "Glossary: " + join(taken, separator) + ".";
}

}  // namespace tovrinax::whisper
